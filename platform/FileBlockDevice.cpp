#include "platform/FileBlockDevice.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zarnix::platform {

std::unique_ptr<FileBlockDevice> FileBlockDevice::Open(const std::filesystem::path& path,
                                                       bool writable, FileRange range,
                                                       int& errnoOut, bool exclusiveDevice) {
  errnoOut = 0;
  int flags = (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC;
  if (exclusiveDevice) {
    // O_EXCL without O_CREAT means "claim the device" only for block
    // devices; on a regular file it would be undefined, so check first.
    struct stat pre {};
    if (::stat(path.c_str(), &pre) == 0 && S_ISBLK(pre.st_mode)) flags |= O_EXCL;
  }
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    errnoOut = errno;
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    errnoOut = errno;
    ::close(fd);
    return nullptr;
  }
  std::uint64_t fileSize = static_cast<std::uint64_t>(st.st_size);
  if (S_ISBLK(st.st_mode)) {
    off_t end = ::lseek(fd, 0, SEEK_END);
    fileSize = end < 0 ? 0 : static_cast<std::uint64_t>(end);
  }
  if (range.offset > fileSize ||
      (range.length != 0 && range.length > fileSize - range.offset)) {
    errnoOut = EINVAL;
    ::close(fd);
    return nullptr;
  }
  std::uint64_t length = range.length ? range.length : fileSize - range.offset;
  std::string name = path.filename().string();
  return std::unique_ptr<FileBlockDevice>(
      new FileBlockDevice(fd, writable, range.offset, length, std::move(name)));
}

FileBlockDevice::~FileBlockDevice() {
  if (fd_ >= 0) ::close(fd_);
}

bool FileBlockDevice::InRange(std::uint64_t offset, std::uint64_t size) const {
  return offset <= length_ && size <= length_ - offset;
}

IoStatus FileBlockDevice::ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) {
  if (!InRange(offset, out.size())) return EINVAL;
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::pread(fd_, out.data() + done, out.size() - done,
                        static_cast<off_t>(base_ + offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;  // the file shrank under us
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

IoStatus FileBlockDevice::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> data) {
  if (!writable_) return EROFS;
  if (!InRange(offset, data.size())) return EINVAL;
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::pwrite(fd_, data.data() + done, data.size() - done,
                         static_cast<off_t>(base_ + offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

IoStatus FileBlockDevice::Sync() {
  if (!writable_) return 0;
  return ::fdatasync(fd_) == 0 ? 0 : errno;
}

}  // namespace zarnix::platform
