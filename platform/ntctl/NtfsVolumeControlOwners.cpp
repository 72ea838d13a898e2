// The cluster claims of every record, read once before the first move and
// then kept up to date by the moves and file operations of this volume.
#include <cstdlib>
#include <vector>

#include "platform/ntctl/LibNtfs.h"
#include "platform/ntctl/LibNtfsHandles.h"
#include "platform/ntctl/NtfsVolumeControl.h"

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

void NtfsVolumeControl::ClaimRunsOf(std::uint64_t record) {
  owners_.Forget(record);
  InodePtr opened;
  ntfs_inode* ni = vol_->mft_ni;
  if (record != FILE_MFT) {
    opened.reset(ntfs_inode_open(vol_, record));
    ni = opened.get();
  }
  // An extension record's attributes are claimed through its base record.
  if (ni == nullptr || ni->mrec->base_mft_record != 0) return;
  ntfs_attr_search_ctx* ctx = ntfs_attr_get_search_ctx(ni, nullptr);
  if (ctx == nullptr) return;
  // With an attribute list the walk goes through it into the extension
  // records, but does not return the list itself.
  if (ntfs_attr_lookup(AT_ATTRIBUTE_LIST, AT_UNNAMED, 0, CASE_SENSITIVE, 0, nullptr, 0, ctx) == 0) {
    ClaimAttribute(vol_, ctx->attr, record, owners_);
  }
  ntfs_attr_reinit_search_ctx(ctx);
  while (ntfs_attrs_walk(ctx) == 0) {
    if (ctx->attr->type == AT_ATTRIBUTE_LIST) continue;
    ClaimAttribute(vol_, ctx->attr, record, owners_);
  }
  ntfs_attr_put_search_ctx(ctx);
}

bool NtfsVolumeControl::EnsureOwners() {
  if (ownersBuilt_) return true;
  owners_.Clear();
  const std::int64_t records = vol_->mft_na->initialized_size >> vol_->mft_record_size_bits;
  std::vector<std::uint8_t> inUse(static_cast<std::size_t>((records + 7) / 8));
  if (ntfs_attr_pread(vol_->mftbmp_na, 0, static_cast<s64>(inUse.size()), inUse.data()) !=
      static_cast<s64>(inUse.size())) {
    return false;
  }
  for (std::int64_t r = 0; r < records; ++r) {
    if (((inUse[static_cast<std::size_t>(r >> 3)] >> (r & 7)) & 1) != 0) ClaimRunsOf(static_cast<std::uint64_t>(r));
  }
  ownersBuilt_ = true;
  return true;
}

NtStatus NtfsVolumeControl::ClusterClaims(ClusterOwners& out) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!EnsureOwners()) return kErrIoDevice;
  out = owners_;
  return kOk;
}

NtStatus NtfsVolumeControl::CheckOwners(std::uint64_t record, const std::vector<VcnRun>& pieces,
                                        std::int64_t lcn, std::int64_t count) {
  if (!EnsureOwners()) return kErrIoDevice;
  // Freeing a source another record also claims would hand that record's
  // data to the next allocation.
  for (const VcnRun& p : pieces) {
    if (owners_.ClaimedByOther(record, p.Lcn, p.Length)) return kErrFileCorrupt;
  }
  // A target $Bitmap calls free may still be some record's data.
  if (owners_.Claimed(lcn, count)) return kErrFileCorrupt;
  return kOk;
}

void NtfsVolumeControl::OwnerMoved(std::uint64_t record, const std::vector<VcnRun>& pieces, std::int64_t lcn,
                                   std::int64_t count) {
  if (!ownersBuilt_) return;
  for (const VcnRun& p : pieces) owners_.Remove(record, p.Lcn, p.Length);
  owners_.Add(record, lcn, count);
}

void NtfsVolumeControl::OwnerChanged(std::uint64_t record) {
  if (ownersBuilt_) ClaimRunsOf(record);
}

}  // namespace zarnix::platform::ntctl
