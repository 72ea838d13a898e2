// A block device that passes everything through and records every write
// and barrier, for replaying what a crash at any point would leave.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/BlockDevice.h"

namespace zarnix::testing {

// Passes everything through and records every write and barrier.
class RecordingDevice final : public platform::BlockDevice {
 public:
  explicit RecordingDevice(platform::BlockDevice& inner) : inner_(inner) {}
  struct Write {
    std::uint64_t offset;
    std::vector<std::uint8_t> data;
  };
  std::uint64_t SizeBytes() const override { return inner_.SizeBytes(); }
  bool IsWritable() const override { return inner_.IsWritable(); }
  platform::IoStatus ReadAt(std::uint64_t off, std::span<std::uint8_t> out) override { return inner_.ReadAt(off, out); }
  platform::IoStatus WriteAt(std::uint64_t off, std::span<const std::uint8_t> in) override {
    writes.push_back({off, std::vector<std::uint8_t>(in.begin(), in.end())});
    return inner_.WriteAt(off, in);
  }
  platform::IoStatus Sync() override {
    syncsAfter.push_back(writes.size());
    return inner_.Sync();
  }
  std::string Describe() const override { return inner_.Describe(); }
  std::vector<Write> writes;
  std::vector<std::size_t> syncsAfter;  // number of writes before each barrier

 private:
  platform::BlockDevice& inner_;
};

}  // namespace zarnix::testing
