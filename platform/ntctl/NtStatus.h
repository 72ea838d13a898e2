// Results of the emulated NT file-system control operations, as the Windows
// error numbers the program's callers test for (0 = success).
#pragma once

#include <cstdint>

namespace zarnix::platform::ntctl {

using NtStatus = std::uint32_t;

inline constexpr NtStatus kOk = 0;
inline constexpr NtStatus kErrInvalidFunction = 1;    // operation not available on this file system
inline constexpr NtStatus kErrFileNotFound = 2;
inline constexpr NtStatus kErrPathNotFound = 3;
inline constexpr NtStatus kErrAccessDenied = 5;       // metafile, or a file that may not be moved
inline constexpr NtStatus kErrInvalidHandle = 6;
inline constexpr NtStatus kErrNotEnoughMemory = 8;
inline constexpr NtStatus kErrWriteProtect = 19;      // volume opened for reading only
inline constexpr NtStatus kErrNotReady = 21;          // the device is gone
inline constexpr NtStatus kErrWriteFault = 29;        // the device refused a write
inline constexpr NtStatus kErrHandleEof = 38;         // no clusters: data resident or empty
inline constexpr NtStatus kErrNotSupported = 50;
inline constexpr NtStatus kErrInvalidParameter = 87;
inline constexpr NtStatus kErrDiskFull = 112;
inline constexpr NtStatus kErrMoreData = 234;         // output buffer too small; partial result
inline constexpr NtStatus kErrIoDevice = 1117;        // the image could not be read or written
inline constexpr NtStatus kErrFileCorrupt = 1392;     // torn or malformed on-disk structure
inline constexpr NtStatus kErrVolumeDirty = 6851;     // not cleanly unmounted / hibernated

// The Windows error a failed write or flush of the storage reports, from
// the host's errno: a full disk, a read-only or vanished device keep their
// own meaning; an I/O error is the device's; anything else a write fault.
NtStatus StatusOfWriteError(int err);

}  // namespace zarnix::platform::ntctl
