// libFuzzer target: any bytes as a FAT volume image must go through the
// checks an erase makes before its first write, on both FAT paths (the
// Windows 98 SE device session and the FAT reader of the NT family),
// without crashing, hanging or reading out of bounds; and the checks must
// never write (a volume they refuse is left as it was, byte for byte).
// When they pass, the guard the 98 SE fill keeps (the clusters every chain
// reaches) is worked out too, over the FAT the analysis read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "engine/EngineState.h"
#include "fat/DefragCommand.h"
#include "fat/FatReaderBackend.h"
#include "fat/SectorReader.h"
#include "platform/BlockDevice.h"
#include "platform/ManualClock.h"
#include "platform/machine/Edition.h"
#include "system/DriveSession.h"
#include "system/erase/EraseChecks.h"

namespace {

// The bytes as a volume that may be opened for writing (the 98 SE session
// locks it as for an erase) but must never be written.
class BytesDevice final : public zarnix::platform::BlockDevice {
 public:
  explicit BytesDevice(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t SizeBytes() const override { return bytes_.size(); }
  bool IsWritable() const override { return true; }
  zarnix::platform::IoStatus ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
    if (offset > bytes_.size() || out.size() > bytes_.size() - offset) return 22;  // EINVAL
    if (!out.empty()) std::memcpy(out.data(), bytes_.data() + offset, out.size());
    return 0;
  }
  zarnix::platform::IoStatus WriteAt(std::uint64_t, std::span<const std::uint8_t>) override {
    // The checks read only: a write here is the fault this target looks for.
    std::abort();
  }
  zarnix::platform::IoStatus Sync() override { return 0; }
  std::string Describe() const override { return "fuzz input"; }

 private:
  std::span<const std::uint8_t> bytes_;
};

void PrepareState(zarnix::engine::EngineState& s, zarnix::platform::Edition edition, zarnix::platform::Clock& clock) {
  zarnix::system::ApplyEdition(s, edition);
  s.Clock = &clock;
  s.MapCellCount = 200;
  s.DriveName = "D:";
  s.DriveRoot = "D:\\";
  zarnix::engine::ResetPassState(s);
}

void GuardOf(const zarnix::engine::EngineState& s) {
  const std::vector<std::int32_t> heads = zarnix::system::ChainHeadsOf(s);
  const std::vector<bool> reached = zarnix::system::ClustersReachedByChains(s, heads);
  if (reached.size() > s.FatTable.size() + 1) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using zarnix::platform::Edition;
  BytesDevice device({data, size});
  {
    zarnix::engine::EngineState s;
    zarnix::platform::ManualClock clock;
    PrepareState(s, Edition::Win98SE, clock);
    zarnix::fat::FatDefragSession session(device, s, clock, nullptr, 'D',
                                          zarnix::fat::FatDeviceOptionsFor(Edition::Win98SE, false, false));
    zarnix::engine::PassServices services = session.Services();
    if (zarnix::system::PassesDefragChecks(s, *services.Backend)) GuardOf(s);
  }
  {
    zarnix::engine::EngineState s;
    zarnix::platform::ManualClock clock;
    PrepareState(s, Edition::WinXP, clock);
    zarnix::fat::DeviceSectorReader sectors(device);
    zarnix::fat::FatReaderBackend reader(sectors);
    zarnix::system::PassesDefragChecks(s, reader);
  }
  return 0;
}
