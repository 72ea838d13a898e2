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

// The volume as the program sees it: the range-checked file access plus
// the lock that keeps other programs from writing it while it is open.
class LockedVolume final : public BlockDevice {
 public:
  LockedVolume(std::unique_ptr<FileBlockDevice> inner, std::shared_ptr<VolumeAccess::HeldLock> lock,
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

  std::unique_ptr<FileBlockDevice> inner_;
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
  if (b.partition != 0) name += ":" + std::to_string(b.partition);
  return name;
}

}  // namespace

VolumeAccess::VolumeAccess(HostDevicePaths hostPaths) : hostPaths_(std::move(hostPaths)) {}
VolumeAccess::~VolumeAccess() = default;

std::shared_ptr<VolumeAccess::HeldLock> VolumeAccess::AcquireLock(const std::string& path,
                                                                  bool exclusive, std::string& error,
                                                                  int& errnoOut) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    errnoOut = errno;
    error = "Cannot open " + path + ": " + std::strerror(errnoOut);
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(mutex_);
  std::erase_if(locks_, [](const auto& entry) { return entry.second.expired(); });
  const auto key = std::make_pair(st.st_dev, st.st_ino);
  std::shared_ptr<HeldLock> held = locks_[key].lock();
  const char* busy = " is in use by another program";
  if (held) {
    if (exclusive && !held->exclusive) {
      // Upgrade the lock this process already holds for reading.
      if (::flock(held->fd, LOCK_EX | LOCK_NB) != 0) {
        errnoOut = EBUSY;
        error = path + busy;
        return nullptr;
      }
      held->exclusive = true;
    }
    return held;
  }
  held = std::make_shared<HeldLock>();
  held->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (held->fd < 0) {
    errnoOut = errno;
    error = "Cannot open " + path + ": " + std::strerror(errnoOut);
    return nullptr;
  }
  if (::flock(held->fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    errnoOut = EBUSY;
    error = path + busy;
    return nullptr;
  }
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

PartitionTable VolumeAccess::ReadPartitions(const DriveBacking& backing, std::string& error) {
  int err = 0;
  auto whole = FileBlockDevice::Open(backing.hostPath, false, {}, err);
  if (!whole) {
    error = "Cannot open " + backing.hostPath.string() + ": " + std::strerror(err);
    return {};
  }
  PartitionTable table = ReadPartitionTable(*whole);
  // A GPT disk shows the MBR reader one protective entry over the whole
  // disk; its partitions are in the GPT.
  const bool protective = table.partitions.size() == 1 && table.partitions[0].number == 1 &&
                          table.partitions[0].type == kGptProtectiveType;
  if (!protective) return table;
  Result<PartitionTable> gpt = ReadGptPartitions(backing.hostPath);
  if (!gpt) {
    error = gpt.error().message;
    return {};
  }
  return gpt.release_value();
}

std::unique_ptr<BlockDevice> VolumeAccess::Open(const DriveBacking& backing, VolumeOpenOptions options,
                                                std::string& error, int& errnoOut) {
  errnoOut = 0;
  if (backing.kind == BackingKind::HostFolder) {
    errnoOut = EINVAL;
    error = backing.Describe() + " is a host folder, not a volume";
    return nullptr;
  }
  struct stat st {};
  if (::stat(backing.hostPath.c_str(), &st) != 0) {
    errnoOut = errno;
    error = "Cannot open " + backing.hostPath.string() + ": " + std::strerror(errnoOut);
    return nullptr;
  }
  const bool isBlock = S_ISBLK(st.st_mode);
  if (!isBlock && !S_ISREG(st.st_mode)) {
    errnoOut = EINVAL;
    error = backing.hostPath.string() + " is neither an image file nor a block device";
    return nullptr;
  }
  if (options.writable) {
    std::string use = HostUse(backing);
    if (!use.empty()) {
      errnoOut = EBUSY;
      error = use + "; it is not written while the host uses it";
      return nullptr;
    }
  }

  FileRange range;
  if (backing.partition != 0) {
    std::string tableError;
    PartitionTable table = ReadPartitions(backing, tableError);
    if (!tableError.empty()) {
      errnoOut = EIO;
      error = tableError;
      return nullptr;
    }
    const PartitionEntry* p = table.hasMbr ? table.Find(backing.partition) : nullptr;
    if (!p) {
      errnoOut = ENOENT;
      // The disk as the user named it.
      const std::string disk = backing.written.empty() ? backing.hostPath.string() : backing.written;
      error = table.hasMbr ? disk + " has no partition " + std::to_string(backing.partition)
                           : disk + " has no partition table";
      return nullptr;
    }
    if (!p->insideDisk) {
      errnoOut = EINVAL;
      error = "Partition " + std::to_string(p->number) + " reaches past the end of " +
              backing.hostPath.filename().string();
      return nullptr;
    }
    range.offset = p->OffsetBytes();
    range.length = p->LengthBytes();
  }

  std::shared_ptr<HeldLock> lock;
  if (options.lock || options.writable) {
    lock = AcquireLock(backing.hostPath.string(), options.writable, error, errnoOut);
    if (!lock) return nullptr;
  }
  int err = 0;
  auto device = FileBlockDevice::Open(backing.hostPath, options.writable, range, err,
                                      /*exclusiveDevice=*/options.writable && isBlock);
  if (!device) {
    errnoOut = err;
    error = err == EBUSY && isBlock
                ? backing.hostPath.string() + " is in use by the system (mounted or claimed); it is not written"
                : "Cannot open " + backing.hostPath.string() + ": " + std::strerror(err);
    return nullptr;
  }
  return std::make_unique<LockedVolume>(std::move(device), std::move(lock), Named(backing), backing.hostPath,
                                        hostPaths_);
}

}  // namespace zarnix::platform
