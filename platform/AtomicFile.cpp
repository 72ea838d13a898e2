#include "platform/AtomicFile.h"

#include "platform/NoFollow.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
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
