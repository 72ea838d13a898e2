#include "platform/FileBlockDevice.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace zarnix::platform {

namespace {

// Large writes start going to the disk while the caller goes on writing,
// instead of all waiting for the next Sync: a defragment copies a group of
// files, then waits at a barrier for all of them, and without this the
// disk sits idle while they are copied and the copying waits while the
// disk writes. Only runs of back-to-back writes this large are started
// early; small writes (allocation tables, folder entries) are often
// written again before the barrier and stay in the cache until it.
// Gathered writes are not started early: they are what a layer holding
// writes lets go of just before its barrier, so nothing would overlap,
// and starting many megabytes at once only waits for the device's queue.
constexpr std::uint64_t kWritebackRun = 1 << 20;
// A run cut short by a write elsewhere is started if it holds this much.
constexpr std::uint64_t kWritebackLeftover = 64 << 10;

}  // namespace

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
  NoteWritten(offset, data.size());
  return 0;
}

// Starting write-out is a hint: it orders nothing and waits for nothing,
// and where the file system refuses it the barrier writes everything as
// before. A write error it meets is reported by the next Sync.
void FileBlockDevice::StartWriteback(std::uint64_t offset, std::uint64_t size) const {
  (void)::sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(size), SYNC_FILE_RANGE_WRITE);
}

void FileBlockDevice::NoteWritten(std::uint64_t offset, std::uint64_t size) {
  const std::uint64_t begin = base_ + offset;
  std::lock_guard<std::mutex> hold(pendingLock_);
  if (begin == pendingEnd_ && pendingEnd_ > pendingBegin_) {
    pendingEnd_ += size;
  } else {
    if (pendingEnd_ - pendingBegin_ >= kWritebackLeftover) StartWriteback(pendingBegin_, pendingEnd_ - pendingBegin_);
    pendingBegin_ = begin;
    pendingEnd_ = begin + size;
  }
  if (pendingEnd_ - pendingBegin_ >= kWritebackRun) {
    StartWriteback(pendingBegin_, pendingEnd_ - pendingBegin_);
    pendingBegin_ = pendingEnd_;
  }
}

IoStatus FileBlockDevice::WriteGathered(std::uint64_t offset, std::span<const std::span<const std::uint8_t>> pieces) {
  if (!writable_) return EROFS;
  std::uint64_t total = 0;
  for (const auto& p : pieces) total += p.size();
  if (!InRange(offset, total)) return EINVAL;
  // pwritev takes at most IOV_MAX pieces and may write fewer bytes than
  // asked: each call starts where the last one stopped.
  constexpr std::size_t kMaxPieces = 1024;
  std::size_t piece = 0;
  std::size_t within = 0;  // bytes of pieces[piece] already written
  std::uint64_t done = 0;
  iovec iov[kMaxPieces];
  while (done < total) {
    int n = 0;
    for (std::size_t i = piece; i < pieces.size() && n < static_cast<int>(kMaxPieces); ++i) {
      const std::size_t skip = i == piece ? within : 0;
      if (pieces[i].size() == skip) continue;
      iov[n].iov_base = const_cast<std::uint8_t*>(pieces[i].data() + skip);
      iov[n].iov_len = pieces[i].size() - skip;
      ++n;
    }
    const ssize_t wrote = ::pwritev(fd_, iov, n, static_cast<off_t>(base_ + offset + done));
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (wrote == 0) return EIO;
    done += static_cast<std::uint64_t>(wrote);
    for (std::size_t left = static_cast<std::size_t>(wrote); left > 0 && piece < pieces.size();) {
      const std::size_t rest = pieces[piece].size() - within;
      if (left < rest) {
        within += left;
        left = 0;
      } else {
        left -= rest;
        ++piece;
        within = 0;
      }
    }
  }
  return 0;
}

IoStatus FileBlockDevice::ZeroAt(std::uint64_t offset, std::uint64_t size) {
  if (!writable_) return EROFS;
  if (!InRange(offset, size)) return EINVAL;
  if (size == 0) return 0;
  while (true) {
    if (::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(base_ + offset),
                    static_cast<off_t>(size)) == 0) {
      return 0;
    }
    if (errno == EINTR) continue;
    // No holes on this file system (or this kind of file): zeros written.
    if (errno == EOPNOTSUPP || errno == ENOSYS || errno == ENODEV) return BlockDevice::ZeroAt(offset, size);
    return errno;
  }
}

IoStatus FileBlockDevice::Sync() {
  if (!writable_) return 0;
  {
    std::lock_guard<std::mutex> hold(pendingLock_);
    pendingBegin_ = pendingEnd_ = 0;
  }
  return ::fdatasync(fd_) == 0 ? 0 : errno;
}

}  // namespace zarnix::platform
