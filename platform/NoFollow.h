// Writing files inside a folder the program owns (the machine folder)
// without ever following a symbolic link planted there: every folder below
// the trusted root is opened one step at a time with O_NOFOLLOW, and the
// file itself relative to its folder, also with O_NOFOLLOW (a new temporary
// file with O_EXCL as well). The root itself, and what lies above it, is
// the user's choice and is followed. A link found on the way is refused
// with a message naming it; nothing is written through it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/Result.h"

namespace zarnix::platform {

// An open file descriptor, closed with the object.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  ~OwnedFd();
  OwnedFd(OwnedFd&& o) noexcept : fd_(o.Release()) {}
  OwnedFd& operator=(OwnedFd&& o) noexcept;
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  int Get() const { return fd_; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// Opens `folder` for the *at calls. The components of folder below root
// are walked without following links; create makes the missing ones. An
// empty root, or a folder outside root, trusts everything but the folder's
// own last component.
Result<OwnedFd> OpenFolderBelow(const std::filesystem::path& root, const std::filesystem::path& folder,
                                bool create);

// Appends text to the file (created when missing) in one write.
Result<void> AppendBelow(const std::filesystem::path& root, const std::filesystem::path& file,
                         std::string_view text);

// Replaces the file's content durably: a new temporary file beside it
// (O_EXCL; a leftover one is removed first, never followed), fsync, rename
// over the file, fsync of the folder.
Result<void> ReplaceBelow(const std::filesystem::path& root, const std::filesystem::path& file,
                          std::string_view content);

// ReplaceBelow in two halves, for a change that replaces several files:
// every new content is written and fsynced under its temporary name before
// the first rename, so a failure to write any of them (a full disk, a
// planted link) leaves every old file in place. Dropped without Commit,
// the temporary file is removed.
class StagedReplacement {
 public:
  StagedReplacement(OwnedFd dir, std::string name, std::string tempName, std::filesystem::path file)
      : dir_(std::move(dir)), name_(std::move(name)), tempName_(std::move(tempName)), file_(std::move(file)) {}
  ~StagedReplacement();
  StagedReplacement(StagedReplacement&& o) noexcept = default;
  StagedReplacement& operator=(StagedReplacement&&) = delete;
  StagedReplacement(const StagedReplacement&) = delete;
  StagedReplacement& operator=(const StagedReplacement&) = delete;

  // Renames the temporary file over the file and fsyncs the folder.
  Result<void> Commit();

 private:
  OwnedFd dir_;  // -1 once committed (or moved from): nothing left to remove
  std::string name_, tempName_;
  std::filesystem::path file_;
};

Result<StagedReplacement> StageReplacementBelow(const std::filesystem::path& root,
                                                const std::filesystem::path& file, std::string_view content);

// Opens (creating when missing) a file for read and write, as a lock file is.
Result<OwnedFd> OpenLockFileBelow(const std::filesystem::path& root, const std::filesystem::path& file);

// Creates the file with the content only when nothing of that name is
// there (O_EXCL), making the folders on the way. True when it was created;
// false when a file or folder of that name was there already and is left
// as it is. A link under the name is refused like one on the way.
Result<bool> CreateNewBelow(const std::filesystem::path& root, const std::filesystem::path& file,
                            std::string_view content);

// Sets the access and modification times (seconds since 1970) of the file
// or folder itself, never of what a link there points to.
Result<void> SetTimesBelow(const std::filesystem::path& root, const std::filesystem::path& path,
                           std::int64_t seconds);

}  // namespace zarnix::platform
