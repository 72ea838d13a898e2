// The master boot record and its partition entries (also used for the
// extended boot records that chain logical partitions).
#pragma once

#include "platform/ondisk/LittleEndian.h"

namespace zarnix::ondisk::mbr {

inline constexpr std::size_t kSectorSize = 512;
inline constexpr std::size_t kTableOffset = 446;
inline constexpr std::size_t kEntrySize = 16;
inline constexpr std::size_t kEntryCount = 4;

using Signature = Field<510, std::uint16_t>;  // 0xAA55
inline constexpr std::uint16_t kSignature = 0xAA55;

// One 16-byte partition entry, relative to the entry's own start.
namespace entry {
using Status = Field<0, std::uint8_t>;
using Type = Field<4, std::uint8_t>;
using FirstLba = Field<8, std::uint32_t>;
using SectorCount = Field<12, std::uint32_t>;
static_assert(FitsIn<SectorCount, kEntrySize>());
}  // namespace entry

static_assert(kTableOffset + kEntryCount * kEntrySize == Signature::offset);

// Partition types that chain logical partitions.
constexpr bool IsExtendedType(std::uint8_t t) { return t == 0x05 || t == 0x0F || t == 0x85; }

}  // namespace zarnix::ondisk::mbr
