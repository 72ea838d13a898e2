#include "platform/files/RecycleBin.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cerrno>

#include "platform/files/FileRoutines.h"
#include "platform/files/WinNames.h"

namespace zarnix::platform::files {
namespace {

constexpr const char* kIndexName = "ZARNIX.IDX";
constexpr const char* kIndexNewName = "ZARNIX.NEW";

std::string JoinPath(const std::vector<std::string>& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count && i < parts.size(); ++i) out += "\\" + parts[i];
  return out.empty() ? "\\" : out;
}

std::string Folder(DriveFiles& drive) { return "\\" + drive.RecycleFolderName(); }

FileStatus ReadIndex(DriveFiles& drive, std::vector<RecycledItem>& out) {
  out.clear();
  std::vector<std::uint8_t> bytes;
  FileStatus st = ReadWholeFile(drive, Folder(drive) + "\\" + kIndexName, bytes);
  if (st == ENOENT) {
    // A crash while the index was replaced leaves only the new copy.
    st = ReadWholeFile(drive, Folder(drive) + "\\" + kIndexNewName, bytes);
  }
  if (st == ENOENT) return 0;
  if (st) return st;
  std::string text(bytes.begin(), bytes.end());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    std::size_t t1 = line.find('\t');
    std::size_t t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
    if (t2 == std::string::npos) continue;
    RecycledItem item;
    item.storedName = line.substr(0, t1);
    item.deletedAt = std::strtoll(line.substr(t1 + 1, t2 - t1 - 1).c_str(), nullptr, 10);
    item.originalPath = line.substr(t2 + 1);
    out.push_back(std::move(item));
  }
  return 0;
}

// Written beside the old index, then put in its place, so a crash leaves
// one whole copy.
FileStatus WriteIndex(DriveFiles& drive, const std::vector<RecycledItem>& items) {
  std::string text;
  for (const auto& item : items) {
    text += item.storedName + "\t" + std::to_string(item.deletedAt) + "\t" + item.originalPath + "\n";
  }
  std::string folder = Folder(drive);
  std::string fresh = folder + "\\" + kIndexNewName;
  std::string index = folder + "\\" + kIndexName;
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  if (FileStatus st = WriteWholeFile(drive, fresh, bytes)) return st;
  FileStatus st = drive.Delete(index);
  if (st != 0 && st != ENOENT) return st;
  return drive.Rename(fresh, index);
}

FileStatus EnsureFolder(DriveFiles& drive) {
  std::string folder = Folder(drive);
  FileInfo info;
  FileStatus st = drive.Stat(folder, info);
  if (st == 0) return info.isFolder ? 0 : ENOTDIR;
  if (st != ENOENT) return st;
  if (FileStatus made = drive.MakeFolder(folder)) return made;
  return drive.SetAttributes(folder, kAttrHidden | kAttrSystem);
}

// A record the index may hold: its stored name one plain name inside the
// recycle folder, its origin a whole path outside it. Anything else came
// from somewhere other than Recycle and is never acted on.
bool UsableRecord(DriveFiles& drive, const RecycledItem& item) {
  std::string cleaned;
  if (item.storedName.find_first_of("\\/") != std::string::npos) return false;
  if (CleanLongName(item.storedName, cleaned) != 0 || cleaned != item.storedName) return false;
  std::vector<std::string> parts;
  if (SplitWindowsPath(item.originalPath, parts) != 0 || parts.empty()) return false;
  if (JoinPath(parts, parts.size()) != item.originalPath) return false;
  return !SameName(parts[0], drive.RecycleFolderName());
}

constexpr int kMaxTreeDepth = 64;
constexpr std::uint64_t kMaxTreeEntries = 1'000'000;

// The bytes of the files at and below path; the walk stops at the bounds
// rather than running on through a damaged folder tree.
std::uint64_t TreeSize(DriveFiles& drive, const std::string& path, int depth, std::uint64_t& budget) {
  FileInfo info;
  if (budget == 0 || depth > kMaxTreeDepth || drive.Stat(path, info) != 0) return 0;
  --budget;
  if (!info.isFolder) return info.size;
  std::vector<FileInfo> entries;
  if (drive.List(path, entries) != 0) return 0;
  std::uint64_t total = 0;
  for (const FileInfo& e : entries) total += TreeSize(drive, path + "\\" + e.name, depth + 1, budget);
  return total;
}

// Deletes path with everything below it, attributes cleared first so a
// read-only file goes too.
FileStatus RemoveTree(DriveFiles& drive, const std::string& path, int depth, std::uint64_t& budget) {
  if (budget == 0 || depth > kMaxTreeDepth) return ELOOP;
  --budget;
  FileInfo info;
  if (FileStatus st = drive.Stat(path, info)) return st;
  if (!info.isFolder) return ForceDeleteFile(drive, path);
  std::vector<FileInfo> entries;
  if (FileStatus st = drive.List(path, entries)) return st;
  for (const FileInfo& e : entries) {
    if (FileStatus st = RemoveTree(drive, path + "\\" + e.name, depth + 1, budget)) return st;
  }
  if (FileStatus st = drive.SetAttributes(path, 0)) return st;
  return drive.RemoveFolder(path);
}

std::uint64_t IndexOfStored(const std::string& stored) {
  // "Dc12.txt" -> 12
  std::uint64_t n = 0;
  for (std::size_t i = 2; i < stored.size() && std::isdigit(static_cast<unsigned char>(stored[i])); ++i) {
    n = n * 10 + static_cast<std::uint64_t>(stored[i] - '0');
  }
  return n;
}

}  // namespace

