// The last steps of the waiting moves, shared by the moves of one level:
// one barrier for their copies, the owner switch of each (its record's
// mapping pairs rewritten), one barrier for the switches, then their
// sources freed but for what the next levels took; then the next level's
// kept copies are written. What a failure leaves undone or claimed is
// listed for the caller.
#include <algorithm>
#include <cstdlib>
#include <map>

#include "platform/ntctl/LibNtfs.h"
#include "platform/ntctl/LibNtfsHandles.h"
#include "platform/ntctl/NtfsRecordView.h"
#include "platform/ntctl/NtfsVolumeControl.h"
#include "platform/ntctl/RunSplice.h"

namespace zarnix::platform::ntctl {

NtStatus NtfsVolumeControl::SwitchOwner(const PendingMove& m, bool& wrote) {
  wrote = false;
  InodePtr ni(ntfs_inode_open(vol_, m.Record));
  if (!ni) return kErrInvalidHandle;
  AttrPtr na = OpenStream(ni.get(), m.Folder);
  if (!na || !libntfs::AttrNonResident(na.get())) return kErrInvalidParameter;
  if (ntfs_attr_map_whole_runlist(na.get()) != 0) return kErrFileCorrupt;
  const std::vector<VcnRun> runs = RunsOf(na.get());
  // What was copied must still be what the file holds there.
  const auto pieces = SourcePieces(runs, m.Vcn, m.Count, m.Sparse);
  if (!pieces || *pieces != m.Pieces) return kErrInvalidParameter;
  runlist_element* newRl = ToRunlist(SpliceRuns(runs, m.Vcn, m.Count, m.Lcn));
  if (newRl == nullptr) return kErrNotEnoughMemory;
  runlist_element* oldRl = na->rl;
  na->rl = newRl;
  wrote = true;
  const bool nameDirtyBefore = libntfs::FileNameDirty(ni.get());
  const s64 dataSize = ni->data_size;
  const s64 allocatedSize = ni->allocated_size;
  if (ntfs_attr_update_mapping_pairs(na.get(), 0) != 0) {
    std::free(na->rl);
    na->rl = oldRl;
    ntfs_attr_update_mapping_pairs(na.get(), 0);
    ntfs_inode_sync(ni.get());
    return IoFailure();
  }
  // A move changes where the clusters lie, not the sizes (or times) that
  // the folder's index repeats for the file: its entry stays as it is,
  // which spares a walk down that index and a write of one of its blocks
  // per move.
  if (!nameDirtyBefore && ni->data_size == dataSize && ni->allocated_size == allocatedSize) {
    libntfs::ClearFileNameDirty(ni.get());
  }
  std::free(oldRl);
  na.reset();
  if (ntfs_inode_sync(ni.get()) != 0) return IoFailure();
  return kOk;
}

bool NtfsVolumeControl::RecordPointsAt(const PendingMove& m) {
  InodePtr ni(ntfs_inode_open(vol_, m.Record));
  if (!ni) return false;
  AttrPtr na = OpenStream(ni.get(), m.Folder);
  if (!na || !libntfs::AttrNonResident(na.get()) || ntfs_attr_map_whole_runlist(na.get()) != 0) return false;
  const auto now = SourcePieces(RunsOf(na.get()), m.Vcn, m.Count, m.Sparse);
  return now && !now->empty() && now->front().Lcn == m.Lcn;
}

NtStatus NtfsVolumeControl::CommitPending() {
  if (pending_.empty()) return kOk;
  std::vector<PendingMove> moves;
  moves.swap(pending_);
  pendingRecords_.clear();
  pendingSources_.clear();
  pendingClusters_ = 0;
  // What moves at higher levels took of the sources: those clusters pass
  // from one move to the next and are never freed between.
  std::map<std::int64_t, std::int64_t> taken;
  taken.swap(takenSources_);
  int levels = 0;
  for (const PendingMove& m : moves) levels = std::max(levels, m.Level + 1);
  auto givenBack = [&](const PendingMove& m) { undone_.push_back({m.Record, m.Vcn, m.Lcn, m.Claimed}); };
  auto keepClaimed = [&](const PendingMove& m) {
    leftInUse_.push_back({m.Lcn, m.Claimed});
    for (const VcnRun& p : m.Pieces) leftInUse_.push_back({p.Lcn, p.Length});
  };
  // Clears [lcn, lcn + count) in $Bitmap but for the taken clusters in it.
  auto freeUntaken = [&](std::int64_t lcn, std::int64_t count) -> bool {
    const std::int64_t end = lcn + count;
    std::int64_t at = lcn;
    auto t = taken.upper_bound(lcn);
    if (t != taken.begin()) --t;
    bool ok = true;
    auto clear = [&](std::int64_t from, std::int64_t to) {
      if (from >= to) return;
      if (ntfs_bitmap_clear_run(vol_->lcnbmp_na, from, to - from) != 0) {
        ok = false;
        leftInUse_.push_back({from, to - from});
        return;
      }
      vol_->free_clusters += to - from;
    };
    for (; t != taken.end() && t->first < end; ++t) {
      if (t->first + t->second <= at) continue;
      clear(at, t->first);
      at = std::max(at, t->first + t->second);
    }
    clear(at, end);
    return ok;
  };
  NtStatus result = kOk;
  // After a failure at one level the moves above it are given back
  // unwritten: the clusters they took may still be their owners' data.
  bool failed = false;
  for (int level = 0; level < levels; ++level) {
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < moves.size(); ++i) {
      if (moves[i].Level == level) at.push_back(i);
    }
    if (failed) {
      for (std::size_t i : at) {
        UnclaimOwn(moves[i]);
        givenBack(moves[i]);
      }
      continue;
    }
    // 4. The kept copies of this level go to clusters whose old owners'
    // switches are durable; then the copies are made durable before
    // anything points at them. When that fails nothing points at them
    // yet: every move of the level is given back.
    bool written = true;
    for (std::size_t i : at) {
      if (level > 0 && written) written = WriteKept(moves[i].Lcn, moves[i].Data);
      std::vector<std::uint8_t>().swap(moves[i].Data);
    }
    if (!written || ntfs_device_sync(vol_->dev) != 0) {
      for (std::size_t i : at) {
        UnclaimOwn(moves[i]);
        givenBack(moves[i]);
      }
      ntfs_device_sync(vol_->dev);
      if (result == kOk) result = IoFailure();
      failed = true;
      continue;
    }
    // 5. Switch the owners: rewrite the mapping pairs.
    std::vector<bool> switched(moves.size(), false);
    std::vector<bool> uncertain(moves.size(), false);
    for (std::size_t i : at) {
      bool wrote = false;
      const NtStatus st = SwitchOwner(moves[i], wrote);
      if (st == kOk) {
        switched[i] = true;
        continue;
      }
      if (result == kOk) result = st;
      failed = true;
      if (!wrote) continue;
      // A record that was written to may point either way now: the file
      // follows what it says, and both places stay claimed.
      switched[i] = RecordPointsAt(moves[i]);
      uncertain[i] = true;
    }
    // 6. Make the new mappings durable. When that fails the records say the
    // moves are done, but a crash could undo them: the sources stay claimed,
    // which at worst leaves lost clusters for a checker.
    const bool durable = ntfs_device_sync(vol_->dev) == 0;
    if (!durable) {
      result = IoFailure();
      failed = true;
    }
    // 7. Free the sources (and the targets of moves whose records were never
    // written). No barrier of its own: a crash before the next one only
    // leaves these clusters marked in use.
    for (std::size_t i : at) {
      const PendingMove& m = moves[i];
      if (!switched[i]) givenBack(m);
      if (uncertain[i] || (!durable && switched[i])) {
        keepClaimed(m);
        if (switched[i]) OwnerMoved(m.Record, m.Pieces, m.Lcn, m.Claimed);
        continue;
      }
      if (!switched[i]) {
        UnclaimOwn(m);
        continue;
      }
      OwnerMoved(m.Record, m.Pieces, m.Lcn, m.Claimed);
      for (const VcnRun& p : m.Pieces) {
        if (!freeUntaken(p.Lcn, p.Length) && result == kOk) result = IoFailure();
      }
    }
  }
  return result;
}

}  // namespace zarnix::platform::ntctl
