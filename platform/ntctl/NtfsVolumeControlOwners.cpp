// The cluster claims of every record, read once before the first move and
// then kept up to date by the moves and file operations of this volume.
#include <vector>

#include "platform/ntctl/ClaimsAgainstBitmap.h"
#include "platform/ntctl/DeviceReadCache.h"
#include "platform/ntctl/LibNtfs.h"
#include "platform/ntctl/NtfsVolumeControl.h"
#include "platform/ntctl/RecordClaims.h"

namespace zarnix::platform::ntctl {

// Raising kClaimReadBytes above the cache's largest read stops the build here, instead of letting
// batched MFT reads silently miss the cache.
static_assert(static_cast<std::size_t>(kClaimReadBytes) <= DeviceReadCache::kLargestCachedRead,
              "the claims walk reads the MFT through the read cache");

void NtfsVolumeControl::ClaimRunsOf(std::uint64_t record) { ClaimRecordRuns(vol_, record, owners_); }

// Builds owners_ from every in-use record only once. A failed build leaves ownersBuilt_ false, so
// the next call tries again.
bool NtfsVolumeControl::EnsureOwners() {
  if (ownersBuilt_) return true;
  if (!ClaimEveryRecord(vol_, owners_)) return false;
  ownersBuilt_ = true;
  return true;
}

// The caller gets a copy taken under the lock, so later moves never change what it holds.
NtStatus NtfsVolumeControl::ClusterClaims(ClusterOwners& out) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!EnsureOwners()) return kErrIoDevice;
  out = owners_;
  return kOk;
}

// Takes no lock of its own: LostClusters and FreeLostClusters call it with mutex_ held. Waiting
// moves are committed first, so that $Bitmap and owners_ both show them as done.
NtStatus NtfsVolumeControl::ClaimMismatches(std::vector<std::pair<ClaimMismatch, ClusterRange>>& out) {
  out.clear();
  if (!pending_.empty()) {
    if (NtStatus st = CommitPending(); st != kOk) return st;
  }
  if (!EnsureOwners()) return kErrIoDevice;
  const std::int64_t clusters = vol_->nr_clusters;
  // One bit per cluster, rounded up to whole bytes: 10 clusters need 2 bytes.
  std::vector<std::uint8_t> bits(static_cast<std::size_t>((clusters + 7) / 8));
  if (ntfs_attr_pread(vol_->lcnbmp_na, 0, static_cast<s64>(bits.size()), bits.data()) != static_cast<s64>(bits.size())) {
    return kErrIoDevice;
  }
  CompareClaimsWithBitmap(bits, clusters, owners_,
                          [&](ClaimMismatch kind, std::int64_t start, std::int64_t length, const auto&) {
                            out.push_back({kind, ClusterRange{start, length}});
                          });
  return kOk;
}

NtStatus NtfsVolumeControl::LostClusters(std::vector<ClusterRange>& out) {
  std::lock_guard<std::mutex> guard(mutex_);
  out.clear();
  std::vector<std::pair<ClaimMismatch, ClusterRange>> all;
  if (NtStatus st = ClaimMismatches(all); st != kOk) return st;
  for (const auto& [kind, range] : all) {
    if (kind == ClaimMismatch::kUsedButUnowned) out.push_back(range);
  }
  return kOk;
}

// Clears bits only when every mismatch is a used cluster that no record claims. Any other kind
// refuses the whole batch before a single bit changes.
NtStatus NtfsVolumeControl::FreeLostClusters(std::int64_t& freed) {
  std::lock_guard<std::mutex> guard(mutex_);
  freed = 0;
  if (!writable_) return kErrWriteProtect;
  std::vector<std::pair<ClaimMismatch, ClusterRange>> all;
  if (NtStatus st = ClaimMismatches(all); st != kOk) return st;
  for (const auto& mismatch : all) {
    if (mismatch.first != ClaimMismatch::kUsedButUnowned) return kErrFileCorrupt;
  }
  for (const auto& mismatch : all) {
    const ClusterRange& r = mismatch.second;
    if (ntfs_bitmap_clear_run(vol_->lcnbmp_na, r.Lcn, r.Count) != 0) return IoFailure();
    // The library's free count is kept in step with the bits just cleared.
    vol_->free_clusters += r.Count;
    freed += r.Count;
  }
  return ntfs_device_sync(vol_->dev) == 0 ? kOk : IoFailure();
}

// Before a move, checks that no other record shares the source pieces and that no record claims
// the target run.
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

// Reads the record's runs as they are now into a separate map, then asks whether any of its
// segments is claimed by a different record in owners_.
bool NtfsVolumeControl::GrewOntoOthers(std::uint64_t record) {
  // Unknown claims are no proof of damage; the moves refuse such a volume.
  if (!EnsureOwners()) return false;
  ClusterOwners mine;
  ClaimRecordRuns(vol_, record, mine);
  bool foreign = false;
  mine.ForEachSegment([&](std::int64_t start, std::int64_t end, const std::vector<std::uint64_t>&) {
    foreign = foreign || owners_.ClaimedByOther(record, start, end - start);
  });
  return foreign;
}

void NtfsVolumeControl::OwnerMoved(std::uint64_t record, const std::vector<VcnRun>& pieces, std::int64_t lcn,
                                   std::int64_t count) {
  // Without a built map there is nothing to update. The full read, when it comes, sees the moved
  // runs anyway.
  if (!ownersBuilt_) return;
  for (const VcnRun& p : pieces) owners_.Remove(record, p.Lcn, p.Length);
  owners_.Add(record, lcn, count);
}

// Rereads the record's runs, since a truncate, write or delete may have changed them in any way.
void NtfsVolumeControl::OwnerChanged(std::uint64_t record) {
  if (ownersBuilt_) ClaimRunsOf(record);
}

}  // namespace zarnix::platform::ntctl
