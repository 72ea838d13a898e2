// The FAT mover's group of moves sharing barriers: moves claimed and
// copied wait with their sources still allocated; the group's entries are
// then switched between one pair of barriers (folders first, outer before
// inner, stopping at a failure) and their sources freed, or, when another
// program wrote meanwhile, the group is dropped and its claims given back
// against the FAT as it is on disk.
#include "fat/FatMover.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "engine/MoveFile.h"
#include "engine/IndexCast.h"
#include "fat/FatReader.h"

namespace zarnix::fat {

using engine::FileEntry;
using engine::RunList;

namespace {

using engine::AsIndex;

}  // namespace

bool FatMover::IsWaitingSource(std::int32_t cluster) const {
  return cluster >= 0 && static_cast<std::size_t>(cluster) < waitingSource_.size() && waitingSource_[AsIndex(cluster)];
}

void FatMover::MarkWaitingSource(const RunList& runs, bool waiting) {
  if (waitingSource_.size() < static_cast<std::size_t>(s_.LastCluster) + 1) {
    waitingSource_.resize(static_cast<std::size_t>(s_.LastCluster) + 1, false);
  }
  for (std::size_t r = 0; r < runs.Count(); ++r) {
    for (std::int64_t c = runs.Starts[r]; c < static_cast<std::int64_t>(runs.Starts[r]) + runs.Lengths[r]; ++c) {
      if (c >= 0 && static_cast<std::size_t>(c) < waitingSource_.size()) waitingSource_[AsIndex(c)] = waiting;
    }
  }
}

bool FatMover::TouchesPending(std::int32_t file, std::int32_t target, std::int32_t clusters) const {
  for (const PendingMove& m : pending_) {
    if (m.File == file) return true;
  }
  for (std::int64_t c = target; c < static_cast<std::int64_t>(target) + clusters; ++c) {
    if (IsWaitingSource(static_cast<std::int32_t>(c))) return true;
  }
  return false;
}

void FatMover::DropPending(const RunList& extra) {
  // Only claims that went out can be on disk to give back; one still held
  // goes with the copy of the table dropped below.
  std::vector<std::pair<std::int32_t, std::int32_t>> targets;  // (start, clusters)
  for (const PendingMove& m : pending_) {
    if (m.Claim == ClaimState::OnDisk) targets.emplace_back(m.Target, m.Clusters);
    MarkWaitingSource(m.Source, false);
    s_.FileTable[AsIndex(m.File)].FirstCluster = m.OldFirst;  // it never left its source
  }
  if (inflightClaim_ == ClaimState::OnDisk) {
    for (std::size_t r = 0; r < extra.Count(); ++r) targets.emplace_back(extra.Starts[r], extra.Lengths[r]);
  }
  pending_.clear();
  pendingBytes_ = 0;
  // Without the write lock another program may be writing the FAT right
  // now: the claims stay (lost clusters a checker reclaims).
  if (lock_ && !lock_->HeldLocked()) return;
  // Our FAT copy lacks whatever another program wrote: read the table as
  // it is now and give back only entries that still hold our own claim.
  if (!ReloadFat()) return;
  if (targets.empty()) {
    BuildFreeSegmentsFromFat(s_);
    return;
  }
  const std::uint32_t w = FatWidth();
  const std::uint32_t endMark = w == 12 ? 0xFFFu : (w == 16 ? 0xFFFFu : 0x0FFFFFFFu);
  const std::uint64_t perSector = w == 12 ? 0 : static_cast<std::uint64_t>(s_.BytesPerSector) / (w / 8);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sectors;
  for (const auto& [start, clusters] : targets) {
    for (std::int64_t c = start; c < static_cast<std::int64_t>(start) + clusters; ++c) {
      if (c < 2 || c > s_.LastCluster) continue;
      const bool last = c == static_cast<std::int64_t>(start) + clusters - 1;
      const std::uint32_t ours = last ? endMark : static_cast<std::uint32_t>(c + 1);
      if (DiskEntry(fatBytes_, static_cast<std::int32_t>(c)) != ours) continue;
      ClearRun(static_cast<std::int32_t>(c), 1);
      StoreEntry(static_cast<std::int32_t>(c));
      if (w != 12) sectors.emplace_back(static_cast<std::uint32_t>(static_cast<std::uint64_t>(c) / perSector), 1u);
    }
  }
  if (w == 12) {
    sectors.assign(1, {0u, static_cast<std::uint32_t>(s_.FatSectors)});
  } else {
    std::sort(sectors.begin(), sectors.end());
    sectors.erase(std::unique(sectors.begin(), sectors.end()), sectors.end());
  }
  if (!sectors.empty() && WriteFatSectorRanges(sectors)) Durable();
  BuildFreeSegmentsFromFat(s_);
}

bool FatMover::CommitPending() {
  if (pending_.empty()) return true;
  if (ForeignWrites() != foreignWritesAtGroupStart_ || ForeignWrites() != fatLoadedAt_) {
    // Another program may have changed a file whose copy waits, or wrote
    // before the group began while our table was not read again since: then
    // the group's claims sit only in that stale copy, which the barrier
    // would replace by the disk's table, and the switches would point at
    // clusters nobody claimed. Nothing of the group is switched, and the
    // pass starts over.
    DropPending({});
    s_.DriveWritten = true;
    s_.Errors.CancelRequested = true;
    return false;
  }
  if (lock_ && !lock_->HeldLocked() && !lock_->state.ExclusiveOrNoLock) {
    // No write may go out without the lock: the sources stay theirs, the
    // claimed targets become lost clusters at worst.
    DropPending({});
    return false;
  }
  std::vector<PendingMove> group;
  group.swap(pending_);
  pendingBytes_ = 0;
  for (const PendingMove& m : group) MarkWaitingSource(m.Source, false);
  // Switches go folders first, each before the folders inside it, and stop
  // at the first failure: an entry switched in a waiting folder's copy
  // then counts only when that folder's own switch went out before it.
  std::stable_sort(group.begin(), group.end(), [this](const PendingMove& a, const PendingMove& b) {
    if (a.Folder != b.Folder) return a.Folder;
    return a.Folder && FolderDepth(a.File) < FolderDepth(b.File);
  });
  // Claims and copies of the whole group are durable before any entry
  // points at them.
  if (!Durable()) return false;
  std::vector<std::uint8_t> entries(AsIndex(s_.BytesPerSector));
  std::vector<bool> switched(group.size(), false);
  std::vector<bool> sourceHeld(group.size(), false);  // a subfolder's ".." may still name it
  std::vector<std::uint32_t> entrySectors(group.size(), 0);
  std::vector<std::vector<std::uint32_t>> dotDotSectors(group.size());
  // The switches are held and go out together below, each sector once, in
  // sector order: entries sharing a sector see each other's switch there.
  holdingDir_ = true;
  bool ok = true;
  for (std::size_t k = 0; k < group.size() && ok; ++k) {
    const PendingMove& m = group[k];
    const FileEntry& f = s_.FileTable[AsIndex(m.File)];
    ok = LocateEntry(m.File, entrySectors[k]) && ReadDirSector(entrySectors[k], entries) &&
         StageEntryCluster(m.OldFirst, m.Target, entries, f.DirEntryIndex, entrySectors[k]);
    switched[k] = ok;
    // The subfolders' ".." share the switch's barrier: until it passes the
    // source is still allocated, so a ".." that reached the disk before or
    // after the switch points at one of the folder's two intact copies,
    // never at freed or foreign clusters. ("." was set in the copy.)
    if (ok && m.Folder) {
      ok = StageChildDotDots(m.File, m.Target, &dotDotSectors[k]);
      sourceHeld[k] = !ok;
    }
  }
  holdingDir_ = false;
  const std::uint64_t writtenBelow = WriteOutHeldDir();
  if (writtenBelow != kAllWritten) {
    engine::ReportStructureError(s_, "Invalid fixup", "FUS");
    ok = false;
  }
  // A switch counts when its sector went out and, for an entry inside a
  // waiting folder's copy, when that folder's own switch counts: otherwise
  // the folder on disk still names the source that holds the old entry.
  // The folders come first, outer before inner, so a parent is decided
  // before its children.
  std::map<std::int32_t, std::size_t> folderMoves;  // folder's file -> index in group
  for (std::size_t k = 0; k < group.size(); ++k) {
    if (group[k].Folder) folderMoves.emplace(group[k].File, k);
  }
  for (std::size_t k = 0; k < group.size(); ++k) {
    if (!switched[k]) continue;
    bool counts = entrySectors[k] < writtenBelow;
    const std::int32_t parentFolder = engine::ParentFolderOf(s_.FileTable[AsIndex(group[k].File)].Flags);
    if (counts && parentFolder > 0 && parentFolder <= s_.FolderTableCount) {
      const auto parent = folderMoves.find(s_.FolderTable[AsIndex(parentFolder)].FileIndex);
      if (parent != folderMoves.end() && parent->second != k) counts = switched[parent->second];
    }
    switched[k] = counts;
    for (const std::uint32_t sector : dotDotSectors[k]) {
      if (sector >= writtenBelow) sourceHeld[k] = true;
    }
  }
  // The switches are durable before any source is freed.
  if (!Durable()) {
    engine::ReportStructureError(s_, "Invalid fixup", "FUS");
    return false;
  }
  RunList sources;
  RunList unowned;
  for (std::size_t k = 0; k < group.size(); ++k) {
    const RunList& from = switched[k] && !sourceHeld[k] ? group[k].Source : RunList{};
    for (std::size_t r = 0; r < from.Count(); ++r) sources.Add(from.Starts[r], from.Lengths[r]);
    if (!switched[k]) unowned.Add(group[k].Target, group[k].Clusters);
  }
  // A target whose switch failed belongs to nobody (its entry still names
  // the source); unless the drive itself failed it is given back too.
  if (!s_.Errors.DriveFault) {
    for (std::size_t r = 0; r < unowned.Count(); ++r) sources.Add(unowned.Starts[r], unowned.Lengths[r]);
  }
  for (std::size_t k = 0; k < group.size(); ++k) {
    if (!switched[k]) s_.FileTable[AsIndex(group[k].File)].FirstCluster = group[k].OldFirst;
  }
  if (sources.Count() > 0 && !FreeChain(sources)) return false;
  return ok;
}

}  // namespace zarnix::fat
