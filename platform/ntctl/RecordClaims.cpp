#include "platform/ntctl/RecordClaims.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/ntctl/LibNtfs.h"
#include "platform/ntctl/LibNtfsHandles.h"

namespace zarnix::platform::ntctl {

namespace {

void ClaimAttribute(ntfs_volume* vol, ATTR_RECORD* a, std::uint64_t record, ClusterOwners& owners) {
  if (!a->non_resident) return;
  runlist_element* rl = ntfs_mapping_pairs_decompress(vol, a, nullptr);
  if (rl == nullptr) return;
  for (const runlist_element* r = rl; r->length > 0; ++r) {
    if (r->lcn >= 0) owners.Add(record, r->lcn, r->length);
  }
  std::free(rl);
}

}  // namespace

void ClaimRecordRuns(ntfs_volume* vol, std::uint64_t record, ClusterOwners& owners) {
  owners.Forget(record);
  InodePtr opened;
  ntfs_inode* ni = vol->mft_ni;
  if (record != FILE_MFT) {
    opened.reset(ntfs_inode_open(vol, record));
    ni = opened.get();
  }
  if (ni == nullptr || ni->mrec->base_mft_record != 0) return;
  ntfs_attr_search_ctx* ctx = ntfs_attr_get_search_ctx(ni, nullptr);
  if (ctx == nullptr) return;
  // With an attribute list the walk goes through it into the extension
  // records, but does not return the list itself.
  if (ntfs_attr_lookup(AT_ATTRIBUTE_LIST, AT_UNNAMED, 0, CASE_SENSITIVE, 0, nullptr, 0, ctx) == 0) {
    ClaimAttribute(vol, ctx->attr, record, owners);
  }
  ntfs_attr_reinit_search_ctx(ctx);
  while (ntfs_attrs_walk(ctx) == 0) {
    if (ctx->attr->type == AT_ATTRIBUTE_LIST) continue;
    ClaimAttribute(vol, ctx->attr, record, owners);
  }
  ntfs_attr_put_search_ctx(ctx);
}

namespace {


enum class PlainClaims { kDone, kNotInUse, kAskLibrary };

// The claims of one record read raw, in the common case of a base record
// that holds all its attributes: a walk of its attributes without opening
// an inode. Anything else (an attribute list, an extension record, a
// record that does not check out) is left to the library's own walk, so
// that the result is the one ClaimRecordRuns gives.
PlainClaims ClaimPlainRecord(ntfs_volume* vol, std::uint64_t record, MFT_RECORD* m,
                             std::vector<ClusterOwners::Claim>& out) {
  if (ntfs_mft_record_check(vol, record, m) != 0) return PlainClaims::kAskLibrary;
  if ((le16_to_cpu(m->flags) & le16_to_cpu(MFT_RECORD_IN_USE)) == 0) return PlainClaims::kNotInUse;
  if (m->base_mft_record != 0) return PlainClaims::kAskLibrary;
  const std::uint32_t used = std::min(le32_to_cpu(m->bytes_in_use), vol->mft_record_size);
  const std::size_t mark = out.size();
  bool standardInformation = false;
  auto* bytes = reinterpret_cast<std::uint8_t*>(m);
  // Each attribute takes at least its 16-byte header, which bounds the walk.
  for (std::uint32_t at = le16_to_cpu(m->attrs_offset); at + 8 <= used;) {
    auto* a = reinterpret_cast<ATTR_RECORD*>(bytes + at);
    if (a->type == AT_END) {
      if (!standardInformation) break;
      return PlainClaims::kDone;
    }
    const std::uint32_t length = le32_to_cpu(a->length);
    if (length < 16 || length > used - at || a->type == AT_ATTRIBUTE_LIST) break;
    if (a->type == AT_STANDARD_INFORMATION) standardInformation = true;
    if (a->non_resident) {
      if (length < 64 || le16_to_cpu(a->mapping_pairs_offset) >= length) break;
      runlist_element* rl = ntfs_mapping_pairs_decompress(vol, a, nullptr);
      if (rl != nullptr) {
        for (const runlist_element* r = rl; r->length > 0; ++r) {
          if (r->lcn >= 0) out.push_back({r->lcn, r->length, record});
        }
        std::free(rl);
      }
    }
    at += length;
  }
  out.resize(mark);
  return PlainClaims::kAskLibrary;
}

}  // namespace

bool ClaimEveryRecord(ntfs_volume* vol, ClusterOwners& owners) {
  owners.Clear();
  const std::int64_t records = vol->mft_na->initialized_size >> vol->mft_record_size_bits;
  std::vector<std::uint8_t> inUse(static_cast<std::size_t>((records + 7) / 8));
  if (ntfs_attr_pread(vol->mftbmp_na, 0, static_cast<s64>(inUse.size()), inUse.data()) !=
      static_cast<s64>(inUse.size())) {
    return false;
  }
  auto used = [&](std::int64_t r) { return ((inUse[static_cast<std::size_t>(r >> 3)] >> (r & 7)) & 1) != 0; };
  // Records are read many at a time and their claims gathered, then put in
  // place at once; the few the library must walk follow afterwards.
  const std::int64_t recordsPerRead = std::max<std::int64_t>(1, kClaimReadBytes / vol->mft_record_size);
  std::vector<std::uint8_t> batch(static_cast<std::size_t>(recordsPerRead) * vol->mft_record_size);
  std::vector<ClusterOwners::Claim> claims;
  std::vector<std::uint64_t> byLibrary;
  for (std::int64_t first = 0; first < records; first += recordsPerRead) {
    const std::int64_t count = std::min(recordsPerRead, records - first);
    bool any = false;
    for (std::int64_t r = first; r < first + count && !any; ++r) any = used(r);
    if (!any) continue;
    const bool read = ntfs_mft_records_read(vol, static_cast<MFT_REF>(first), count,
                                            reinterpret_cast<MFT_RECORD*>(batch.data())) == 0;
    for (std::int64_t r = first; r < first + count; ++r) {
      if (!used(r)) continue;
      auto* m = reinterpret_cast<MFT_RECORD*>(batch.data() + static_cast<std::size_t>(r - first) * vol->mft_record_size);
      // $MFT's own record is the one the library keeps open.
      if (!read || r == FILE_MFT || ClaimPlainRecord(vol, static_cast<std::uint64_t>(r), m, claims) == PlainClaims::kAskLibrary) {
        byLibrary.push_back(static_cast<std::uint64_t>(r));
      }
    }
  }
  owners.AddAll(std::move(claims));
  for (const std::uint64_t r : byLibrary) ClaimRecordRuns(vol, r, owners);
  return true;
}

}  // namespace zarnix::platform::ntctl
