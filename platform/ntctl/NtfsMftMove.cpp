// A move of $MFT's own data, which waits in no group: every record is read
// and written through the MFT's runlist, so the copy, the switch of record
// 0 (and its mirror copy) and the freeing of the source all happen, each
// behind its own barrier, before the move returns.
#include <cstdlib>
#include <limits>

#include "platform/ntctl/LibNtfs.h"
#include "platform/ntctl/NtfsRecordView.h"
#include "platform/ntctl/NtfsVolumeControl.h"
#include "platform/ntctl/RunSplice.h"

namespace zarnix::platform::ntctl {

namespace {

// The records that stay where the boot sector and $MFTMirr say they are.
constexpr std::int64_t kFixedMftRecords = 16;

// Whether record 0's $DATA can hold the mapping pairs of `rl` without
// leaving the record: libntfs-3g would otherwise move attributes out of
// it, which $MFT's own base record must never need.
bool MftPairsFitInPlace(ntfs_volume* vol, const runlist_element* rl) {
  const int need = ntfs_get_size_for_mapping_pairs(vol, rl, 0, std::numeric_limits<int>::max());
  if (need < 0) return false;
  ntfs_attr_search_ctx* ctx = ntfs_attr_get_search_ctx(vol->mft_ni, nullptr);
  if (ctx == nullptr) return false;
  bool fits = false;
  if (ntfs_attr_lookup(AT_DATA, AT_UNNAMED, 0, CASE_SENSITIVE, 0, nullptr, 0, ctx) == 0 &&
      ctx->attr->non_resident && sle64_to_cpu(ctx->attr->lowest_vcn) == 0) {
    const std::int64_t room = static_cast<std::int64_t>(le32_to_cpu(ctx->attr->length)) -
                              le16_to_cpu(ctx->attr->mapping_pairs_offset) +
                              static_cast<std::int64_t>(le32_to_cpu(ctx->mrec->bytes_allocated)) -
                              le32_to_cpu(ctx->mrec->bytes_in_use);
    fits = ((static_cast<std::int64_t>(need) + 7) & ~std::int64_t{7}) <= room;
  }
  ntfs_attr_put_search_ctx(ctx);
  return fits;
}

}  // namespace

NtStatus NtfsVolumeControl::MoveMftLocked(std::int64_t vcn, std::int64_t lcn, std::int64_t count) {
  // Every record is read and written through vol_->mft_na, so its runlist
  // is the one switched, and nothing else may write a record between the
  // copy and the switch: waiting moves are finished first and this move
  // waits for nobody.
  if (NtStatus st = CommitPending(); st != kOk) return st;
  ntfs_inode* mft = vol_->mft_ni;
  ntfs_attr* na = vol_->mft_na;
  if (mft == nullptr || na == nullptr || !libntfs::AttrNonResident(na)) return kErrAccessDenied;
  // An $MFT spread over extension records would need them rewritten too.
  if (mft->attr_list != nullptr || mft->nr_extents != 0) return kErrAccessDenied;
  const std::uint16_t dataFlags = le16_to_cpu(na->data_flags);
  if ((dataFlags & (le16_to_cpu(ATTR_COMPRESSION_MASK) | le16_to_cpu(ATTR_IS_SPARSE))) != 0) return kErrFileCorrupt;
  const std::uint32_t cs = vol_->cluster_size;
  const std::int64_t fixedClusters =
      (kFixedMftRecords * vol_->mft_record_size + static_cast<std::int64_t>(cs) - 1) / cs;
  if (vcn < fixedClusters) return kErrAccessDenied;
  if (ntfs_attr_map_whole_runlist(na) != 0) return kErrFileCorrupt;
  const std::vector<VcnRun> runs = RunsOf(na);
  auto pieces = SourcePieces(runs, vcn, count);
  if (!pieces) return kErrInvalidParameter;
  for (const VcnRun& p : *pieces) {
    if (p.Lcn + p.Length > vol_->nr_clusters) return kErrFileCorrupt;
  }
  runlist_element* newRl = ToRunlist(SpliceRuns(runs, vcn, count, lcn));
  if (newRl == nullptr) return kErrNotEnoughMemory;
  if (!MftPairsFitInPlace(vol_, newRl)) {
    std::free(newRl);
    return kErrAccessDenied;
  }

  // 1.-2. Target free on disk, then claimed.
  NtStatus st = TargetIsFree(lcn, count);
  if (st == kOk) st = CheckOwners(FILE_MFT, *pieces, lcn, count);
  if (st == kOk && ntfs_bitmap_set_run(vol_->lcnbmp_na, lcn, count) != 0) st = IoFailure();
  if (st != kOk) {
    std::free(newRl);
    return st;
  }
  vol_->free_clusters -= count;
  // 3.-4. The copy, durable before record 0 points at it.
  if (!CopyPieces(*pieces, lcn) || ntfs_device_sync(vol_->dev) != 0) {
    std::free(newRl);
    Unclaim(lcn, count);
    ntfs_device_sync(vol_->dev);
    return IoFailure();
  }
  // 5. The switch: record 0's mapping pairs and, through the same record
  // write, its copy in $MFTMirr. From here on every record read follows
  // the new runlist.
  runlist_element* oldRl = na->rl;
  na->rl = newRl;
  if (ntfs_attr_update_mapping_pairs(na, 0) != 0 || ntfs_inode_sync(mft) != 0) {
    // Record 0 may point either way now; both places stay claimed, and
    // the old runlist, whose clusters still hold every record, is put back.
    std::free(na->rl);
    na->rl = oldRl;
    ntfs_attr_update_mapping_pairs(na, 0);
    ntfs_inode_sync(mft);
    ntfs_device_sync(vol_->dev);
    return IoFailure();
  }
  std::free(oldRl);
  // 6. The new mapping durable before the source can be reused.
  if (ntfs_device_sync(vol_->dev) != 0) return IoFailure();
  // 7. The source is free; a crash before the next barrier leaves it
  // marked in use, nothing worse.
  OwnerMoved(FILE_MFT, *pieces, lcn, count);
  for (const VcnRun& p : *pieces) {
    if (ntfs_bitmap_clear_run(vol_->lcnbmp_na, p.Lcn, p.Length) != 0) return IoFailure();
    vol_->free_clusters += p.Length;
  }
  return kOk;
}

}  // namespace zarnix::platform::ntctl
