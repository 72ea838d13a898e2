#include "platform/machine/VolumeAccess.h"

#include "platform/machine/GptPartitions.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "platform/FileBlockDevice.h"
#include "platform/NbdBlockDevice.h"
#include "platform/VmDiskFormat.h"

namespace zarnix::platform {

// One flock held by this process on one image or device file.
struct VolumeAccess::HeldLock {
  int fd = -1;
  bool exclusive = false;
  ~HeldLock() {
    if (fd >= 0) ::close(fd);  // closing releases the flock
  }
};

namespace {

// The volume as the program sees it: the range-checked file access (or
// the virtual machine disk's server) plus the lock that keeps other
// programs from writing it while it is open.
class LockedVolume final : public BlockDevice {
 public:
  LockedVolume(std::unique_ptr<BlockDevice> inner, std::shared_ptr<VolumeAccess::HeldLock> lock,
               std::string name, std::filesystem::path hostPath, HostDevicePaths hostPaths)
      : inner_(std::move(inner)),
        lock_(std::move(lock)),
        name_(std::move(name)),
        hostPath_(std::move(hostPath)),
        hostPaths_(std::move(hostPaths)) {}
  std::uint64_t SizeBytes() const override { return inner_->SizeBytes(); }
  bool IsWritable() const override { return inner_->IsWritable(); }
  IoStatus ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
    return inner_->ReadAt(offset, out);
  }
  IoStatus WriteAt(std::uint64_t offset, std::span<const std::uint8_t> data) override {
    if (AnotherWriterAppeared()) return EBUSY;
    return inner_->WriteAt(offset, data);
  }
  IoStatus WriteGathered(std::uint64_t offset, std::span<const std::span<const std::uint8_t>> pieces) override {
    if (AnotherWriterAppeared()) return EBUSY;
    return inner_->WriteGathered(offset, pieces);
  }
  IoStatus ZeroAt(std::uint64_t offset, std::uint64_t size) override {
    if (AnotherWriterAppeared()) return EBUSY;
    return inner_->ZeroAt(offset, size);
  }
  IoStatus Sync() override { return inner_->Sync(); }
  std::string Describe() const override { return name_; }

 private:
  // A program that opened the image for writing after it was opened here
  // is noticed before the next write; the look through /proc is made at
  // most once a second, which the moves between writes easily allow.
  bool AnotherWriterAppeared() {
    if (writer_) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastLook_ < std::chrono::seconds(1)) return false;
    lastLook_ = now;
    const std::string writer = OtherWriter(hostPath_, hostPaths_);
    if (writer.empty()) return false;
    writer_ = true;
    std::fprintf(stderr, "Zarnix: %s; no more is written to it\n", writer.c_str());
    return true;
  }

  std::unique_ptr<BlockDevice> inner_;
  std::shared_ptr<VolumeAccess::HeldLock> lock_;
  std::string name_;
  std::filesystem::path hostPath_;
  HostDevicePaths hostPaths_;
  std::chrono::steady_clock::time_point lastLook_ = std::chrono::steady_clock::now();
  bool writer_ = false;
};

std::string Named(const DriveBacking& b) {
  std::string name = b.hostPath.filename().string();
  if (b.kind == BackingKind::BlockDevice) name = b.hostPath.string();
  if (b.partition != 0) {
    name += ':';
    name += std::to_string(b.partition);
  }
  return name;
}

}  // namespace

VolumeAccess::VolumeAccess(HostDevicePaths hostPaths) : hostPaths_(std::move(hostPaths)) {}
VolumeAccess::~VolumeAccess() = default;

Result<std::shared_ptr<VolumeAccess::HeldLock>> VolumeAccess::AcquireLock(const std::string& path, bool exclusive) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const int code = errno;
    return Error::WithCode(code, "Cannot open " + path + ": " + std::strerror(code));
  }
  std::lock_guard<std::mutex> guard(mutex_);
  std::erase_if(locks_, [](const auto& entry) { return entry.second.expired(); });
  const auto key = std::make_pair(st.st_dev, st.st_ino);
  std::shared_ptr<HeldLock> held = locks_[key].lock();
  const char* busy = " is in use by another program";
  if (held) {
    if (exclusive && !held->exclusive) {
      // Upgrade the lock this process already holds for reading.
      if (::flock(held->fd, LOCK_EX | LOCK_NB) != 0) return Error::WithCode(EBUSY, path + busy);
      held->exclusive = true;
    }
    return held;
  }
  held = std::make_shared<HeldLock>();
  held->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (held->fd < 0) {
    const int code = errno;
    return Error::WithCode(code, "Cannot open " + path + ": " + std::strerror(code));
  }
  if (::flock(held->fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) return Error::WithCode(EBUSY, path + busy);
  held->exclusive = exclusive;
  locks_[key] = held;
  return held;
}

std::string VolumeAccess::HostUse(const DriveBacking& backing) const {
  struct stat st {};
  if (::stat(backing.hostPath.c_str(), &st) != 0) return "";
  std::string use = S_ISBLK(st.st_mode)
                        ? BlockDeviceInUse(major(st.st_rdev), minor(st.st_rdev), backing.hostPath.string(), hostPaths_)
                        : ImageFileInUse(backing.hostPath, hostPaths_);
  // Another program writing the image (an emulator running from it, a
  // copy still going on) would see its writes and ours mixed.
  if (use.empty()) use = OtherWriter(backing.hostPath, hostPaths_);
  return use;
}

namespace {

Result<PartitionTable> VmDiskPartitions(NbdBlockDevice& disk, const DriveBacking& backing) {
  PartitionTable table = ReadPartitionTable(disk);
  // libblkid reads a GPT from a file or a device, not through NBD.
  if (table.partitions.size() == 1 && table.partitions[0].type == kGptProtectiveType) {
    return Error::WithCode(ENOTSUP, backing.hostPath.filename().string() +
                                        ": a GUID partition table inside a virtual machine disk is not read");
  }
  return table;
}

}  // namespace

