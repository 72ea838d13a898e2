// libFuzzer target for the FAT reader: boot sector, FAT, chains and the
// folder walk, run through the volume pass as an Analyze. The input is the
// start of a volume; the rest of a 64 MiB volume reads as zeros, so seeds
// can carry a FAT32 volume's metadata without its data area.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

#include "engine/EngineState.h"
#include "engine/VolumePass.h"
#include "fat/FatReaderBackend.h"
#include "fat/SectorReader.h"
#include "platform/Clock.h"

namespace {

class InputReader final : public zarnix::fat::SectorReader {
 public:
  InputReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint64_t SizeBytes() const override { return kVolumeBytes; }
  zarnix::platform::IoStatus ReadBytes(std::uint64_t offset, std::span<std::uint8_t> out) override {
    if (offset > kVolumeBytes || out.size() > kVolumeBytes - offset) return 22;  // EINVAL
    std::fill(out.begin(), out.end(), 0);
    if (offset < size_) {
      const std::size_t n = std::min<std::size_t>(out.size(), size_ - static_cast<std::size_t>(offset));
      std::memcpy(out.data(), data_ + offset, n);
    }
    return 0;
  }

 private:
  static constexpr std::uint64_t kVolumeBytes = 64ull << 20;
  const std::uint8_t* data_;
  std::size_t size_;
};

class StillClock final : public zarnix::platform::Clock {
 public:
  std::uint64_t TickMs() override { return 0; }
  std::time_t Now() override { return 0; }
  void SleepMs(std::uint32_t) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  InputReader reader(data, size);
  zarnix::fat::FatReaderBackend backend(reader);
  StillClock clock;
  zarnix::engine::EngineState s;
  s.Clock = &clock;
  s.DriveName = "C:";
  s.DriveRoot = "C:\\";
  s.MapCellCount = 512;
  s.FullAnalysis = true;
  zarnix::engine::PassServices services;
  services.Backend = &backend;
  zarnix::engine::VolumePass(s, services);
  return 0;
}
