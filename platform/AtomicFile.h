// Replacing a small file so that a crash at any moment leaves either the
// old or the new content whole: write a temporary file next to it, fsync,
// rename it over the old one, fsync the folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/Result.h"

namespace zarnix::platform {

// Suffix of the temporary file (a leftover one is simply overwritten by
// the next replacement).
inline constexpr std::string_view kAtomicTempSuffix = ".tmp";

// On failure the error names the file and the system's reason, and the old
// file is untouched. No symbolic link is followed at or below root (see
// NoFollow.h); without a root only the file's own folder is trusted.
Result<void> ReplaceFileAtomically(const std::filesystem::path& path, std::string_view content,
                                   const std::filesystem::path& root = {});

// The whole content of a host file ("Cannot read PATH: reason" when it
// cannot be read).
Result<std::string> ReadWholeFile(const std::filesystem::path& path);

// The content of a file the user names (an import, a script): only a
// regular file, checked on the opened descriptor so that nothing can be
// swapped in between, and no more than maxBytes of it. A folder (EISDIR),
// a device, FIFO or socket (EINVAL) and a larger file (EFBIG) are refused
// with a message naming the file; a FIFO is never waited on.
Result<std::string> ReadRegularFile(const std::filesystem::path& path, std::uint64_t maxBytes);

// An flock held on a lock file for the lifetime of the object.
class FileLock {
 public:
  enum class Mode { Shared, Exclusive };
  // Blocks until the lock is granted (or fails: Held() false, Error() set).
  // The lock file is opened as NoFollow.h says, below root.
  FileLock(const std::filesystem::path& lockFile, Mode mode, const std::filesystem::path& root = {});
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  bool Held() const { return fd_ >= 0; }
  const std::string& Error() const { return error_; }
  int Code() const { return code_; }  // errno of the failure; ELOOP for a planted link

 private:
  int fd_ = -1;
  int code_ = 0;
  std::string error_;
};

}  // namespace zarnix::platform