FileStatus Recycle(DriveFiles& drive, std::string_view path, char driveLetter, std::int64_t now,
                   RecycledItem* recorded) {
  std::vector<std::string> parts;
  if (FileStatus st = SplitWindowsPath(path, parts)) return st;
  if (parts.empty()) return EINVAL;
  if (SameName(parts[0], drive.RecycleFolderName())) return EINVAL;
  FileInfo info;
  if (FileStatus st = drive.Stat(path, info)) return st;
  if (FileStatus st = EnsureFolder(drive)) return st;
  std::vector<RecycledItem> items;
  if (FileStatus st = ReadIndex(drive, items)) return st;

  std::uint64_t next = 1;
  for (const auto& it : items) next = std::max(next, IndexOfStored(it.storedName) + 1);
  std::string ext;
  std::size_t dot = info.name.rfind('.');
  if (!info.isFolder && dot != std::string::npos && dot > 0) ext = info.name.substr(dot);
  char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(driveLetter)));
  if (letter < 'a' || letter > 'z') letter = 'c';
  RecycledItem item;
  item.originalPath = JoinPath(parts, parts.size());
  item.deletedAt = now;
  std::string folder = Folder(drive);
  for (int guard = 0; guard < 1000; ++guard, ++next) {
    item.storedName = std::string("D") + letter + std::to_string(next) + ext;
    if (!Exists(drive, folder + "\\" + item.storedName)) break;
  }
  // The record goes first: a crash before the move leaves a record of
  // nothing (ignored when listed), never a recycled file without its origin.
  items.push_back(item);
  if (FileStatus st = WriteIndex(drive, items)) return st;
  if (FileStatus st = drive.Rename(path, folder + "\\" + item.storedName)) {
    items.pop_back();
    (void)WriteIndex(drive, items);
    return st;
  }
  if (recorded) *recorded = item;
  return 0;
}

FileStatus ListRecycled(DriveFiles& drive, std::vector<RecycledItem>& out) {
  out.clear();
  std::vector<RecycledItem> items;
  if (FileStatus st = ReadIndex(drive, items)) return st;
  for (auto& item : items) {
    if (!UsableRecord(drive, item)) continue;
    const std::string stored = Folder(drive) + "\\" + item.storedName;
    FileInfo info;
    if (drive.Stat(stored, info) != 0) continue;
    // Recycle never gives two items one stored name; when an index edited
    // by hand does, the first record tells where the item came from, as
    // RestoreRecycled reads it.
    if (std::any_of(out.begin(), out.end(), [&](const RecycledItem& o) { return SameName(o.storedName, item.storedName); })) {
      continue;
    }
    item.isFolder = info.isFolder;
    std::uint64_t budget = kMaxTreeEntries;
    item.size = TreeSize(drive, stored, 0, budget);
    out.push_back(std::move(item));
  }
  return 0;
}

FileStatus RestoreRecycled(DriveFiles& drive, std::string_view storedName) {
  std::vector<RecycledItem> items;
  if (FileStatus st = ReadIndex(drive, items)) return st;
  auto it = std::find_if(items.begin(), items.end(), [&](const RecycledItem& i) {
    return SameName(i.storedName, storedName) && UsableRecord(drive, i);
  });
  if (it == items.end()) return ENOENT;
  std::string stored = Folder(drive) + "\\" + it->storedName;
  if (!Exists(drive, stored)) return ENOENT;
  // Anything at the original path, even what the drive cannot show as a
  // file (a link in a host folder), keeps the item where it is.
  FileInfo there;
  const FileStatus taken = drive.Stat(it->originalPath, there);
  if (taken == 0) return EEXIST;
  if (taken != ENOENT && taken != ENOTDIR) return taken == ELOOP ? EEXIST : taken;
  std::vector<std::string> parts;
  if (FileStatus st = SplitWindowsPath(it->originalPath, parts)) return st;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    std::string parent = JoinPath(parts, i);
    FileInfo info;
    FileStatus st = drive.Stat(parent, info);
    if (st == ENOENT) st = drive.MakeFolder(parent);
    else if (st == 0 && !info.isFolder) st = ENOTDIR;
    if (st) return st;
  }
  if (FileStatus st = drive.Rename(stored, it->originalPath)) return st;
  items.erase(it);
  return WriteIndex(drive, items);
}

FileStatus EmptyRecycled(DriveFiles& drive, std::vector<RecycledItem>* removed) {
  std::vector<RecycledItem> present;
  if (FileStatus st = ListRecycled(drive, present)) return st;
  std::vector<RecycledItem> items;
  if (FileStatus st = ReadIndex(drive, items)) return st;
  FileStatus failed = 0;
  std::vector<RecycledItem> gone;
  for (const RecycledItem& item : present) {
    std::uint64_t budget = kMaxTreeEntries;
    failed = RemoveTree(drive, Folder(drive) + "\\" + item.storedName, 0, budget);
    if (failed) break;
    gone.push_back(item);
  }
  // A record goes once its item has gone; so does a record of nothing.
  std::vector<RecycledItem> kept;
  for (RecycledItem& item : items) {
    const bool wentNow = std::any_of(gone.begin(), gone.end(),
                                     [&](const RecycledItem& g) { return SameName(g.storedName, item.storedName); });
    if (wentNow || (UsableRecord(drive, item) && !Exists(drive, Folder(drive) + "\\" + item.storedName))) continue;
    kept.push_back(std::move(item));
  }
  FileStatus written = 0;
  if (kept.empty()) {
    for (const char* name : {kIndexName, kIndexNewName}) {
      const FileStatus st = drive.Delete(Folder(drive) + "\\" + name);
      if (st != 0 && st != ENOENT && written == 0) written = st;
    }
  } else {
    written = WriteIndex(drive, kept);
  }
  if (removed) *removed = std::move(gone);
  return failed ? failed : written;
}

}  // namespace zarnix::platform::files
