// libFuzzer target: any bytes as an MFT record (after fixups) and as a run
// list must parse without crashing, hanging or reading out of bounds.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ntfs/MftRecord.h"
#include "ntfs/RunDecoder.h"
#include "platform/ntctl/UpdateSequence.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> record(data, data + size);
  // Both the raw form and (when it applies) the fixed-up form.
  zarnix::platform::ntctl::ApplyUpdateSequence(record);
  const zarnix::ntfs::ParsedRecord parsed = zarnix::ntfs::ParseFileRecord(record);
  for (const auto& a : parsed.Attributes) {
    if (a.NonResident) {
      zarnix::ntfs::DecodeMappingPairs(a.MappingPairs, a.LowestVcn, 0x7FFFFFFF);
    } else if (a.Type == 0x30) {
      zarnix::ntfs::FileNameView fn;
      zarnix::ntfs::ParseFileName(a.Value, fn);
    } else if (a.Type == 0x20) {
      std::vector<zarnix::ntfs::AttributeListEntry> entries;
      zarnix::ntfs::ParseAttributeList(a.Value, entries);
    }
  }
  zarnix::ntfs::DecodeMappingPairs(std::span<const std::uint8_t>(data, size), 0, 1 << 20);
  return 0;
}
