#include "platform/ntctl/RecordClaims.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/ntctl/LibNtfs.h"
#include "platform/ntctl/LibNtfsHandles.h"
#include "platform/ntctl/PlainRecord.h"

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

// The claims of a record that holds all its attributes itself, read raw:
// false when the library must walk it (ReadPlainRecord says why).
bool ClaimPlainRecord(ntfs_volume* vol, std::uint64_t record, MFT_RECORD* m, std::vector<PlainAttribute>& attributes,
                      std::vector<ClusterOwners::Claim>& out) {
  const PlainRecord read = ReadPlainRecord(vol, record, m, attributes);
  if (read != PlainRecord::kWalked) return read == PlainRecord::kNotInUse;
  for (const PlainAttribute& p : attributes) {
    if (!p.Attr->non_resident) continue;
    runlist_element* rl = ntfs_mapping_pairs_decompress(vol, p.Attr, nullptr);
    if (rl == nullptr) continue;  // as the library's walk takes it: nothing claimed
    for (const runlist_element* r = rl; r->length > 0; ++r) {
      if (r->lcn >= 0) out.push_back({r->lcn, r->length, record});
    }
    std::free(rl);
  }
  return true;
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
  std::vector<PlainAttribute> attributes;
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
      if (!read || r == FILE_MFT || !ClaimPlainRecord(vol, static_cast<std::uint64_t>(r), m, attributes, claims)) {
        byLibrary.push_back(static_cast<std::uint64_t>(r));
      }
    }
  }
  owners.AddAll(std::move(claims));
  for (const std::uint64_t r : byLibrary) ClaimRecordRuns(vol, r, owners);
  return true;
}

}  // namespace zarnix::platform::ntctl
