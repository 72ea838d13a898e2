#include "platform/host/HostFiles.h"

#include <sys/stat.h>
#include <unistd.h>

namespace zarnix::platform::host {

bool IsExecutableFile(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

bool RemoveFile(const std::filesystem::path& path) { return !path.empty() && ::unlink(path.c_str()) == 0; }

}  // namespace zarnix::platform::host
