#include "platform/ntctl/RecordClaims.h"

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

bool ClaimEveryRecord(ntfs_volume* vol, ClusterOwners& owners) {
  owners.Clear();
  const std::int64_t records = vol->mft_na->initialized_size >> vol->mft_record_size_bits;
  std::vector<std::uint8_t> inUse(static_cast<std::size_t>((records + 7) / 8));
  if (ntfs_attr_pread(vol->mftbmp_na, 0, static_cast<s64>(inUse.size()), inUse.data()) !=
      static_cast<s64>(inUse.size())) {
    return false;
  }
  for (std::int64_t r = 0; r < records; ++r) {
    if (((inUse[static_cast<std::size_t>(r >> 3)] >> (r & 7)) & 1) != 0) {
      ClaimRecordRuns(vol, static_cast<std::uint64_t>(r), owners);
    }
  }
  return true;
}

}  // namespace zarnix::platform::ntctl
