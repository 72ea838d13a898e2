/*
 * Writes, replaces, creates, locks and timestamps files below a root without following a symbolic
 * link planted on the way. OpenFolderBelow opens the root normally, then walks each component
 * below it with Step, each openat relative to the descriptor before it with O_NOFOLLOW, so the
 * result is the folder actually reached. Each writer then opens its leaf with openat on that
 * descriptor, also with O_NOFOLLOW. OpenFailure turns a failed open caused by a link into a
 * message naming the link, and OwnedFd closes every descriptor on each early return.
 */
#include "platform/NoFollow.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zarnix::platform {
namespace fs = std::filesystem;

OwnedFd::~OwnedFd() {
  if (fd_ >= 0) ::close(fd_);
}

OwnedFd& OwnedFd::operator=(OwnedFd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.Release();
  }
  return *this;
}

namespace {

Error LinkRefused(const fs::path& p) {
  return Error::WithCode(ELOOP, p.string() + " is a symbolic link; refused, nothing was written through it");
}

// Why an O_NOFOLLOW open failed: a link gets its own clear message.
Error OpenFailure(int dirFd, const std::string& name, const fs::path& full, int err, std::string_view what) {
  struct stat st {};
  // An open whose last component is a link fails with one of these codes, depending on the flags
  // (with O_EXCL it reports EEXIST). The fstatat without following confirms that a link really
  // sits there before the message blames one.
  if ((err == ELOOP || err == ENOTDIR || err == EEXIST || err == EMLINK) &&
      ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    return LinkRefused(full);
  }
  return Error::FromErrno(err, std::string(what) + " " + full.string());
}

// The part of folder below root, or nullopt-like empty with ok=false when
// folder is not below root.
bool RelativeBelow(const fs::path& root, const fs::path& folder, fs::path& rel) {
  // Example: root /m and folder /m/a/b give rel a/b and true. Folder /m gives "", cleared to
  // empty, so the caller opens the root and walks nothing. Folder /x gives ../x, which is refused.
  // An empty result, where the two cannot be related, is refused too.
  const fs::path r = root.lexically_normal();
  const fs::path f = folder.lexically_normal();
  rel = f.lexically_relative(r);
  if (rel.empty()) return false;
  if (rel == ".") {
    rel.clear();
    return true;
  }
  for (const fs::path& part : rel) {
    if (part == "..") return false;
  }
  return true;
}

Result<OwnedFd> Step(int dirFd, const fs::path& at, const std::string& name, bool create) {
  // This returns a dup rather than the same descriptor, because the caller move-assigns the result
  // over its current descriptor, which closes the old one.
  if (name.empty() || name == ".") return OwnedFd(::dup(dirFd));
  // Going up would leave the chain of folders already checked.
  if (name == "..") return Error::WithCode(EINVAL, at.string() + ": '..' is not followed here");
  const fs::path full = at / name;
  int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // EEXIST is accepted because the folder may appear between the two calls. The reopen keeps
  // O_NOFOLLOW, so a link created there meanwhile is still refused.
  if (fd < 0 && errno == ENOENT && create) {
    if (::mkdirat(dirFd, name.c_str(), 0755) != 0 && errno != EEXIST) {
      return Error::FromErrno(errno, "Cannot create " + full.string());
    }
    fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd < 0) return OpenFailure(dirFd, name, full, errno, "Cannot open folder");
  return OwnedFd(fd);
}

std::string LeafOf(const fs::path& file) { return file.filename().string(); }

Result<void> WriteAll(int fd, std::string_view text, const fs::path& p) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::FromErrno(errno, "Cannot write " + p.string());
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

Result<OwnedFd> OpenFolderBelow(const fs::path& root, const fs::path& folder, bool create) {
  fs::path base = root;
  fs::path rel;
  if (root.empty() || !RelativeBelow(root, folder, rel)) {
    // Trust the folder's parent; only the folder itself is checked.
    base = folder.parent_path();
    rel = folder.filename();
    // A bare folder name has an empty parent, so the current folder is opened.
    if (base.empty()) base = ".";
  }
  // The base is opened following links, because the root and what lies above it are the user's
  // choice. The error from create_directories is not checked; the reopen reports any failure.
  int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT && create) {
    std::error_code ec;
    fs::create_directories(base, ec);
    fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (fd < 0) return Error::FromErrno(errno, "Cannot open folder " + base.string());
  OwnedFd current(fd);
  fs::path at = base;
  for (const fs::path& part : rel) {
    auto next = Step(current.Get(), at, part.string(), create);
    if (!next) return next.release_error();
    // The move-assignment closes the previous folder's descriptor, so only one descriptor stays
    // open during the walk.
    current = next.release_value();
    at /= part;
  }
  return current;
}

Result<void> AppendBelow(const fs::path& root, const fs::path& file, std::string_view text) {
  auto dir = OpenFolderBelow(root, file.parent_path(), false);
  if (!dir) return dir.release_error();
  const std::string name = LeafOf(file);
  const int fd = ::openat(dir->Get(), name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return OpenFailure(dir->Get(), name, file, errno, "Cannot open");
  OwnedFd out(fd);
  // fstat works on the opened descriptor, not the name, so it checks the very file that is about
  // to be written.
  struct stat st {};
  // A FIFO or device planted under the name must not receive the text.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    return Error::WithCode(EINVAL, file.string() + " is not a regular file; refused");
  }
  auto written = WriteAll(fd, text, file);
  if (!written) return written;
  // The descriptor is released before close so that close's error can be reported and the
  // destructor does not close it a second time.
  if (::close(out.Release()) != 0) return Error::FromErrno(errno, "Cannot write " + file.string());
  return {};
}

Result<StagedReplacement> StageReplacementBelow(const fs::path& root, const fs::path& file,
                                                std::string_view content) {
  auto dir = OpenFolderBelow(root, file.parent_path(), false);
  if (!dir) return dir.release_error();
  const std::string name = LeafOf(file);
  // Example: settings.reg is staged as settings.reg.tmp in the same folder, so the rename stays
  // within one folder.
  const std::string tempName = name + ".tmp";
  const fs::path temp = file.parent_path() / tempName;
  // A leftover temporary file goes first; a link planted under its name is
  // refused, so that the user learns of it (O_EXCL would refuse it anyway).
  struct stat st {};
  if (::fstatat(dir->Get(), tempName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) return LinkRefused(temp);
    ::unlinkat(dir->Get(), tempName.c_str(), 0);
  }
  const int fd = ::openat(dir->Get(), tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return OpenFailure(dir->Get(), tempName, temp, errno, "Cannot write");
  // out closes the descriptor on the early returns below. The staged object made next removes the
  // temporary file on those same returns.
  OwnedFd out(fd);
  // From here on the object owns the temporary file and removes it on failure.
  StagedReplacement staged(dir.release_value(), name, tempName, file);
  if (auto w = WriteAll(fd, content, temp); !w) return std::move(w).error();
  // The content is flushed to disk before the rename, so the name never points at a file whose
  // data is not yet written.
  if (::fsync(fd) != 0) return Error::FromErrno(errno, "Cannot write " + temp.string());
  if (::close(out.Release()) != 0) return Error::FromErrno(errno, "Cannot write " + temp.string());
  // Returning moves the object. The moved-from OwnedFd holds -1, so that copy's destructor removes
  // nothing.
  return staged;
}

StagedReplacement::~StagedReplacement() {
  // dir_ is -1 after Commit or after a move, so only an uncommitted owner removes the temporary
  // name.
  if (dir_.Get() >= 0) ::unlinkat(dir_.Get(), tempName_.c_str(), 0);
}

Result<void> StagedReplacement::Commit() {
  // The file itself a link: refused rather than silently replaced, so the
  // user learns of it.
  struct stat st {};
  if (::fstatat(dir_.Get(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    return LinkRefused(file_);
  }
  // renameat replaces the directory entry itself and never writes through a link. The check above
  // makes a link an error instead of letting the rename silently replace it.
  if (::renameat(dir_.Get(), tempName_.c_str(), dir_.Get(), name_.c_str()) != 0) {
    return Error::FromErrno(errno, "Cannot replace " + file_.string());
  }
  ::fsync(dir_.Get());
  // Dropping dir_ marks the replacement as committed, so the destructor does not unlink the
  // temporary name, which a new file may be using by then.
  dir_ = OwnedFd();
  return {};
}

Result<void> ReplaceBelow(const fs::path& root, const fs::path& file, std::string_view content) {
  // If Commit fails, staged's destructor still removes the temporary file.
  auto staged = TRY(StageReplacementBelow(root, file, content));
  return staged.Commit();
}

Result<OwnedFd> OpenLockFileBelow(const fs::path& root, const fs::path& file) {
  auto dir = OpenFolderBelow(root, file.parent_path(), false);
  if (!dir) return dir.release_error();
  const std::string name = LeafOf(file);
  // There is no O_TRUNC, so an existing lock file keeps its content.
  const int fd = ::openat(dir->Get(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return OpenFailure(dir->Get(), name, file, errno, "Cannot open lock file");
  return OwnedFd(fd);
}

Result<bool> CreateNewBelow(const fs::path& root, const fs::path& file, std::string_view content) {
  auto dir = OpenFolderBelow(root, file.parent_path(), true);
  if (!dir) return dir.release_error();
  const std::string name = LeafOf(file);
  const int fd = ::openat(dir->Get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    const int err = errno;
    struct stat st {};
    // O_EXCL says EEXIST for a link too, dangling or not: that one must be
    // told, not taken for the file being there.
    if (err == EEXIST && ::fstatat(dir->Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISLNK(st.st_mode)) {
      // A folder under the name also returns false.
      return false;
    }
    return OpenFailure(dir->Get(), name, file, err, "Cannot create");
  }
  OwnedFd out(fd);
  // The partial file is removed so that a later call does not take it for a file that is already
  // there.
  if (auto w = WriteAll(fd, content, file); !w) {
    ::unlinkat(dir->Get(), name.c_str(), 0);
    return std::move(w).error();
  }
  if (::close(out.Release()) != 0) {
    // errno is saved because unlinkat may overwrite it.
    const int err = errno;
    ::unlinkat(dir->Get(), name.c_str(), 0);
    return Error::FromErrno(err, "Cannot write " + file.string());
  }
  return true;
}

Result<void> SetTimesBelow(const fs::path& root, const fs::path& path, std::int64_t seconds) {
  auto dir = OpenFolderBelow(root, path.parent_path(), false);
  if (!dir) return dir.release_error();
  timespec ts[2];
  // The access time and the modification time both get the same whole second. AT_SYMLINK_NOFOLLOW
  // sets the times on a link itself.
  ts[0].tv_sec = static_cast<time_t>(seconds);
  ts[0].tv_nsec = 0;
  ts[1] = ts[0];
  if (::utimensat(dir->Get(), LeafOf(path).c_str(), ts, AT_SYMLINK_NOFOLLOW) != 0) {
    return Error::FromErrno(errno, "Cannot set the times of " + path.string());
  }
  return {};
}

}  // namespace zarnix::platform
