// A BlockDevice over a byte range of a host file: a whole volume image, or
// one partition inside a disk image (offset and length from its MBR).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "platform/BlockDevice.h"

namespace zarnix::platform {

struct FileRange {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;  // 0 = to the end of the file
};

class FileBlockDevice final : public BlockDevice {
 public:
  // Opens the file; nullptr with errnoOut set when it cannot be opened or the
  // range lies outside the file. exclusiveDevice: a block device is opened
  // with O_EXCL, which the kernel refuses (EBUSY) while the device is
  // mounted or claimed, and which keeps it from being mounted meanwhile.
  static std::unique_ptr<FileBlockDevice> Open(const std::filesystem::path& path, bool writable,
                                               FileRange range, int& errnoOut,
                                               bool exclusiveDevice = false);
  ~FileBlockDevice() override;

  std::uint64_t SizeBytes() const override { return length_; }
  bool IsWritable() const override { return writable_; }
  IoStatus ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override;
  IoStatus WriteAt(std::uint64_t offset, std::span<const std::uint8_t> data) override;
  IoStatus WriteGathered(std::uint64_t offset, std::span<const std::span<const std::uint8_t>> pieces) override;
  // A hole punched where the file system has them (the size stays), else
  // zeros written.
  IoStatus ZeroAt(std::uint64_t offset, std::uint64_t size) override;
  IoStatus Sync() override;
  std::string Describe() const override { return name_; }
  int Fd() const { return fd_; }

 private:
  FileBlockDevice(int fd, bool writable, std::uint64_t base, std::uint64_t length, std::string name)
      : fd_(fd), writable_(writable), base_(base), length_(length), name_(std::move(name)) {}
  bool InRange(std::uint64_t offset, std::uint64_t size) const;
  void NoteWritten(std::uint64_t offset, std::uint64_t size);
  void StartWriteback(std::uint64_t offset, std::uint64_t size) const;

  int fd_;
  bool writable_;
  std::uint64_t base_;
  std::uint64_t length_;
  std::string name_;
  // The run of back-to-back writes whose write-out has not been started
  // yet (file offsets; empty when begin == end).
  std::mutex pendingLock_;
  std::uint64_t pendingBegin_ = 0;
  std::uint64_t pendingEnd_ = 0;
};

}  // namespace zarnix::platform
