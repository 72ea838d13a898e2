#include "platform/host/HeldLock.h"

#include <sys/file.h>

#include <cerrno>

namespace zarnix::platform::host {

Result<HeldLock> TryLockBelow(const std::filesystem::path& root, const std::filesystem::path& file) {
  TRY(OpenFolderBelow(root, file.parent_path(), true));
  OwnedFd fd = TRY(OpenLockFileBelow(root, file));
  if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return Error::WithCode(EWOULDBLOCK, file.string() + " is held by another process");
    return Error::FromErrno(errno, "Cannot lock " + file.string());
  }
  return HeldLock(std::move(fd));
}

}  // namespace zarnix::platform::host
