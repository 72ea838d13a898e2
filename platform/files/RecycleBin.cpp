#include "platform/files/RecycleBin.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cerrno>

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
    if (Exists(drive, Folder(drive) + "\\" + item.storedName)) out.push_back(std::move(item));
  }
  return 0;
}

FileStatus RestoreRecycled(DriveFiles& drive, std::string_view storedName) {
  std::vector<RecycledItem> items;
  if (FileStatus st = ReadIndex(drive, items)) return st;
  auto it = std::find_if(items.begin(), items.end(),
                         [&](const RecycledItem& i) { return SameName(i.storedName, storedName); });
  if (it == items.end()) return ENOENT;
  std::string stored = Folder(drive) + "\\" + it->storedName;
  if (!Exists(drive, stored)) return ENOENT;
  if (Exists(drive, it->originalPath)) return EEXIST;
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

}  // namespace zarnix::platform::files
