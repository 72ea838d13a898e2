// A block device that hands every call to another. The tests' devices that
// watch, record or fail some calls derive from it and override only those.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/BlockDevice.h"

namespace zarnix::testing {

class PassThroughDevice : public platform::BlockDevice {
 public:
  explicit PassThroughDevice(platform::BlockDevice& inner) : inner_(inner) {}
  std::uint64_t SizeBytes() const override { return inner_.SizeBytes(); }
  bool IsWritable() const override { return inner_.IsWritable(); }
  platform::IoStatus ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
    return inner_.ReadAt(offset, out);
  }
  platform::IoStatus WriteAt(std::uint64_t offset, std::span<const std::uint8_t> data) override {
    return inner_.WriteAt(offset, data);
  }
  platform::IoStatus Sync() override { return inner_.Sync(); }
  std::string Describe() const override { return inner_.Describe(); }

 protected:
  platform::BlockDevice& inner_;
};

}  // namespace zarnix::testing
