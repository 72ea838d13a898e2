#include "fat/SectorReader.h"

#include <cerrno>

namespace zarnix::fat {

bool ReadSectors(engine::EngineState& s, SectorReader& reader, std::int64_t first, std::int64_t count,
                 std::span<std::uint8_t> out) {
  if (count == 0) return true;
  const std::int64_t bps = s.BytesPerSector > 0 ? s.BytesPerSector : 512;
  if (first < 0 || count < 0 || static_cast<std::uint64_t>(count * bps) > out.size()) {
    SetReadFault(s.Errors, EINVAL);
    return false;
  }
  const auto bytes = static_cast<std::size_t>(count * bps);
  const platform::IoStatus st =
      reader.ReadBytes(static_cast<std::uint64_t>(first) * static_cast<std::uint64_t>(bps), out.first(bytes));
  if (st != 0) {
    RecordReadFailure(s.Errors, st);
    return false;
  }
  return true;
}

void RecordReadFailure(ErrorState& errors, platform::IoStatus status) {
  if (status == kFaultRecordedBelow && errors.DriveFault) return;
  SetReadFault(errors, status == kFaultRecordedBelow ? EIO : status);
}

}  // namespace zarnix::fat
