#include "platform/ntctl/NtStatus.h"

#include <cerrno>

namespace zarnix::platform::ntctl {

NtStatus StatusOfWriteError(int err) {
  switch (err) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kErrDiskFull;
    case EROFS:
    case EPERM:
    case EACCES: return kErrWriteProtect;
    case ENODEV:
    case ENXIO: return kErrNotReady;
    case EIO: return kErrIoDevice;
    default: return kErrWriteFault;
  }
}

}  // namespace zarnix::platform::ntctl
