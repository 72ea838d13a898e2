// NTFS MFT file records and the attribute records inside them, as the
// published NTFS descriptions give them. Shared by the NT control-operation
// emulation (platform/ntctl) and the MFT parser (ntfs/), so each structure is
// declared exactly once. Every field is read through Field<>; offsets taken
// from a record are bounds-checked by the readers before use.
#pragma once

#include "platform/ondisk/LittleEndian.h"

namespace zarnix::ondisk::ntfs {

// Multi-sector transfer protection: the last two bytes of every 512-byte
// stride of a record are replaced by the update sequence number on disk.
inline constexpr std::size_t kUpdateStride = 512;

// FILE record header (the "FILE" multi-sector record of the MFT).
namespace record {
inline constexpr std::size_t kHeaderSize = 48;
using Signature = Bytes<0, 4>;
using UsaOffset = Field<4, std::uint16_t>;
using UsaCount = Field<6, std::uint16_t>;
using LogSequenceNumber = Field<8, std::uint64_t>;
using SequenceNumber = Field<16, std::uint16_t>;
using LinkCount = Field<18, std::uint16_t>;
using FirstAttributeOffset = Field<20, std::uint16_t>;
using Flags = Field<22, std::uint16_t>;
using BytesInUse = Field<24, std::uint32_t>;
using BytesAllocated = Field<28, std::uint32_t>;
using BaseRecord = Field<32, std::uint64_t>;  // file reference: low 48 bits record, high 16 sequence
using NextAttributeId = Field<40, std::uint16_t>;
using RecordNumber = Field<44, std::uint32_t>;  // NTFS 3.1 and later
inline constexpr std::uint16_t kInUse = 0x0001;
inline constexpr std::uint16_t kIsDirectory = 0x0002;
inline constexpr char kSignature[4] = {'F', 'I', 'L', 'E'};
static_assert(FitsIn<RecordNumber, kHeaderSize>());
}  // namespace record

// Attribute types.
namespace type {
inline constexpr std::uint32_t kStandardInformation = 0x10;
inline constexpr std::uint32_t kAttributeList = 0x20;
inline constexpr std::uint32_t kFileName = 0x30;
inline constexpr std::uint32_t kObjectId = 0x40;
inline constexpr std::uint32_t kSecurityDescriptor = 0x50;
inline constexpr std::uint32_t kVolumeName = 0x60;
inline constexpr std::uint32_t kVolumeInformation = 0x70;
inline constexpr std::uint32_t kData = 0x80;
inline constexpr std::uint32_t kIndexRoot = 0x90;
inline constexpr std::uint32_t kIndexAllocation = 0xA0;
inline constexpr std::uint32_t kBitmap = 0xB0;
inline constexpr std::uint32_t kReparsePoint = 0xC0;
inline constexpr std::uint32_t kEaInformation = 0xD0;
inline constexpr std::uint32_t kEa = 0xE0;
inline constexpr std::uint32_t kLoggedUtilityStream = 0x100;
inline constexpr std::uint32_t kEnd = 0xFFFFFFFF;
}  // namespace type

// Attribute record header, common part.
namespace attr {
inline constexpr std::size_t kCommonSize = 16;
using Type = Field<0, std::uint32_t>;
using Length = Field<4, std::uint32_t>;
using NonResident = Field<8, std::uint8_t>;
using NameLength = Field<9, std::uint8_t>;  // UTF-16 units
using NameOffset = Field<10, std::uint16_t>;
using Flags = Field<12, std::uint16_t>;
using Instance = Field<14, std::uint16_t>;
inline constexpr std::uint16_t kCompressionMask = 0x00FF;
inline constexpr std::uint16_t kEncrypted = 0x4000;
inline constexpr std::uint16_t kSparse = 0x8000;
static_assert(FitsIn<Instance, kCommonSize>());

// Resident attribute.
namespace resident {
inline constexpr std::size_t kSize = 24;
using ValueLength = Field<16, std::uint32_t>;
using ValueOffset = Field<20, std::uint16_t>;
using ResidentFlags = Field<22, std::uint8_t>;
static_assert(FitsIn<ResidentFlags, kSize>());
}  // namespace resident

// Non-resident attribute.
namespace nonresident {
inline constexpr std::size_t kSize = 64;            // uncompressed form
inline constexpr std::size_t kCompressedSize = 72;  // with CompressedSize
using LowestVcn = Field<16, std::int64_t>;
using HighestVcn = Field<24, std::int64_t>;
using MappingPairsOffset = Field<32, std::uint16_t>;
using CompressionUnit = Field<34, std::uint8_t>;
using AllocatedSize = Field<40, std::int64_t>;
using DataSize = Field<48, std::int64_t>;
using InitializedSize = Field<56, std::int64_t>;
using CompressedSize = Field<64, std::int64_t>;
static_assert(FitsIn<InitializedSize, kSize>());
static_assert(FitsIn<CompressedSize, kCompressedSize>());
}  // namespace nonresident
}  // namespace attr

// $FILE_NAME attribute value.
namespace filename {
inline constexpr std::size_t kFixedSize = 66;  // name follows
using ParentReference = Field<0, std::uint64_t>;
using CreationTime = Field<8, std::uint64_t>;
using ModificationTime = Field<16, std::uint64_t>;
using MftChangeTime = Field<24, std::uint64_t>;
using AccessTime = Field<32, std::uint64_t>;
using AllocatedSize = Field<40, std::int64_t>;
using DataSize = Field<48, std::int64_t>;
using FileAttributes = Field<56, std::uint32_t>;
using ReparseTag = Field<60, std::uint32_t>;
using NameLength = Field<64, std::uint8_t>;  // UTF-16 units
using NameType = Field<65, std::uint8_t>;
inline constexpr std::size_t kNameOffset = 66;
inline constexpr std::uint8_t kPosix = 0;
inline constexpr std::uint8_t kWin32 = 1;
inline constexpr std::uint8_t kDos = 2;
inline constexpr std::uint8_t kWin32AndDos = 3;
static_assert(FitsIn<NameType, kFixedSize>());
}  // namespace filename

// $ATTRIBUTE_LIST entry.
namespace listentry {
inline constexpr std::size_t kFixedSize = 26;  // name follows at NameOffset
using Type = Field<0, std::uint32_t>;
using Length = Field<4, std::uint16_t>;
using NameLength = Field<6, std::uint8_t>;
using NameOffset = Field<7, std::uint8_t>;
using LowestVcn = Field<8, std::int64_t>;
using SegmentReference = Field<16, std::uint64_t>;
using Instance = Field<24, std::uint16_t>;
static_assert(FitsIn<Instance, kFixedSize>());
}  // namespace listentry

// File references: record number in the low 48 bits, sequence number above.
constexpr std::uint64_t RecordOfReference(std::uint64_t reference) {
  return reference & 0x0000FFFFFFFFFFFFull;
}

// Well-known record numbers.
inline constexpr std::uint64_t kMftRecord = 0;
inline constexpr std::uint64_t kRootRecord = 5;
inline constexpr std::uint64_t kBitmapRecord = 6;
inline constexpr std::uint64_t kExtendRecord = 11;
inline constexpr std::uint64_t kFirstUserRecord = 24;  // records below are reserved for metafiles

}  // namespace zarnix::ondisk::ntfs
