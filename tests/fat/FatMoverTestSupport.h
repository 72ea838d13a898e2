// Shared helpers of the FAT mover and device tests: an in-memory volume, a
// clock that sleeps instantly, and a device wrapper that records or
// refuses calls.
#pragma once

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/BlockDevice.h"
#include "platform/Clock.h"
#include "tests/support/FakeClock.h"
#include "platform/MessageBoxService.h"
#include "platform/vwin32/Vwin32Api.h"

namespace zarnix::testing {

class MemoryDevice final : public platform::BlockDevice {
 public:
  explicit MemoryDevice(std::size_t bytes) : data(bytes, 0) {}
  std::uint64_t SizeBytes() const override { return data.size(); }
  bool IsWritable() const override { return true; }
  platform::IoStatus ReadAt(std::uint64_t off, std::span<std::uint8_t> out) override {
    if (off > data.size() || out.size() > data.size() - off) return EINVAL;
    std::memcpy(out.data(), data.data() + off, out.size());
    return 0;
  }
  platform::IoStatus WriteAt(std::uint64_t off, std::span<const std::uint8_t> in) override {
    if (off > data.size() || in.size() > data.size() - off) return EINVAL;
    std::memcpy(data.data() + off, in.data(), in.size());
    return 0;
  }
  platform::IoStatus Sync() override { return 0; }
  std::string Describe() const override { return "memory"; }
  std::vector<std::uint8_t> data;
};

// The shared test clock, started at a tick and a day these tests use.
inline constexpr std::uint64_t kFirstTickMs = 1000;
inline constexpr std::time_t kTestDay = 1700000000;

class RecordingMessages final : public platform::MessageBoxService {
 public:
  std::int32_t Show(const std::string& text, const std::string&, std::int32_t) override {
    shown.push_back(text);
    return platform::kIdOk;
  }
  std::vector<std::string> shown;
};

// Passes calls through to a real device, recording each and letting a test
// refuse chosen ones.
class RecordingApi final : public platform::vwin32::Vwin32Api {
 public:
  explicit RecordingApi(platform::vwin32::Vwin32Api& inner) : inner_(inner) {}
  struct Call {
    std::uint32_t code;
    platform::vwin32::DiocRegisters in;
  };
  std::int32_t OpenDevice(std::uint32_t pid) override { return inner_.OpenDevice(pid); }
  void CloseDevice(std::int32_t h) override { inner_.CloseDevice(h); }
  bool DeviceIoControl(std::int32_t h, std::uint32_t code, platform::vwin32::DiocRegisters& r) override {
    calls.push_back({code, r});
    if (refuse && refuse(code, r)) {
      r.reg_EAX = (r.reg_EAX & ~0xFFFFu) | platform::vwin32::kErrAccessDenied;
      r.reg_Flags |= platform::vwin32::kCarryFlag;
      return true;
    }
    return inner_.DeviceIoControl(h, code, r);
  }
  platform::vwin32::Vwin32Memory& Memory() override { return inner_.Memory(); }
  std::vector<Call> calls;
  std::function<bool(std::uint32_t, const platform::vwin32::DiocRegisters&)> refuse;

 private:
  platform::vwin32::Vwin32Api& inner_;
};

}  // namespace zarnix::testing
