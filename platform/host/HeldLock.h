// A lock file in a folder the program owns, held (flock, exclusive) for as
// long as the HeldLock lives, so that one process at a time does a job
// (one schedule check starting the program, say).
#pragma once

#include <filesystem>

#include "platform/NoFollow.h"
#include "platform/Result.h"

namespace zarnix::platform::host {

class HeldLock {
 public:
  explicit HeldLock(OwnedFd fd) : fd_(std::move(fd)) {}

 private:
  OwnedFd fd_;  // closing it drops the lock
};

// Takes the lock of `file`, in a folder below root that is made when
// missing, without waiting and without following a link on the way.
// EWOULDBLOCK when another process holds it.
Result<HeldLock> TryLockBelow(const std::filesystem::path& root, const std::filesystem::path& file);

}  // namespace zarnix::platform::host
