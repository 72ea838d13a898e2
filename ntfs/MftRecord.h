// Parsing of one MFT file record (update sequence already applied): the
// header and a bounds-checked walk over its attributes. Views point into
// the caller's buffer, which must outlive them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zarnix::ntfs {

enum class RecordStatus {
  kOk,
  kTooShort,      // smaller than a record header
  kBadSignature,  // not "FILE"
  kBadHeader,     // first-attribute offset or bytes in use out of bounds
  kBadAttribute,  // an attribute header, name, value or run list out of bounds
};

struct AttributeView {
  std::uint32_t Type = 0;
  std::uint32_t Offset = 0;  // within the record
  std::uint32_t Length = 0;
  bool NonResident = false;
  std::uint16_t Flags = 0;
  std::vector<std::uint16_t> Name;  // UTF-16 units; empty = unnamed
  // Resident attributes.
  std::span<const std::uint8_t> Value;
  // Non-resident attributes.
  std::int64_t LowestVcn = 0;
  std::int64_t HighestVcn = 0;
  std::int64_t AllocatedSize = 0;
  std::int64_t DataSize = 0;
  std::int64_t InitializedSize = 0;
  std::span<const std::uint8_t> MappingPairs;  // to the attribute's end

  bool NameIs(std::u16string_view name) const;
};

struct ParsedRecord {
  RecordStatus Status = RecordStatus::kTooShort;
  std::uint16_t Flags = 0;           // in use, directory
  std::uint16_t SequenceNumber = 0;
  std::uint64_t BaseRecord = 0;      // 0 for a base record; else the base's record number
  std::vector<AttributeView> Attributes;
};

ParsedRecord ParseFileRecord(std::span<const std::uint8_t> record);

struct FileNameView {
  std::uint64_t ParentRecord = 0;
  std::uint8_t NameType = 0;  // 0 POSIX, 1 Win32, 2 DOS, 3 Win32 and DOS
  std::string Name;           // UTF-8
};
// false when the value is too short for its name.
bool ParseFileName(std::span<const std::uint8_t> value, FileNameView& out);

struct AttributeListEntry {
  std::uint32_t Type = 0;
  std::vector<std::uint16_t> Name;
  std::int64_t LowestVcn = 0;
  std::uint64_t SegmentRecord = 0;  // record that holds the attribute
};
// Entries up to the first malformed one (false when one was malformed).
bool ParseAttributeList(std::span<const std::uint8_t> list, std::vector<AttributeListEntry>& out);

}  // namespace zarnix::ntfs
