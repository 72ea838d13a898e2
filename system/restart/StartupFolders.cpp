#include "system/restart/StartupFolders.h"

#include <cctype>
#include <cerrno>
#include <vector>

#include "system/restart/RunKeys.h"

namespace zarnix::system::restart {

namespace {

namespace files = platform::files;

bool IsIni(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || name.size() - dot != 4) return false;
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return ext == "INI";
}

std::string Joined(const std::string& folder, const std::string& name) {
  return !folder.empty() && folder.back() == '\\' ? folder + name : folder + "\\" + name;
}

// A file already at the target gives way, read-only or not.
void ForceDeleteOn(files::DriveFiles& drive, const std::string& path) {
  files::FileInfo info;
  if (drive.Stat(path, info) != 0 || info.isFolder) return;
  if ((info.attributes & files::kAttrReadOnly) != 0) drive.SetAttributes(path, info.attributes & ~files::kAttrReadOnly);
  drive.Delete(path);
}

}  // namespace

bool MoveStartupFolders(StartupFolderSet& set, int flags) {
  const bool suspend = (flags & kMoveSuspend) != 0;
  bool ok = true;
  for (std::size_t i = 0; i < set.folders.size(); ++i) {
    const std::string& folder = set.folders[i];
    if (folder.size() < 2 || folder[1] != ':') continue;
    const std::string park = set.programDir + "Startup" + std::to_string(i);
    const std::string& from = suspend ? folder : park;
    const std::string& to = suspend ? park : folder;
    files::DriveFiles* drive = set.drive ? set.drive(folder[0]) : nullptr;
    if (drive == nullptr || park.size() < 2 || std::toupper(static_cast<unsigned char>(park[0])) !=
                                                   std::toupper(static_cast<unsigned char>(folder[0]))) {
      // Files cannot be moved between drives by renaming them.
      ok = ok && !suspend;
      continue;
    }
    std::vector<files::FileInfo> entries;
    const files::FileStatus listed = drive->List(from, entries);
    // Nothing parked, no such startup folder, or one that cannot be read:
    // nothing of it moves, and the other folders are still handled.
    if (listed != 0) continue;
    if (suspend && drive->MakeFolder(to) != 0) {
      files::FileInfo info;
      if (drive->Stat(to, info) != 0 || !info.isFolder) {
        ok = false;
        continue;
      }
    }
    int moved = 0;
    for (const files::FileInfo& e : entries) {
      if (e.isFolder || IsIni(e.name)) continue;
      const std::string target = Joined(to, e.name);
      ForceDeleteOn(*drive, target);
      if (drive->Rename(Joined(from, e.name), target) != 0) {
        ok = false;
        continue;
      }
      ++moved;
    }
    if (suspend) continue;
    if ((flags & kMoveStartNow) != 0 && moved > 0 && set.openAll) set.openAll(folder);
    // Removed only when everything went back; a file left there is found
    // again by the next restore.
    drive->RemoveFolder(park);
  }
  return ok;
}

}  // namespace zarnix::system::restart
