// A block device that passes everything through and records every write
// and barrier, for replaying what a crash at any point would leave.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/BlockDevice.h"
#include "tests/support/PassThroughDevice.h"

namespace zarnix::testing {

// Passes everything through and records every write and barrier.
class RecordingDevice final : public zarnix::testing::PassThroughDevice {
 public:
  explicit RecordingDevice(platform::BlockDevice& inner) : PassThroughDevice(inner) {}
  struct Write {
    std::uint64_t offset;
    std::vector<std::uint8_t> data;
  };
  platform::IoStatus WriteAt(std::uint64_t off, std::span<const std::uint8_t> in) override {
    writes.push_back({off, std::vector<std::uint8_t>(in.begin(), in.end())});
    return inner_.WriteAt(off, in);
  }
  platform::IoStatus Sync() override {
    syncsAfter.push_back(writes.size());
    return inner_.Sync();
  }
  std::vector<Write> writes;
  std::vector<std::size_t> syncsAfter;  // number of writes before each barrier
};

}  // namespace zarnix::testing
