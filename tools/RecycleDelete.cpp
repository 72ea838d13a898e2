/*
 * Sends files and folders to a drive's recycle folder, lists what the recycle folders hold, and
 * restores items from them, all through the machine's writable drive openings. Outcomes are found
 * by looking again, not from the recycle calls' results: DeleteToRecycle ends with
 * PathsStillThere. Each drive written is flushed once, after all its items.
 */
#include "tools/RecycleDelete.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "platform/files/RecycleBin.h"
#include "tools/FileLines.h"
#include "tools/FileWalk.h"
#include "tools/ToolMachine.h"

namespace zarnix::tools {
namespace files = platform::files;

namespace {

char LetterOf(const std::string& path) {
  if (path.size() < 3 || path[1] != ':') return '\0';
  const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
  return c >= 'A' && c <= 'Z' ? c : '\0';
}

// True when a file at or below path is held open; bounded like the walks.
bool AnythingHeldOpen(files::DriveFiles& drive, ToolMachine& machine, const std::string& path, int depth) {
  // Past depth 64, and for a folder that cannot be listed, the answer is "held open", so the item
  // is kept rather than deleted blind. A path that no longer exists counts as not held.
  if (depth > 64) return true;  // too deep to be sure: keep it
  files::FileInfo info;
  if (drive.Stat(path, info) != 0) return false;
  if (!info.isFolder) return machine.HeldOpen(path);
  std::vector<files::FileInfo> entries;
  if (drive.List(path, entries) != 0) return true;
  for (const files::FileInfo& e : entries) {
    if (AnythingHeldOpen(drive, machine, path + "\\" + e.name, depth + 1)) return true;
  }
  return false;
}

}  // namespace

std::string DeleteConfirmText(const std::vector<std::string>& paths, int folderCount) {
  std::string text;
  if (paths.size() == 1) {
    text = "Are you sure you want to send '" + paths.front() + "' to the Recycle Bin?";
  } else {
    // "\r\r" starts the note two lines down. For 3 paths and 1 folder the text reads "...these 3
    // items..." followed by the single-folder note.
    text = "Are you sure you want to send these " + std::to_string(paths.size()) + " items to the Recycle Bin?";
  }
  if (folderCount > 0) {
    text += folderCount == 1 ? "\r\rThe folder goes with all its contents." : "\r\rThe folders go with all their contents.";
  }
  return text;
}

DeleteResult DeleteToRecycle(ToolMachine& machine, const std::vector<std::string>& paths, std::int64_t now) {
  DeleteResult result;
  for (const std::string& p : paths) {
    // One undeletable path, or one without a drive letter, refuses the whole batch before anything
    // is touched.
    if (IsUndeletablePath(p) || LetterOf(p) == '\0') {
      result.refused = true;
      return result;
    }
  }
  std::set<char> used;
  for (const std::string& p : paths) {
    const char letter = LetterOf(p);
    auto drive = machine.Files(letter, true);
    // A drive that cannot be opened writable, an item already inside the recycle folder, and an
    // item with anything held open below it are passed by. They show up in notDeleted.
    if (!drive.ok()) continue;
    files::DriveFiles& d = **drive;
    const std::string recycle = std::string(1, letter) + ":\\" + d.RecycleFolderName();
    if (IsBelowFolder(p, recycle) || AnythingHeldOpen(d, machine, p, 0)) continue;
    used.insert(letter);
    (void)files::Recycle(d, p, letter, now);
  }
  for (char letter : used) {
    auto drive = machine.Files(letter, true);
    if (drive.ok()) (void)(*drive)->Flush();
  }
  // What still exists counts as not deleted, whatever Recycle returned.
  result.notDeleted = PathsStillThere(machine, paths);
  return result;
}

std::vector<std::string> PathsStillThere(ToolMachine& machine, const std::vector<std::string>& paths) {
  std::vector<std::string> there;
  for (const std::string& p : paths) {
    auto drive = machine.Files(LetterOf(p), false);
    // A drive that cannot be opened counts its path as still there.
    if (!drive.ok() || files::Exists(**drive, p)) there.push_back(p);
  }
  return there;
}

std::string NotDeletedText(std::size_t count) { return std::to_string(count) + " file(s) were not deleted."; }

std::vector<RecycledLine> RecycledLines(ToolMachine& machine, const std::vector<char>& drives) {
  std::vector<RecycledLine> out;
  for (char letter : drives) {
    auto drive = machine.Files(letter, false);
    std::vector<files::RecycledItem> items;
    // Drives that cannot be opened or whose recycle folder cannot be listed add no lines.
    if (!drive.ok() || files::ListRecycled(**drive, items) != 0) continue;
    for (const files::RecycledItem& item : items) {
      RecycledLine r;
      r.letter = letter;
      r.storedName = item.storedName;
      r.line.path = std::string(1, letter) + ":" + item.originalPath;
      r.line.isFolder = item.isFolder;
      r.line.bytes = item.size;
      // Sizes are in 512-byte units whatever the drive, and the date shown is the deletion time.
      r.line.sizeUnits = item.isFolder ? 0 : SizeUnits(item.size, 512);
      r.line.modified = item.deletedAt;
      r.line.date = FileDate(item.deletedAt);
      out.push_back(std::move(r));
    }
  }
  // Same key as the other lists, so recycled items sort like work lines.
  std::stable_sort(out.begin(), out.end(), [](const RecycledLine& a, const RecycledLine& b) {
    return WorkLineSortKey(a.line) < WorkLineSortKey(b.line);
  });
  return out;
}

std::vector<RecycledLine> RestoreRecycledLines(ToolMachine& machine, const std::vector<RecycledLine>& items) {
  std::vector<RecycledLine> kept;
  std::set<char> used;
  for (const RecycledLine& r : items) {
    auto drive = machine.Files(r.letter, true);
    // The items that could not be restored are returned, so the caller can keep them listed.
    if (!drive.ok() || files::RestoreRecycled(**drive, r.storedName) != 0) {
      kept.push_back(r);
      continue;
    }
    used.insert(r.letter);
  }
  for (char letter : used) {
    auto drive = machine.Files(letter, true);
    if (drive.ok()) (void)(*drive)->Flush();
  }
  return kept;
}

}  // namespace zarnix::tools
