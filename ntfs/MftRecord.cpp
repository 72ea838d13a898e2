/*
 * Decodes one MFT file record's bytes into a ParsedRecord. ParseFileRecord checks the header, then
 * walks the attributes by their stated lengths and hands each slice to ParseAttribute, which fills
 * an AttributeView whose Value and MappingPairs spans point into the caller's buffer.
 * ParseFileName and ParseAttributeList decode the values of single attributes in the same
 * bounds-checked way. Names are kept as raw UTF-16 units via ReadName.
 */
#include "ntfs/MftRecord.h"

#include "platform/text/Utf16.h"
#include "platform/ondisk/NtfsRecordLayout.h"

namespace zarnix::ntfs {

namespace nt = ondisk::ntfs;
namespace rec = ondisk::ntfs::record;
namespace at = ondisk::ntfs::attr;

// Compares unit by unit with no case folding, so "$I30" and "$i30" differ.
bool AttributeView::NameIs(std::u16string_view name) const {
  if (name.size() != Name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (Name[i] != static_cast<std::uint16_t>(name[i])) return false;
  }
  return true;
}

namespace {

std::vector<std::uint16_t> ReadName(std::span<const std::uint8_t> bytes, std::size_t count) {
  std::vector<std::uint16_t> name(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Each unit is two little-endian bytes; the caller has already checked that 2 * count bytes
    // are there.
    name[i] = static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  return name;
}

bool ParseAttribute(std::span<const std::uint8_t> a, std::uint32_t offset, AttributeView& v) {
  v.Offset = offset;
  v.Type = at::Type::Get(a);
  // The caller passes exactly this attribute's bytes, so the span's size is its length.
  v.Length = static_cast<std::uint32_t>(a.size());
  v.NonResident = at::NonResident::Get(a) != 0;
  v.Flags = at::Flags::Get(a);
  const std::size_t nameLength = at::NameLength::Get(a);
  const std::size_t nameOffset = at::NameOffset::Get(a);
  if (nameLength > 0) {
    if (nameOffset + 2 * nameLength > a.size()) return false;
    v.Name = ReadName(a.subspan(nameOffset, 2 * nameLength), nameLength);
  }
  if (!v.NonResident) {
    if (a.size() < at::resident::kSize) return false;
    const std::size_t valueOffset = at::resident::ValueOffset::Get(a);
    const std::size_t valueLength = at::resident::ValueLength::Get(a);
    // Written as a subtraction so that a huge valueLength cannot overflow offset plus length.
    if (valueOffset > a.size() || valueLength > a.size() - valueOffset) return false;
    v.Value = a.subspan(valueOffset, valueLength);
    return true;
  }
  if (a.size() < at::nonresident::kSize) return false;
  v.LowestVcn = at::nonresident::LowestVcn::Get(a);
  v.HighestVcn = at::nonresident::HighestVcn::Get(a);
  v.AllocatedSize = at::nonresident::AllocatedSize::Get(a);
  v.DataSize = at::nonresident::DataSize::Get(a);
  v.InitializedSize = at::nonresident::InitializedSize::Get(a);
  const std::size_t pairsOffset = at::nonresident::MappingPairsOffset::Get(a);
  // The run list must start after the fixed non-resident header and inside the attribute.
  if (pairsOffset < at::nonresident::kSize || pairsOffset > a.size() || v.LowestVcn < 0 ||
      v.DataSize < 0 || v.AllocatedSize < 0) {
    return false;
  }
  // The run list takes every byte up to the attribute's end; where its terminator lies is left to
  // the run decoder.
  v.MappingPairs = a.subspan(pairsOffset);
  return true;
}

}  // namespace

ParsedRecord ParseFileRecord(std::span<const std::uint8_t> record) {
  ParsedRecord out;
  // Status keeps its default, kTooShort.
  if (record.size() < rec::kHeaderSize) return out;
  if (rec::Signature::GetString(record) != std::string(rec::kSignature, 4)) {
    out.Status = RecordStatus::kBadSignature;
    return out;
  }
  out.Flags = rec::Flags::Get(record);
  out.SequenceNumber = rec::SequenceNumber::Get(record);
  out.BaseRecord = nt::RecordOfReference(rec::BaseRecord::Get(record));
  const std::size_t inUse = rec::BytesInUse::Get(record);
  std::size_t offset = rec::FirstAttributeOffset::Get(record);
  // The first attribute must lie past the update sequence count and before the bytes in use end.
  if (inUse > record.size() || offset < rec::UsaCount::end || offset >= inUse) {
    out.Status = RecordStatus::kBadHeader;
    return out;
  }
  // Each attribute takes at least 16 bytes, so the walk ends within the record.
  while (offset + 4 <= inUse) {
    const std::uint32_t type = ondisk::LoadLe<std::uint32_t>(record.data() + offset);
    if (type == nt::type::kEnd) break;
    // The type alone was readable; the length field needs the full common header first.
    if (offset + at::kCommonSize > inUse) {
      out.Status = RecordStatus::kBadAttribute;
      return out;
    }
    const std::size_t length = ondisk::LoadLe<std::uint32_t>(record.data() + offset + 4);
    // A length of at least kCommonSize means each pass moves forward. For example, with inUse 400
    // and offset 380, a length of 24 exceeds the 20 bytes left and fails.
    if (length < at::kCommonSize || length > inUse - offset) {
      out.Status = RecordStatus::kBadAttribute;
      return out;
    }
    AttributeView v;
    if (!ParseAttribute(record.subspan(offset, length), static_cast<std::uint32_t>(offset), v)) {
      out.Status = RecordStatus::kBadAttribute;
      return out;
    }
    out.Attributes.push_back(std::move(v));
    offset += length;
  }
  out.Status = RecordStatus::kOk;
  return out;
}

bool ParseFileName(std::span<const std::uint8_t> value, FileNameView& out) {
  namespace fn = ondisk::ntfs::filename;
  if (value.size() < fn::kFixedSize) return false;
  const std::size_t count = fn::NameLength::Get(value);
  // count is in UTF-16 units, so the name takes 2 * count bytes from kNameOffset.
  if (fn::kNameOffset + 2 * count > value.size()) return false;
  out.ParentRecord = nt::RecordOfReference(fn::ParentReference::Get(value));
  out.NameType = fn::NameType::Get(value);
  out.Name = platform::Utf16LeBytesToUtf8(value.subspan(fn::kNameOffset, 2 * count));
  return true;
}

bool ParseAttributeList(std::span<const std::uint8_t> list, std::vector<AttributeListEntry>& out) {
  namespace le = ondisk::ntfs::listentry;
  std::size_t pos = 0;
  // Entries are appended to out, so entries parsed before a malformed one stay there.
  while (pos < list.size()) {
    const auto rest = list.subspan(pos);
    // A tail shorter than an entry's fixed part ends the walk.
    if (rest.size() < le::kFixedSize) return rest.empty();
    const std::size_t length = le::Length::Get(rest);
    // A length below the fixed size would stall the walk; one past the rest would read beyond the
    // list.
    if (length < le::kFixedSize || length > rest.size()) return false;
    const auto e = rest.first(length);
    AttributeListEntry entry;
    entry.Type = le::Type::Get(e);
    const std::size_t nameLength = le::NameLength::Get(e);
    const std::size_t nameOffset = le::NameOffset::Get(e);
    if (nameLength > 0) {
      if (nameOffset + 2 * nameLength > e.size()) return false;
      entry.Name = ReadName(e.subspan(nameOffset, 2 * nameLength), nameLength);
    }
    entry.LowestVcn = le::LowestVcn::Get(e);
    entry.SegmentRecord = nt::RecordOfReference(le::SegmentReference::Get(e));
    out.push_back(std::move(entry));
    pos += length;
  }
  return true;
}

}  // namespace zarnix::ntfs
