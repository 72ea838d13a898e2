// A block device that passes everything through and keeps the host's errno
// of the first write or barrier that failed: what such a failure left on
// the disk is unknown, so a volume treats it as a fault that stays.
#pragma once

#include <atomic>

#include "platform/BlockDevice.h"

namespace zarnix::platform::ntctl {

class WriteNotingDevice final : public BlockDevice {
 public:
  explicit WriteNotingDevice(BlockDevice& inner) : inner_(inner) {}
  std::uint64_t SizeBytes() const override { return inner_.SizeBytes(); }
  bool IsWritable() const override { return inner_.IsWritable(); }
  IoStatus ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override { return inner_.ReadAt(offset, out); }
  IoStatus WriteAt(std::uint64_t offset, std::span<const std::uint8_t> data) override {
    return Note(inner_.WriteAt(offset, data));
  }
  IoStatus WriteGathered(std::uint64_t offset, std::span<const std::span<const std::uint8_t>> pieces) override {
    return Note(inner_.WriteGathered(offset, pieces));
  }
  IoStatus Sync() override { return Note(inner_.Sync()); }
  std::string Describe() const override { return inner_.Describe(); }
  // 0 while every write and barrier succeeded.
  int FirstError() const { return firstError_.load(); }

 private:
  IoStatus Note(IoStatus st) {
    int none = 0;
    if (st != 0) firstError_.compare_exchange_strong(none, st);
    return st;
  }
  BlockDevice& inner_;
  std::atomic<int> firstError_{0};
};

}  // namespace zarnix::platform::ntctl
