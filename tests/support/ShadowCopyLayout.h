// The on-disk structures of persistent shadow copies on an NTFS volume, as
// the public description of the format gives them (the one the libvshadow
// tools read). Only the tests write them, to build volumes that carry a
// shadow copy; the product never reads them, it only keeps the files that
// hold them in place.
//
// Every offset below is a byte offset from the start of the volume unless
// its name says "relative". The chain: the volume header at 0x1e00 (inside
// $Boot) gives the catalog's first block; each catalog block gives the next;
// the catalog's entries give each store's header, block list, block range
// list and bitmap blocks. All blocks are 16 KiB and must each lie in one
// piece on the volume.
#pragma once

#include <array>
#include <cstdint>

#include "platform/ondisk/LittleEndian.h"

namespace zarnix::testing::vss {

using ondisk::Bytes;
using ondisk::Field;
using ondisk::FitsIn;

// The service's identifier, as its GUID {3808876b-c176-4e48-b7ae-04046e6cc752}
// is stored (the first three groups little-endian).
inline constexpr std::array<std::uint8_t, 16> kIdentifier = {0x6b, 0x87, 0x08, 0x38, 0x76, 0xc1, 0x48, 0x4e,
                                                             0xb7, 0xae, 0x04, 0x04, 0x6e, 0x6c, 0xc7, 0x52};
inline constexpr std::uint64_t kBlockBytes = 16 * 1024;

// Record types of the volume header and of every block header.
namespace record_type {
inline constexpr std::uint32_t kVolumeHeader = 1;
inline constexpr std::uint32_t kCatalogBlock = 2;
inline constexpr std::uint32_t kStoreBlockList = 3;
inline constexpr std::uint32_t kStoreHeader = 4;
inline constexpr std::uint32_t kStoreBlockRangeList = 5;
inline constexpr std::uint32_t kStoreBitmap = 6;
}  // namespace record_type

// The volume header: one sector at 0x1e00.
namespace volume_header {
inline constexpr std::uint64_t kVolumeOffset = 0x1e00;
inline constexpr std::size_t kSize = 512;
using Identifier = Bytes<0, 16>;
using Version = Field<16, std::uint32_t>;  // 1: Windows Vista and 7
using RecordType = Field<20, std::uint32_t>;
using CurrentOffset = Field<24, std::uint64_t>;  // 0x1e00
using NextOffset = Field<32, std::uint64_t>;     // 0x1e00
using CatalogOffset = Field<48, std::uint64_t>;  // 0: no catalog
using MaximumSize = Field<56, std::uint64_t>;    // 0: unbounded
using VolumeId = Bytes<64, 16>;
using StorageVolumeId = Bytes<80, 16>;
static_assert(FitsIn<StorageVolumeId, kSize>());
}  // namespace volume_header

// The header of a catalog block and of every store block.
namespace block_header {
inline constexpr std::size_t kSize = 128;
using Identifier = Bytes<0, 16>;
using Version = Field<16, std::uint32_t>;  // 1
using RecordType = Field<20, std::uint32_t>;
using RelativeOffset = Field<24, std::uint64_t>;  // from the catalog's (store's) first block
using CurrentOffset = Field<32, std::uint64_t>;
using NextOffset = Field<40, std::uint64_t>;          // 0: the last block
using StoreInformationSize = Field<48, std::uint64_t>;  // the store header only
static_assert(FitsIn<StoreInformationSize, kSize>());
}  // namespace block_header

// Catalog entries: 128 bytes each, behind a catalog block's header. A
// shadow copy takes a type 2 entry and, after it, a type 3 entry.
namespace catalog_entry {
inline constexpr std::size_t kSize = 128;
inline constexpr std::uint64_t kUnused = 1;
inline constexpr std::uint64_t kShadowCopy = 2;
inline constexpr std::uint64_t kStoreLocation = 3;
using EntryType = Field<0, std::uint64_t>;
// type 2
using VolumeSize = Field<8, std::uint64_t>;
using StoreId = Bytes<16, 16>;  // also in the store file's name
using SequenceNumber = Field<32, std::uint64_t>;
using Flags = Field<40, std::uint64_t>;       // 0x40 on Windows Vista and 7
using CreationTime = Field<48, std::uint64_t>;  // FILETIME, UTC
static_assert(FitsIn<CreationTime, kSize>());
// type 3 (StoreId at the same place)
using StoreBlockListOffset = Field<8, std::uint64_t>;
using StoreHeaderOffset = Field<32, std::uint64_t>;
using StoreBlockRangeListOffset = Field<40, std::uint64_t>;
using StoreBitmapOffset = Field<48, std::uint64_t>;
using StoreFileReference = Field<56, std::uint64_t>;  // the store file's MFT reference
using AllocatedSize = Field<64, std::uint64_t>;
using StorePreviousBitmapOffset = Field<72, std::uint64_t>;  // 0: none
static_assert(FitsIn<StorePreviousBitmapOffset, kSize>());
}  // namespace catalog_entry

// The store information behind the store header's block header; two
// counted UTF-16 machine names follow it.
namespace store_information {
inline constexpr std::size_t kFixedSize = 64;
using Unknown = Bytes<0, 16>;
using ShadowCopyId = Bytes<16, 16>;
using ShadowCopySetId = Bytes<32, 16>;
using Type = Field<48, std::uint32_t>;
using Provider = Field<52, std::uint32_t>;
using AttributeFlags = Field<56, std::uint32_t>;
static_assert(FitsIn<AttributeFlags, kFixedSize>());
}  // namespace store_information

// A store block list's descriptors: 32 bytes each, behind its header.
namespace block_descriptor {
inline constexpr std::size_t kSize = 32;
using OriginalOffset = Field<0, std::uint64_t>;
using RelativeStoreOffset = Field<8, std::uint64_t>;
using StoreOffset = Field<16, std::uint64_t>;
using Flags = Field<24, std::uint32_t>;
using AllocationBitmap = Field<28, std::uint32_t>;
static_assert(FitsIn<AllocationBitmap, kSize>());
}  // namespace block_descriptor

// A store block range list's entries: 24 bytes each, behind its header.
namespace block_range {
inline constexpr std::size_t kSize = 24;
using StoreOffset = Field<0, std::uint64_t>;
using RelativeOffset = Field<8, std::uint64_t>;
using Size = Field<16, std::uint64_t>;
static_assert(FitsIn<Size, kSize>());
}  // namespace block_range

static_assert(block_header::kSize + 2 * catalog_entry::kSize <= kBlockBytes);

}  // namespace zarnix::testing::vss
