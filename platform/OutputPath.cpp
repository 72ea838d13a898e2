/*
 * Checks, before any work, that the path's folder exists, is a folder and accepts new entries, and
 * that the path itself is not a folder.
 */
#include "platform/OutputPath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zarnix::platform {

Result<void> CheckOutputPath(const std::filesystem::path& path) {
  std::filesystem::path folder = path.parent_path();
  // A bare name such as map.bmp has an empty parent, so the current folder is checked.
  if (folder.empty()) folder = ".";
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return Error::FromErrno(errno, "Cannot write " + path.string());
  if (!S_ISDIR(st.st_mode)) return Error::WithCode(ENOTDIR, "Cannot write " + path.string() + ": " + folder.string() + " is not a folder");
  // The file is written beside itself and renamed: the folder must take
  // new entries.
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return Error::FromErrno(errno, "Cannot write " + path.string());
  // A missing file passes; only an existing folder at the path is refused.
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return Error::WithCode(EISDIR, "Cannot write " + path.string() + ": it is a folder");
  }
  return {};
}

}  // namespace zarnix::platform