Result<PartitionTable> VolumeAccess::ReadPartitions(const DriveBacking& backing) {
  if (backing.kind == BackingKind::Image) {
    if (const VmDiskFormat format = DetectVmDiskFormat(backing.hostPath); format != VmDiskFormat::None) {
      auto disk = TRY(NbdBlockDevice::Open(backing.hostPath, format, false));
      return VmDiskPartitions(*disk, backing);
    }
  }
  int err = 0;
  auto whole = FileBlockDevice::Open(backing.hostPath, false, {}, err);
  if (!whole) return Error::WithCode(err ? err : EIO, "Cannot open " + backing.hostPath.string() + ": " + std::strerror(err));
  PartitionTable table = ReadPartitionTable(*whole);
  // A GPT disk shows the MBR reader one protective entry over the whole
  // disk; its partitions are in the GPT.
  const bool protective = table.partitions.size() == 1 && table.partitions[0].number == 1 &&
                          table.partitions[0].type == kGptProtectiveType;
  if (!protective) return table;
  return ReadGptPartitions(backing.hostPath);
}

namespace {

// The byte range of the backing's partition on its disk; the whole file
// when the backing names no partition.
Result<FileRange> PartitionRange(const DriveBacking& backing, const PartitionTable& table) {
  const PartitionEntry* p = table.hasMbr ? table.Find(backing.partition) : nullptr;
  if (!p) {
    // The disk as the user named it.
    const std::string disk = backing.written.empty() ? backing.hostPath.string() : backing.written;
    return Error::WithCode(ENOENT, table.hasMbr ? disk + " has no partition " + std::to_string(backing.partition)
                                                : disk + " has no partition table");
  }
  if (!p->insideDisk) {
    return Error::Invalid("Partition " + std::to_string(p->number) + " reaches past the end of " +
                          backing.hostPath.filename().string());
  }
  FileRange range;
  range.offset = p->OffsetBytes();
  range.length = p->LengthBytes();
  return range;
}

}  // namespace

// Refuses before anything is locked: a folder, a missing file, something
// that is neither an image nor a block device, and a volume the host uses
// when it is to be written.
Result<std::unique_ptr<BlockDevice>> VolumeAccess::Open(const DriveBacking& backing, VolumeOpenOptions options) {
  if (backing.kind == BackingKind::HostFolder) {
    return Error::Invalid(backing.Describe() + " is a host folder, not a volume");
  }
  struct stat st {};
  if (::stat(backing.hostPath.c_str(), &st) != 0) {
    const int code = errno;
    return Error::WithCode(code, "Cannot open " + backing.hostPath.string() + ": " + std::strerror(code));
  }
  const bool isBlock = S_ISBLK(st.st_mode);
  if (!isBlock && !S_ISREG(st.st_mode)) {
    return Error::Invalid(backing.hostPath.string() + " is neither an image file nor a block device");
  }
  if (options.writable) {
    const std::string use = HostUse(backing);
    if (!use.empty()) return Error::WithCode(EBUSY, use + "; it is not written while the host uses it");
  }

  if (!isBlock) {
    if (const VmDiskFormat format = DetectVmDiskFormat(backing.hostPath); format != VmDiskFormat::None) {
      return OpenVmDisk(backing, options, format);
    }
  }

  FileRange range;
  if (backing.partition != 0) {
    auto table = ReadPartitions(backing);
    if (!table) return Error::WithCode(EIO, std::move(table).error().message);
    range = TRY(PartitionRange(backing, *table));
  }

  std::shared_ptr<HeldLock> lock;
  if (options.lock || options.writable) lock = TRY(AcquireLock(backing.hostPath.string(), options.writable));
  int err = 0;
  auto device = FileBlockDevice::Open(backing.hostPath, options.writable, range, err,
                                      /*exclusiveDevice=*/options.writable && isBlock);
  if (!device) {
    return Error::WithCode(
        err ? err : EIO, err == EBUSY && isBlock
                 ? backing.hostPath.string() + " is in use by the system (mounted or claimed); it is not written"
                 : "Cannot open " + backing.hostPath.string() + ": " + std::strerror(err));
  }
  return std::unique_ptr<BlockDevice>(std::make_unique<LockedVolume>(std::move(device), std::move(lock),
                                                                     Named(backing), backing.hostPath, hostPaths_));
}

// The disk is served by qemu-nbd; its partition table is read through
// the same connection, so the disk is opened once.
Result<std::unique_ptr<BlockDevice>> VolumeAccess::OpenVmDisk(const DriveBacking& backing, VolumeOpenOptions options,
                                                              VmDiskFormat format) {
  std::shared_ptr<HeldLock> lock;
  if (options.lock || options.writable) lock = TRY(AcquireLock(backing.hostPath.string(), options.writable));
  std::unique_ptr<NbdBlockDevice> disk = TRY(NbdBlockDevice::Open(backing.hostPath, format, options.writable));
  if (backing.partition != 0) {
    const PartitionTable table = TRY(VmDiskPartitions(*disk, backing));
    const FileRange range = TRY(PartitionRange(backing, table));
    if (disk->NarrowTo(range) != 0) {
      return Error::Invalid("Partition " + std::to_string(backing.partition) + " reaches past the end of " +
                            backing.hostPath.filename().string());
    }
  }
  return std::unique_ptr<BlockDevice>(
      std::make_unique<LockedVolume>(std::move(disk), std::move(lock), Named(backing), backing.hostPath, hostPaths_));
}

}  // namespace zarnix::platform
