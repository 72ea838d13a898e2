#include "platform/ntctl/UpdateSequence.h"

#include "platform/ondisk/NtfsRecordLayout.h"

namespace zarnix::platform::ntctl {

namespace rec = ondisk::ntfs::record;
using ondisk::ntfs::kUpdateStride;

FixupResult ApplyUpdateSequence(std::span<std::uint8_t> record) {
  if (record.size() < rec::kHeaderSize || record.size() % kUpdateStride != 0) {
    return FixupResult::kBadHeader;
  }
  const std::size_t offset = rec::UsaOffset::Get(record);
  const std::size_t count = rec::UsaCount::Get(record);  // 1 + strides
  const std::size_t strides = record.size() / kUpdateStride;
  if (count != strides + 1 || offset % 2 != 0 || offset < rec::UsaCount::end ||
      offset + 2 * count > record.size() || offset + 2 * count > kUpdateStride - 2) {
    return FixupResult::kBadHeader;
  }
  const std::uint8_t u0 = record[offset];
  const std::uint8_t u1 = record[offset + 1];
  for (std::size_t i = 0; i < strides; ++i) {
    const std::size_t tail = (i + 1) * kUpdateStride - 2;
    if (record[tail] != u0 || record[tail + 1] != u1) return FixupResult::kTorn;
  }
  for (std::size_t i = 0; i < strides; ++i) {
    const std::size_t tail = (i + 1) * kUpdateStride - 2;
    record[tail] = record[offset + 2 * (i + 1)];
    record[tail + 1] = record[offset + 2 * (i + 1) + 1];
  }
  return FixupResult::kValid;
}

}  // namespace zarnix::platform::ntctl
