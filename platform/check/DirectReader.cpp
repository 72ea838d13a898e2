#include "platform/check/DirectReader.h"

#include "platform/VmDiskFormat.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace zarnix::platform::check {
namespace {

constexpr std::size_t kAlignment = 4096;

class DirectFileReader final : public DirectReadDevice {
 public:
  DirectFileReader(int fd, bool direct, std::uint64_t base, std::uint64_t length,
                   std::unique_ptr<BlockDevice> lockHolder)
      : fd_(fd), direct_(direct), base_(base), length_(length), lockHolder_(std::move(lockHolder)) {}
  ~DirectFileReader() override { ::close(fd_); }
  std::uint64_t SizeBytes() const override { return length_; }
  std::size_t Alignment() const override { return kAlignment; }
  bool Direct() const override { return direct_; }

  IoStatus ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
    if (offset > length_ || out.size() > length_ - offset) return EINVAL;
    std::uint64_t at = base_ + offset;
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t got = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(at));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && errno == EINVAL && direct_) {
        // The partition's start is not aligned as O_DIRECT needs on this
        // host: read through the cache from here on, dropping it behind.
        SwitchToCached();
        continue;
      }
      if (got < 0) return errno;
      if (got == 0) return EIO;
      done += static_cast<std::size_t>(got);
      at += static_cast<std::uint64_t>(got);
    }
    if (!direct_) ::posix_fadvise(fd_, static_cast<off_t>(base_ + offset), static_cast<off_t>(out.size()),
                                  POSIX_FADV_DONTNEED);
    return 0;
  }

 private:
  void SwitchToCached() {
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags >= 0) ::fcntl(fd_, F_SETFL, flags & ~O_DIRECT);
    direct_ = false;
  }

  int fd_;
  bool direct_;
  std::uint64_t base_;
  std::uint64_t length_;
  std::unique_ptr<BlockDevice> lockHolder_;  // keeps the shared lock
};

// A virtual machine's disk has no file offset for a volume byte: it is
// read through the volume's own device (qemu-nbd), which the host's cache
// does not hold on this side either.
class VolumeDeviceReader final : public DirectReadDevice {
 public:
  explicit VolumeDeviceReader(std::unique_ptr<BlockDevice> device) : device_(std::move(device)) {}
  std::uint64_t SizeBytes() const override { return device_->SizeBytes(); }
  std::size_t Alignment() const override { return kAlignment; }
  bool Direct() const override { return false; }
  IoStatus ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override { return device_->ReadAt(offset, out); }

 private:
  std::unique_ptr<BlockDevice> device_;
};

}  // namespace

AlignedBuffer::AlignedBuffer(std::size_t bytes, std::size_t alignment) : size_(bytes) {
  void* p = nullptr;
  if (::posix_memalign(&p, alignment, bytes == 0 ? alignment : bytes) != 0) throw std::bad_alloc();
  data_ = static_cast<std::uint8_t*>(p);
}

AlignedBuffer::~AlignedBuffer() { std::free(data_); }

Result<std::unique_ptr<DirectReadDevice>> OpenDirect(VolumeAccess& access, const DriveBacking& backing) {
  std::unique_ptr<BlockDevice> locked = TRY(access.Open(backing, VolumeOpenOptions{false, true}));
  if (backing.kind == BackingKind::Image && DetectVmDiskFormat(backing.hostPath) != VmDiskFormat::None) {
    return std::unique_ptr<DirectReadDevice>(std::make_unique<VolumeDeviceReader>(std::move(locked)));
  }
  std::uint64_t base = 0;
  if (backing.partition != 0) {
    const PartitionTable table = access.ReadPartitions(backing).value_or(PartitionTable{});
    const PartitionEntry* p = table.Find(backing.partition);
    if (p == nullptr) return Error::WithCode(ENOENT, backing.Describe() + ": the partition is gone");
    base = p->OffsetBytes();
  }
  bool direct = true;
  int fd = ::open(backing.hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECT);
  if (fd < 0 && errno == EINVAL) {
    direct = false;
    fd = ::open(backing.hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (fd < 0) return Error::FromErrno(errno, "Cannot open " + backing.hostPath.string());
  const std::uint64_t length = locked->SizeBytes();
  return std::unique_ptr<DirectReadDevice>(
      std::make_unique<DirectFileReader>(fd, direct, base, length, std::move(locked)));
}

}  // namespace zarnix::platform::check
