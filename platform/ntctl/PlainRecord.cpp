/*
 * Reads an MFT record's attribute headers in place from an already fixed-up buffer, checking each
 * length against the record's used bytes. It returns a list only for an in-use base record that
 * carries $STANDARD_INFORMATION and has no attribute list.
 */
#include "platform/ntctl/PlainRecord.h"

#include <algorithm>

namespace zarnix::platform::ntctl {

namespace {

// The smallest attribute header sizes: resident attributes need 24 bytes, non-resident ones 64.
constexpr std::uint32_t kResidentHeader = 24;
constexpr std::uint32_t kNonResidentHeader = 64;

}  // namespace

PlainRecord ReadPlainRecord(ntfs_volume* vol, std::uint64_t record, MFT_RECORD* m, std::vector<PlainAttribute>& out) {
  out.clear();
  if (ntfs_mft_record_check(vol, record, m) != 0) return PlainRecord::kAskLibrary;
  if ((le16_to_cpu(m->flags) & le16_to_cpu(MFT_RECORD_IN_USE)) == 0) return PlainRecord::kNotInUse;
  if (m->base_mft_record != 0) return PlainRecord::kAskLibrary;
  // A bytes_in_use larger than the record is capped, so the walk stays inside the buffer.
  const std::uint32_t used = std::min(le32_to_cpu(m->bytes_in_use), vol->mft_record_size);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(m);
  bool standardInformation = false;
  // Each attribute takes at least its header, which bounds the walk.
  for (std::uint32_t at = le16_to_cpu(m->attrs_offset); at + 8 <= used;) {
    const auto* a = reinterpret_cast<const ATTR_RECORD*>(bytes + at);
    if (a->type == AT_END) return standardInformation ? PlainRecord::kWalked : PlainRecord::kAskLibrary;
    const std::uint32_t length = le32_to_cpu(a->length);
    if (length < kResidentHeader || length > used - at || a->type == AT_ATTRIBUTE_LIST) break;
    if (a->non_resident && (length < kNonResidentHeader || le16_to_cpu(a->mapping_pairs_offset) >= length)) break;
    if (a->type == AT_STANDARD_INFORMATION) standardInformation = true;
    out.push_back({a, length});
    at += length;
  }
  // Any break throws away the attributes gathered so far, so callers never see a partial list.
  out.clear();
  return PlainRecord::kAskLibrary;
}

}  // namespace zarnix::platform::ntctl
