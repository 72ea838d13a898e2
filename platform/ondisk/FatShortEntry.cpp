#include "platform/ondisk/FatShortEntry.h"

#include "platform/ondisk/FieldCursor.h"

namespace zarnix::ondisk::fat {

Result<ShortEntry> ReadShortEntry(std::span<const std::uint8_t> entry, FatWidth width, std::uint64_t at) {
  FieldCursor c(entry, "folder entry", at);
  ShortEntry e;
  e.name = c.GetBytes<dirent::Name>();
  e.attributes = c.Get<dirent::Attributes>();
  e.caseFlags = c.Get<dirent::NtReserved>();
  e.firstCluster = c.Get<dirent::FirstClusterLow>();
  if (width == FatWidth::Fat32) e.firstCluster |= std::uint32_t{c.Get<dirent::FirstClusterHigh>()} << 16;
  e.fileSize = c.Get<dirent::FileSize>();
  TRY(c.Status());
  return e;
}

void SetShortEntryFirstCluster(std::span<std::uint8_t> entry, FatWidth width, std::uint32_t cluster) {
  dirent::FirstClusterLow::Set(entry, static_cast<std::uint16_t>(cluster & 0xFFFF));
  dirent::FirstClusterHigh::Set(entry, width == FatWidth::Fat32 ? static_cast<std::uint16_t>(cluster >> 16) : 0);
}

}  // namespace zarnix::ondisk::fat
