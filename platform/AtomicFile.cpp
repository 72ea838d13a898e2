#include "platform/AtomicFile.h"

#include "platform/NoFollow.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zarnix::platform {
namespace {

std::string Reason(const char* what, const std::filesystem::path& p, int err) {
  return std::string(what) + " " + p.string() + ": " + std::strerror(err);
}

}  // namespace

Result<void> ReplaceFileAtomically(const std::filesystem::path& path, std::string_view content,
                                   const std::filesystem::path& root) {
  return ReplaceBelow(root, path, content);
}

Result<std::string> ReadWholeFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int code = errno;
    return Error::WithCode(code, Reason("Cannot read", path, code));
  }
  std::string content;
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      ::close(fd);
      return Error::WithCode(code, Reason("Cannot read", path, code));
    }
    if (n == 0) break;
    content.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

Result<std::string> ReadRegularFile(const std::filesystem::path& path, std::uint64_t maxBytes) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int code = errno;
    return Error::WithCode(code, Reason("Cannot read", path, code));
  }
  OwnedFd owned(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int code = errno;
    return Error::WithCode(code, Reason("Cannot read", path, code));
  }
  if (S_ISDIR(st.st_mode)) return Error::WithCode(EISDIR, path.string() + " is a folder, not a file");
  if (!S_ISREG(st.st_mode)) return Error::WithCode(EINVAL, path.string() + " is not a regular file");
  const std::string limit = maxBytes % (1u << 20) == 0 ? std::to_string(maxBytes >> 20) + " MiB"
                                                        : std::to_string(maxBytes) + " bytes";
  const std::string tooLarge = path.string() + " is larger than " + limit + ", more than is read";
  if (static_cast<std::uint64_t>(st.st_size) > maxBytes) return Error::WithCode(EFBIG, tooLarge);
  // The size may change while it is read: the limit holds for what is read.
  std::string content;
  content.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  while (content.size() <= maxBytes) {
    const std::uint64_t wanted = std::min<std::uint64_t>(sizeof buf, maxBytes + 1 - content.size());
    const ssize_t n = ::read(fd, buf, static_cast<std::size_t>(wanted));
    if (n < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      return Error::WithCode(code, Reason("Cannot read", path, code));
    }
    if (n == 0) break;
    content.append(buf, static_cast<std::size_t>(n));
  }
  if (content.size() > maxBytes) return Error::WithCode(EFBIG, tooLarge);
  return content;
}

FileLock::FileLock(const std::filesystem::path& lockFile, Mode mode, const std::filesystem::path& root) {
  auto opened = OpenLockFileBelow(root, lockFile);
  if (!opened) {
    error_ = opened.error().message;
    code_ = opened.error().code;
    return;
  }
  fd_ = opened->Release();
  while (::flock(fd_, mode == Mode::Exclusive ? LOCK_EX : LOCK_SH) != 0) {
    if (errno == EINTR) continue;
    code_ = errno;
    error_ = Reason("Cannot lock", lockFile, errno);
    ::close(fd_);
    fd_ = -1;
    return;
  }
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

}  // namespace zarnix::platform
