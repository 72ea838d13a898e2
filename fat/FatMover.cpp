#include "fat/FatMover.h"

#include <algorithm>
#include <map>

#include "engine/FreeSegments.h"
#include "engine/MoveFile.h"
#include "engine/IndexCast.h"
#include "fat/FatReader.h"
#include "platform/ondisk/FatLayout.h"

namespace zarnix::fat {

namespace od = ondisk::fat;
using engine::EngineState;
using engine::FileEntry;
using engine::RunList;

namespace {

using engine::AsIndex;

constexpr std::uint32_t kDirEntryBytes = 32;
constexpr std::uint32_t kMaxFatCopies = 4;

// "NAME    EXT" -> "NAME.EXT"
std::string ShortNameText(std::span<const std::uint8_t> entry) {
  std::string raw = od::dirent::Name::GetString(entry);
  if (raw.size() != 11) return {};
  if (static_cast<std::uint8_t>(raw[0]) == od::dirent::kKanjiE5) raw[0] = static_cast<char>(0xE5);
  auto trim = [](std::string t) {
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
  };
  const std::string base = trim(raw.substr(0, 8));
  const std::string ext = trim(raw.substr(8, 3));
  return ext.empty() ? base : base + "." + ext;
}

bool IsDotEntry(std::span<const std::uint8_t> entry, const char* name11) {
  const std::string name = od::dirent::Name::GetString(entry);
  return name == name11 && (od::dirent::Attributes::Get(entry) & od::dirent::kAttrDirectory) != 0;
}

}  // namespace

void BuildFreeSegmentsFromFat(EngineState& s) {
  engine::ClearFreeSegments(s);
  const std::int64_t last = std::min<std::int64_t>(s.LastCluster, static_cast<std::int64_t>(s.FatTable.size()) - 1);
  std::int64_t runStart = -1;
  for (std::int64_t c = 2; c <= last + 1; ++c) {
    const bool isFree = c <= last && engine::IsFreeFatValue(s.FatTable[AsIndex(c)]);
    if (isFree && runStart < 0) runStart = c;
    if (!isFree && runStart >= 0) {
      engine::AppendFreeSegment(s, static_cast<std::int32_t>(runStart), static_cast<std::int32_t>(c - runStart));
      runStart = -1;
    }
  }
}

FatMover::FatMover(EngineState& s, SectorAccess& io, Vwin32Client* lock) : s_(s), io_(io), lock_(lock) {}

std::uint32_t FatMover::FatWidth() const {
  if (s_.FatBits == 12 || s_.FatBits == 16 || s_.FatBits == 32) return static_cast<std::uint32_t>(s_.FatBits);
  if (s_.IsFat32) return 32;
  return s_.ClusterCount < 4085 ? 12u : 16u;
}

bool FatMover::ValidGeometry() const {
  const std::int64_t bps = s_.BytesPerSector;
  if (bps != 512 && bps != 1024 && bps != 2048 && bps != 4096) return false;
  if (static_cast<std::int64_t>(io_.SectorBytes()) != bps) return false;  // transfers sized for another volume
  if (s_.SectorsPerCluster <= 0 || s_.FatSectors <= 0 || s_.FatCount <= 0 || s_.ReservedSectors <= 0) return false;
  if (s_.LastCluster < 2 || s_.FirstDataSector <= 0 || s_.DirEntriesPerSector != bps / 32) return false;
  if (static_cast<std::int64_t>(s_.FatTable.size()) <= s_.LastCluster) return false;
  const std::int64_t fatBytes = static_cast<std::int64_t>(s_.FatSectors) * bps;
  const std::int64_t entries = static_cast<std::int64_t>(s_.LastCluster) + 1;
  const std::uint32_t w = FatWidth();
  const std::int64_t needed = w == 12 ? entries + entries / 2 + 1 : entries * (w / 8);
  if (needed > fatBytes) return false;
  // Every sector the mover may touch must be addressable in 32 bits.
  const std::int64_t lastSector = static_cast<std::int64_t>(s_.FirstDataSector) +
                                  (static_cast<std::int64_t>(s_.LastCluster) - 1) * s_.SectorsPerCluster;
  return lastSector <= 0xFFFFFFFFll;
}

std::uint64_t FatMover::ClusterSector(std::int32_t cluster) const {
  return static_cast<std::uint64_t>(s_.FirstDataSector) +
         static_cast<std::uint64_t>(static_cast<std::int64_t>(cluster) - 2) * static_cast<std::uint64_t>(s_.SectorsPerCluster);
}

bool FatMover::Durable() {
  // Held FAT sectors go out just before the barrier: they needed none of
  // their own, and this one makes them durable with everything else.
  if (!WriteOutFat()) return false;
  if (!io_.Flush()) return false;
  unsynced_ = false;
  return true;
}

bool FatMover::FlushPending() {
  if (!CommitPending()) return false;
  return !unsynced_ || Durable();
}

FatMover::~FatMover() {
  // A pass that ended without Finish still finishes its waiting moves and
  // makes its last source free durable; the destructor has no one to
  // report a failure to.
  if (begun_) FlushPending();
}

void FatMover::SetGrouping(std::int32_t maxMoves, std::int64_t maxBytes) {
  groupMoves_ = std::max(maxMoves, 1);
  groupBytes_ = std::max<std::int64_t>(maxBytes, 0);
}

std::uint32_t FatMover::ForeignWrites() const { return lock_ ? lock_->ForeignWritesSeen() : 0u; }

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

bool FatMover::ReloadFat() {
  if (!ReadFatFromDisk(fatBytes_)) return false;
  // Whatever was held is gone with the old copy: a claim that never went
  // out is nobody's on disk, and must never be given back from there (the
  // other program may have taken those clusters, with the same links).
  std::fill(fatDirty_.begin(), fatDirty_.end(), false);
  anyFatDirty_ = false;
  for (PendingMove& m : pending_) {
    if (m.Claim == ClaimState::Held) m.Claim = ClaimState::Discarded;
  }
  if (inflightClaim_ == ClaimState::Held) inflightClaim_ = ClaimState::Discarded;
  fatLoadedAt_ = ForeignWrites();
  const std::uint32_t w = FatWidth();
  for (std::int64_t n = 2; n <= s_.LastCluster && static_cast<std::size_t>(n) < s_.FatTable.size(); ++n) {
    s_.FatTable[AsIndex(n)] = WidenFatValue(DiskEntry(fatBytes_, static_cast<std::int32_t>(n)), static_cast<std::int32_t>(w));
  }
  return true;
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

bool FatMover::ReadFatFromDisk(std::vector<std::uint8_t>& out) {
  out.assign(AsIndex(static_cast<std::int64_t>(s_.FatSectors) * s_.BytesPerSector), 0);
  return io_.ReadSectors(static_cast<std::uint32_t>(s_.ReservedSectors), out, static_cast<std::uint32_t>(s_.FatSectors));
}

bool FatMover::Begin() {
  if (!ValidGeometry()) {
    engine::ReportStructureError(s_, "", "SSMF");
    return false;
  }
  if (!ReadFatFromDisk(fatBytes_)) return false;
  fatLoadedAt_ = ForeignWrites();
  fatDirty_.assign(AsIndex(s_.FatSectors), false);
  anyFatDirty_ = false;
  // Through the device session the data is gathered in its transfer buffer
  // itself, which it reads into and writes from without copying; straight
  // over a device the mover keeps a buffer of its own.
  if (lock_ && lock_->IoBufferBytes() >= static_cast<std::uint32_t>(s_.BytesPerSector)) {
    transfer_.clear();
    transferView_ = lock_->IoBuffer();
  } else {
    transfer_.assign(std::max<std::size_t>(kDefaultIoBufferBytes, AsIndex(s_.BytesPerSector)), 0);
    transferView_ = transfer_;
  }
  begun_ = true;
  // Until Finish, the stored free count would be wrong after each move:
  // mark it unknown first, so a crash never leaves a wrong figure behind.
  if (FatWidth() == 32) return WriteFsInfo(od::fsinfo::kUnknown, od::fsinfo::kUnknown);
  return true;
}

bool FatMover::WriteFsInfo(std::uint32_t freeCount, std::uint32_t nextFree) {
  const std::uint32_t sector = s_.BootSector.size() >= od::boot::kSize
                                   ? od::boot::fat32::FsInfoSector::Get(s_.BootSector)
                                   : 0u;
  if (sector == 0 || sector >= static_cast<std::uint32_t>(s_.ReservedSectors)) return true;  // none kept
  std::vector<std::uint8_t> buf(AsIndex(s_.BytesPerSector));
  if (!io_.ReadSectors(sector, buf, 1)) return false;
  if (od::fsinfo::LeadSignature::Get(buf) != od::fsinfo::kLeadSignature ||
      od::fsinfo::StructSignature::Get(buf) != od::fsinfo::kStructSignature) {
    return true;  // not a valid FSInfo sector: leave it alone
  }
  od::fsinfo::FreeCount::Set(buf, freeCount);
  od::fsinfo::NextFree::Set(buf, nextFree);
  return WriteThrough(sector, buf, 1, kKindFat) && Durable();
}

bool FatMover::Finish() {
  if (!begun_) return true;
  if (!CommitPending()) return false;
  // The last move's source free went out without a barrier of its own.
  if (FatWidth() != 32) return FlushPending();
  std::uint32_t freeCount = 0;
  std::uint32_t nextFree = od::fsinfo::kUnknown;
  for (std::int64_t c = 2; c <= s_.LastCluster; ++c) {
    if (engine::IsFreeFatValue(s_.FatTable[AsIndex(c)])) {
      if (nextFree == od::fsinfo::kUnknown) nextFree = static_cast<std::uint32_t>(c);
      ++freeCount;
    }
  }
  return WriteFsInfo(freeCount, nextFree);
}

void FatMover::NoteAnalysisDone(std::uint32_t openFileListBuilds) {
  openListBuildsAtAnalysis_ = openFileListBuilds;
}

std::uint32_t FatMover::DiskEntry(const std::vector<std::uint8_t>& fat, std::int32_t n) const {
  return ondisk::fat::LoadFatEntry(fat, static_cast<ondisk::fat::FatWidth>(FatWidth()), static_cast<std::uint64_t>(n));
}

void FatMover::StoreEntry(std::int32_t n) {
  const std::uint32_t value = static_cast<std::uint32_t>(engine::FatValue(s_.FatTable[AsIndex(n)]));
  ondisk::fat::StoreFatEntry(fatBytes_, static_cast<ondisk::fat::FatWidth>(FatWidth()), static_cast<std::uint64_t>(n),
                             value);
}

bool FatMover::WriteFatSectorRanges(std::span<const std::pair<std::uint32_t, std::uint32_t>> ranges) {
  const std::uint64_t bps = static_cast<std::uint64_t>(s_.BytesPerSector);
  for (const auto& [first, count] : ranges) {
    if (static_cast<std::uint64_t>(first) + count > static_cast<std::uint64_t>(s_.FatSectors)) return false;
  }
  const std::uint32_t copies = std::min<std::uint32_t>(static_cast<std::uint32_t>(s_.FatCount), kMaxFatCopies);
  for (std::uint32_t k = 0; k < copies; ++k) {
    for (const auto& [first, count] : ranges) {
      std::span<const std::uint8_t> data(fatBytes_.data() + first * bps, count * bps);
      const std::uint64_t sector = static_cast<std::uint64_t>(s_.ReservedSectors) +
                                   static_cast<std::uint64_t>(k) * static_cast<std::uint64_t>(s_.FatSectors) + first;
      if (!WriteThrough(static_cast<std::uint32_t>(sector), data, count, kKindFat)) return false;
    }
  }
  // No barrier here: the caller decides. A claim needs none before the copy
  // (see MoveFileFat) and a free none before the next move's copy barrier.
  // Copies that reach the disk unevenly differ only in chains no entry
  // owns, which a checker reclaims from either copy.
  return true;
}

bool FatMover::WriteThrough(std::uint32_t first, std::span<const std::uint8_t> data, std::uint32_t count,
                            std::uint32_t kind) {
  unsynced_ = true;
  const std::uint32_t bps = static_cast<std::uint32_t>(s_.BytesPerSector);
  if (!io_.WriteSectors(first, data, count, kind)) {
    sectorCopies_.Forget(first, count);  // what reached the disk is unknown
    return false;
  }
  sectorCopies_.Wrote(first, data, count, bps);
  return true;
}

bool FatMover::SectorCopiesUsable() {
  // Kept sectors are the disk's while the write lock is held and nobody
  // else wrote since they were read (as for the kept table); straight
  // over a device nobody reports other writers, so nothing is kept.
  if (lock_ == nullptr || !lock_->HeldLocked()) return false;
  if (ForeignWrites() != copiesAt_) {
    sectorCopies_.Clear();
    copiesAt_ = ForeignWrites();
  }
  return true;
}

bool FatMover::ReadDirSector(std::uint32_t sector, std::span<std::uint8_t> out) {
  const auto held = heldDir_.find(sector);
  if (held != heldDir_.end() && held->second.size() == out.size()) {
    std::copy(held->second.begin(), held->second.end(), out.begin());
    return true;
  }
  const bool usable = SectorCopiesUsable();
  if (usable && sectorCopies_.Find(sector, out)) return true;
  if (!io_.ReadSectors(sector, out, 1)) return false;
  if (usable) sectorCopies_.Keep(sector, out);
  return true;
}

bool FatMover::WriteDirSector(std::uint32_t sector, std::span<const std::uint8_t> bytes) {
  if (!holdingDir_) return WriteThrough(sector, bytes, 1, kKindDirectory);
  if (bytes.size() < AsIndex(s_.BytesPerSector)) return false;
  heldDir_[sector].assign(bytes.begin(), bytes.begin() + s_.BytesPerSector);
  unsynced_ = true;
  return true;
}

std::uint64_t FatMover::WriteOutHeldDir() {
  std::map<std::uint32_t, std::vector<std::uint8_t>> held;
  held.swap(heldDir_);
  const std::size_t bps = AsIndex(s_.BytesPerSector);
  std::vector<std::uint8_t> run;
  for (auto it = held.begin(); it != held.end();) {
    // Sectors one after another go out as one write.
    const std::uint32_t first = it->first;
    std::uint32_t count = 0;
    run.clear();
    while (it != held.end() && static_cast<std::uint64_t>(it->first) == static_cast<std::uint64_t>(first) + count &&
           run.size() + bps <= kMaxDirRunBytes) {
      run.insert(run.end(), it->second.begin(), it->second.end());
      ++count;
      ++it;
    }
    if (!WriteThrough(first, run, count, kKindDirectory)) return first;
  }
  return kAllWritten;
}

void FatMover::HoldFatSectors(std::uint32_t first, std::uint32_t count) {
  const std::uint64_t end = std::min<std::uint64_t>(static_cast<std::uint64_t>(first) + count, fatDirty_.size());
  for (std::uint64_t k = first; k < end; ++k) fatDirty_[AsIndex(static_cast<std::int64_t>(k))] = true;
  if (first < end) {
    dirtyLow_ = anyFatDirty_ ? std::min(dirtyLow_, first) : first;
    dirtyHigh_ = anyFatDirty_ ? std::max(dirtyHigh_, static_cast<std::uint32_t>(end)) : static_cast<std::uint32_t>(end);
    anyFatDirty_ = true;
  }
  unsynced_ = true;
}

bool FatMover::FatCopyCurrent() const {
  // Other programs write only while our write lock is given back, and the
  // next lock reports it: while it is held and has reported nothing since
  // the table was read, the table on disk is ours as we keep it.
  return lock_ != nullptr && lock_->HeldLocked() && ForeignWrites() == fatLoadedAt_;
}

bool FatMover::WriteOutFat() {
  if (!anyFatDirty_) return true;
  if (lock_ && ForeignWrites() != fatLoadedAt_) {
    // Another program wrote since the table was read: held sectors would
    // put back what it changed. Nothing held is needed on disk (a claim no
    // switch followed, a free whose chain then stays as lost clusters), so
    // the table is read again instead.
    return ReloadFat();
  }
  // Dirty sectors in order, with short clean stretches between them
  // written along (their bytes are the disk's own, as the table is
  // current) so that one write carries what would take several. Straight
  // over a device nobody reports other writers, so only dirty sectors go.
  const std::uint32_t gap = lock_ ? kFatGapSectors : 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
  for (std::uint32_t k = dirtyLow_; k < dirtyHigh_; ++k) {
    if (!fatDirty_[k]) continue;
    if (!ranges.empty() && k - (ranges.back().first + ranges.back().second) <= gap) {
      ranges.back().second = k + 1 - ranges.back().first;
    } else {
      ranges.emplace_back(k, 1u);
    }
  }
  if (!WriteFatSectorRanges(ranges)) return false;  // claims stay held: never given back as ours
  std::fill(fatDirty_.begin() + dirtyLow_, fatDirty_.begin() + dirtyHigh_, false);
  anyFatDirty_ = false;
  for (PendingMove& m : pending_) {
    if (m.Claim == ClaimState::Held) m.Claim = ClaimState::OnDisk;
  }
  if (inflightClaim_ == ClaimState::Held) inflightClaim_ = ClaimState::OnDisk;
  return true;
}

bool FatMover::WriteFatRange(std::int32_t start, std::int32_t length) {
  return StageFatRange(start, length) && Durable();
}

bool FatMover::StageFatRange(std::int32_t start, std::int32_t length) {
  bool ok = begun_ && length > 0 && start >= 2 &&
            static_cast<std::int64_t>(start) + length - 1 <= s_.LastCluster;
  if (ok) {
    const std::uint32_t w = FatWidth();
    if (w == 12) {
      // Entries 0 and 1 (media byte, reserved) stay as the disk has them.
      for (std::int32_t n = 2; n <= s_.LastCluster; ++n) StoreEntry(n);
      HoldFatSectors(0, static_cast<std::uint32_t>(s_.FatSectors));
    } else {
      for (std::int64_t n = start; n < static_cast<std::int64_t>(start) + length; ++n) StoreEntry(static_cast<std::int32_t>(n));
      const std::uint64_t perSector = static_cast<std::uint64_t>(s_.BytesPerSector) / (w / 8);
      const std::uint64_t first = static_cast<std::uint64_t>(start) / perSector;
      const std::uint64_t last = (static_cast<std::uint64_t>(start) + static_cast<std::uint64_t>(length) - 1) / perSector;
      HoldFatSectors(static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last - first + 1));
    }
  }
  if (!ok) engine::ReportStructureError(s_, "", "SSMF");
  return ok;
}

bool FatMover::TargetFreeOnDisk(std::int32_t start, std::int32_t length) {
  if (length <= 0 || start < 2 || static_cast<std::int64_t>(start) + length - 1 > s_.LastCluster) return false;
  if (FatCopyCurrent()) {
    // The kept table is the disk's (with our own held claims, which count
    // as taken): no read needed.
    bool allFree = true;
    for (std::int64_t n = start; n < static_cast<std::int64_t>(start) + length; ++n) {
      const std::uint32_t v = DiskEntry(fatBytes_, static_cast<std::int32_t>(n));
      if (v != 0) {
        allFree = false;
        s_.FatTable[AsIndex(n)] = static_cast<std::int32_t>(v);
      }
    }
    return allFree;
  }
  const std::uint64_t bps = static_cast<std::uint64_t>(s_.BytesPerSector);
  const std::uint32_t w = FatWidth();
  const std::uint64_t endEntry = static_cast<std::uint64_t>(start) + static_cast<std::uint64_t>(length);
  const std::uint64_t lo = w == 12 ? static_cast<std::uint64_t>(start) * 3 / 2 : static_cast<std::uint64_t>(start) * (w / 8);
  const std::uint64_t hi = w == 12 ? endEntry * 3 / 2 + 2 : endEntry * (w / 8);
  const std::uint64_t first = lo / bps;
  const std::uint64_t last = std::min<std::uint64_t>((hi - 1) / bps, static_cast<std::uint64_t>(s_.FatSectors) - 1);
  std::vector<std::uint8_t> part(AsIndex(static_cast<std::int64_t>((last - first + 1) * bps)));
  if (!io_.ReadSectors(static_cast<std::uint32_t>(static_cast<std::uint64_t>(s_.ReservedSectors) + first), part,
                       static_cast<std::uint32_t>(last - first + 1))) {
    return false;
  }
  // FAT16/32 entries never straddle a sector, so the part read decodes as a
  // table of its own from the entry at its first byte; a FAT12 table is
  // small enough to decode against a view that starts at byte 0 (building
  // such a view of a FAT32 table for every move cost more than the moves'
  // own bookkeeping).
  std::vector<std::uint8_t> view;
  std::uint64_t skipped = 0;  // entries before the part read
  if (w == 12) {
    view.assign(AsIndex(static_cast<std::int64_t>(first * bps)), 0);
    view.insert(view.end(), part.begin(), part.end());
  } else {
    skipped = first * bps / (w / 8);
    view.swap(part);
  }
  bool allFree = true;
  for (std::uint64_t n = static_cast<std::uint64_t>(start); n < endEntry; ++n) {
    const std::uint32_t v = DiskEntry(view, static_cast<std::int32_t>(n - skipped));
    if (v != 0) {
      allFree = false;
      // Another program took it: the table learns so the free list is right.
      s_.FatTable[AsIndex(static_cast<std::int64_t>(n))] = static_cast<std::int32_t>(v);
    }
  }
  return allFree;
}

bool FatMover::ClaimTargetRun(std::int32_t length, std::int32_t start) {
  if (length <= 0 || start < 2 || static_cast<std::int64_t>(start) + length - 1 > s_.LastCluster) return false;
  // Every entry is checked before any is linked, so a failed claim changes nothing.
  for (std::int64_t c = start; c < static_cast<std::int64_t>(start) + length; ++c) {
    if (!engine::IsFreeFatValue(s_.FatTable[AsIndex(c)])) return false;
  }
  for (std::int64_t c = start; c < static_cast<std::int64_t>(start) + length; ++c) {
    const std::int32_t top = static_cast<std::int32_t>(static_cast<std::uint32_t>(s_.FatTable[AsIndex(c)]) & 0xF0000000u);
    const bool last = c == static_cast<std::int64_t>(start) + length - 1;
    s_.FatTable[AsIndex(c)] = last ? (top | engine::kFatValueMask) : (top | static_cast<std::int32_t>(c + 1));
  }
  return true;
}

void FatMover::ClearRun(std::int32_t start, std::int32_t length) {
  for (std::int64_t c = std::max(start, 2); c < static_cast<std::int64_t>(start) + length && c <= s_.LastCluster; ++c) {
    s_.FatTable[AsIndex(c)] = static_cast<std::int32_t>(static_cast<std::uint32_t>(s_.FatTable[AsIndex(c)]) & 0xF0000000u);
  }
}

bool FatMover::FreeChain(const RunList& runs) {
  for (std::size_t i = 0; i < runs.Count(); ++i) ClearRun(runs.Starts[i], runs.Lengths[i]);
  bool ok = begun_;
  const std::uint32_t w = FatWidth();
  if (ok && w == 12) {
    // A FAT12 table is written whole anyway.
    ok = runs.Count() == 0 || StageFatRange(runs.Starts[0], runs.Lengths[0]);
  } else if (ok) {
    const std::uint64_t perSector = static_cast<std::uint64_t>(s_.BytesPerSector) / (w / 8);
    for (std::size_t i = 0; i < runs.Count() && ok; ++i) {
      const std::int64_t start = runs.Starts[i];
      const std::int64_t length = runs.Lengths[i];
      ok = length > 0 && start >= 2 && start + length - 1 <= s_.LastCluster;
      if (!ok) break;
      for (std::int64_t n = start; n < start + length; ++n) StoreEntry(static_cast<std::int32_t>(n));
      const std::uint64_t first = static_cast<std::uint64_t>(start) / perSector;
      const std::uint64_t last = static_cast<std::uint64_t>(start + length - 1) / perSector;
      HoldFatSectors(static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last - first + 1));
    }
  }
  // The freed sectors go out now (with any claims held beside them), with
  // no barrier of their own: a chain nobody points at any more (the switch
  // is durable) may be freed in any order and at any later time, and the
  // next barrier makes it durable. They are not held past this point so
  // that a drop after another program's writes, which starts again from
  // the table on disk, never loses a free. A move that claims these
  // clusters meanwhile passes its copy barrier before its switch.
  ok = ok && WriteOutFat();
  if (!ok) engine::ReportStructureError(s_, "", "SF2");
  return ok;
}

bool FatMover::RefreshLock() {
  if (lock_ && lock_->HeldLocked() && !lock_->state.ExclusiveOrNoLock) {
    lock_->UnlockVolume(3);
    if (s_.Ui) s_.Ui->ServiceUi();
    if (!lock_->LockDrive(false)) return false;
    if (lock_->state.DriveWritten) {
      lock_->state.DriveWritten = false;
      writtenDuringCopy_ = true;
      // What we hold of the FAT is stale now: the free list and any later
      // write must start from the table as the other program left it.
      if (ReloadFat()) BuildFreeSegmentsFromFat(s_);
      return false;
    }
  }
  return !s_.Errors.CancelRequested;
}

bool FatMover::RelockAfterStop() {
  if (lock_ == nullptr || lock_->HeldLocked() || lock_->state.ExclusiveOrNoLock) return true;
  // Waited for in spite of the stop, which still ends the pass once the
  // claim is given back.
  const bool locked = lock_->LockDrive(false, true);
  if (locked && lock_->state.DriveWritten) {
    // Another program wrote while the drive was unlocked: as in
    // RefreshLock, the table is read again before anything is given back.
    lock_->state.DriveWritten = false;
    writtenDuringCopy_ = true;
    if (ReloadFat()) BuildFreeSegmentsFromFat(s_);
  }
  return locked;
}

bool FatMover::CopyFileData(std::int32_t file, std::int32_t target, const RunList& source) {
  return StageCopy(file, target, source) && Durable();
}

bool FatMover::StageCopy(std::int32_t file, std::int32_t target, const RunList& source) {
  const FileEntry& f = s_.FileTable[AsIndex(file)];
  const std::uint32_t bps = static_cast<std::uint32_t>(s_.BytesPerSector);
  const std::uint32_t spc = static_cast<std::uint32_t>(s_.SectorsPerCluster);
  const std::uint32_t chunk = (f.Flags & engine::OpenFile) != 0
                                  ? spc
                                  : std::max<std::uint32_t>(static_cast<std::uint32_t>(transferView_.size()) / bps, 1);
  std::span<std::uint8_t> buffer = transferView_;
  if (static_cast<std::uint64_t>(chunk) * bps > buffer.size()) {
    // A cluster larger than the session's buffer (an open file goes cluster
    // by cluster): a buffer of the mover's own, copied through the session's.
    transfer_.resize(static_cast<std::size_t>(chunk) * bps);
    buffer = transfer_;
  }
  std::int64_t left = f.SizeSectors;
  std::uint64_t writePos = ClusterSector(target);
  std::uint32_t filled = 0;
  std::uint32_t buffers = 0;
  for (std::size_t r = 0; r < source.Count() && left > 0; ++r) {
    std::uint64_t readPos = ClusterSector(source.Starts[r]);
    std::int64_t runSectors = std::min<std::int64_t>(static_cast<std::int64_t>(source.Lengths[r]) * spc, left);
    while (runSectors > 0) {
      const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::int64_t>(runSectors, chunk - filled));
      if (!io_.ReadSectors(static_cast<std::uint32_t>(readPos),
                           buffer.subspan(static_cast<std::size_t>(filled) * bps), n)) {
        return false;
      }
      filled += n;
      readPos += n;
      runSectors -= n;
      left -= n;
      if (filled == chunk || left == 0) {
        if (!WriteThrough(static_cast<std::uint32_t>(writePos), buffer, filled, kKindData)) return false;
        writePos += filled;
        filled = 0;
        ++buffers;
        if ((f.Flags & engine::OpenFile) == 0 && buffers % 5 == 0 && left > 0 && !RefreshLock()) return false;
      }
    }
  }
  return left == 0;
}

bool FatMover::SetEntryCluster(std::int32_t oldCluster, std::int32_t newCluster, std::span<std::uint8_t> entries,
                               std::int32_t index, std::uint32_t sector) {
  if (!StageEntryCluster(oldCluster, newCluster, entries, index, sector)) return false;
  if (Durable()) return true;
  engine::ReportStructureError(s_, "Invalid fixup", "FUS");
  return false;
}

bool FatMover::StageEntryCluster(std::int32_t oldCluster, std::int32_t newCluster, std::span<std::uint8_t> entries,
                                 std::int32_t index, std::uint32_t sector) {
  const std::uint64_t off = static_cast<std::uint64_t>(index % s_.DirEntriesPerSector) * kDirEntryBytes;
  bool ok = index >= 0 && off + kDirEntryBytes <= entries.size();
  if (ok) {
    auto entry = entries.subspan(AsIndex(static_cast<std::int64_t>(off)), kDirEntryBytes);
    const std::uint32_t old = static_cast<std::uint32_t>(oldCluster);
    ok = od::dirent::FirstClusterLow::Get(entry) == (old & 0xFFFF) &&
         (!s_.IsFat32 || od::dirent::FirstClusterHigh::Get(entry) == (old >> 16));
    if (ok) {
      const std::uint32_t nw = static_cast<std::uint32_t>(newCluster);
      od::dirent::FirstClusterLow::Set(entry, static_cast<std::uint16_t>(nw & 0xFFFF));
      if (s_.IsFat32) od::dirent::FirstClusterHigh::Set(entry, static_cast<std::uint16_t>(nw >> 16));
      ok = WriteDirSector(sector, entries);
    }
  }
  if (!ok) engine::ReportStructureError(s_, "Invalid fixup", "FUS");
  return ok;
}

bool FatMover::SetDotEntries(std::int32_t cluster, std::int32_t parent) {
  if (!StageDotEntries(cluster, parent)) return false;
  if (Durable()) return true;
  engine::ReportStructureError(s_, "", "FFD");
  return false;
}

bool FatMover::StageDotEntries(std::int32_t cluster, std::int32_t parent) {
  std::vector<std::uint8_t> sector(AsIndex(s_.BytesPerSector));
  bool ok = cluster >= 2 && cluster <= s_.LastCluster;
  const std::uint32_t where = ok ? static_cast<std::uint32_t>(ClusterSector(cluster)) : 0;
  ok = ok && ReadDirSector(where, sector);
  if (ok) {
    auto dot = std::span<std::uint8_t>(sector).first(kDirEntryBytes);
    auto dotdot = std::span<std::uint8_t>(sector).subspan(kDirEntryBytes, kDirEntryBytes);
    // Only a sector that really starts a folder is rewritten.
    ok = IsDotEntry(dot, ".          ") && IsDotEntry(dotdot, "..         ");
    if (ok) {
      const auto c = static_cast<std::uint32_t>(cluster);
      const auto p = static_cast<std::uint32_t>(parent);
      od::dirent::FirstClusterLow::Set(dot, static_cast<std::uint16_t>(c & 0xFFFF));
      od::dirent::FirstClusterLow::Set(dotdot, static_cast<std::uint16_t>(p & 0xFFFF));
      if (s_.IsFat32) {
        od::dirent::FirstClusterHigh::Set(dot, static_cast<std::uint16_t>(c >> 16));
        od::dirent::FirstClusterHigh::Set(dotdot, static_cast<std::uint16_t>(p >> 16));
      }
      ok = WriteDirSector(where, sector);
    }
  }
  if (!ok) engine::ReportStructureError(s_, "", "FFD");
  return ok;
}

std::int32_t FatMover::FolderDepth(std::int32_t file) const {
  std::int32_t depth = 0;
  std::int32_t folder = engine::ParentFolderOf(s_.FileTable[AsIndex(file)].Flags);
  // Bounded by the table: a damaged parent chain cannot loop forever.
  while (folder > 0 && folder <= s_.FolderTableCount && depth <= s_.FolderTableCount) {
    ++depth;
    const std::int32_t parentFile = s_.FolderTable[AsIndex(folder)].FileIndex;
    if (parentFile <= 0 || parentFile > s_.FileTableCount) break;
    folder = engine::ParentFolderOf(s_.FileTable[AsIndex(parentFile)].Flags);
  }
  return depth;
}

std::int32_t FatMover::ParentClusterOf(std::int32_t file) const {
  const std::int32_t parent = engine::ParentFolderOf(s_.FileTable[AsIndex(file)].Flags);
  if (parent <= 0 || parent > s_.FolderTableCount) return 0;
  const std::int32_t parentFile = s_.FolderTable[AsIndex(parent)].FileIndex;
  if (parentFile <= 0 || parentFile > s_.FileTableCount) return 0;
  return s_.FileTable[AsIndex(parentFile)].FirstCluster;
}

bool FatMover::FixFolderLinks(std::int32_t file, std::int32_t newCluster) {
  return StageDotEntries(newCluster, ParentClusterOf(file)) && StageChildDotDots(file, newCluster) && Durable();
}

void FatMover::IndexSubfolders() {
  // Which folder sits in which other: a pass moves clusters, never an
  // entry from one folder to another, so this holds for the mover's life
  // (rebuilt should the tables grow).
  if (indexedFiles_ == s_.FileTableCount && indexedFolders_ == s_.FolderTableCount) return;
  indexedFiles_ = s_.FileTableCount;
  indexedFolders_ = s_.FolderTableCount;
  folderNumberOf_.assign(AsIndex(static_cast<std::int64_t>(s_.FileTableCount) + 1), -1);
  subfolders_.assign(AsIndex(static_cast<std::int64_t>(s_.FolderTableCount) + 1), {});
  for (std::int32_t k = s_.FolderTableCount; k >= 1; --k) {  // the first of duplicates wins
    const std::int32_t f = s_.FolderTable[AsIndex(k)].FileIndex;
    if (f >= 1 && f <= s_.FileTableCount) folderNumberOf_[AsIndex(f)] = k;
  }
  for (std::int32_t i = 1; i <= s_.FileTableCount; ++i) {
    const FileEntry& child = s_.FileTable[AsIndex(i)];
    const std::int32_t parent = engine::ParentFolderOf(child.Flags);
    if ((child.Flags & engine::Folder) == 0 || parent < 1 || parent > s_.FolderTableCount) continue;
    subfolders_[AsIndex(parent)].push_back(i);
  }
}

bool FatMover::StageChildDotDots(std::int32_t file, std::int32_t newCluster, std::vector<std::uint32_t>* sectors) {
  // The moved folder's number, then its subfolders by that number: they
  // need not stand next to the folder in the table.
  IndexSubfolders();
  if (file < 1 || file > s_.FileTableCount) return true;
  const std::int32_t folder = folderNumberOf_[AsIndex(file)];
  if (folder < 0) return true;
  for (const std::int32_t i : subfolders_[AsIndex(folder)]) {
    const FileEntry& child = s_.FileTable[AsIndex(i)];
    if (i == file || child.FirstCluster == 0) continue;
    if (sectors) sectors->push_back(static_cast<std::uint32_t>(ClusterSector(child.FirstCluster)));
    if (!StageDotEntries(child.FirstCluster, newCluster)) return false;
  }
  return true;
}

bool FatMover::ReadChain(std::int32_t firstCluster, RunList& runs) const {
  runs.Clear();
  std::int64_t c = firstCluster;
  for (std::int64_t steps = 0; steps <= s_.ClusterCount; ++steps) {
    if (c < 2 || c > s_.LastCluster || static_cast<std::size_t>(c) >= s_.FatTable.size()) return false;
    if (runs.Count() > 0 &&
        static_cast<std::int64_t>(runs.Starts.back()) + runs.Lengths.back() == c) {
      ++runs.Lengths.back();
    } else {
      runs.Add(static_cast<std::int32_t>(c), 1);
    }
    const std::int32_t next = engine::FatValue(s_.FatTable[AsIndex(c)]);
    if (engine::IsEndFatValue(next)) return true;
    if (engine::IsReservedFatValue(next) || next == 0) return false;
    c = next;
  }
  return false;  // longer than the volume: a loop
}

bool FatMover::LocateEntry(std::int32_t file, std::uint32_t& sector) {
  const FileEntry& f = s_.FileTable[AsIndex(file)];
  return LocateEntryIn(engine::ParentFolderOf(f.Flags), f.DirEntryIndex, sector);
}

bool FatMover::LocateEntryIn(std::int32_t parent, std::int64_t index, std::uint32_t& sector) {
  const std::int64_t perSector = s_.DirEntriesPerSector;
  if (index < 0 || perSector <= 0) return false;
  if (parent == 0 && !s_.IsFat32) {
    if (index >= s_.RootEntryCount) return false;
    sector = static_cast<std::uint32_t>(s_.RootDirSector + index / perSector);
    return true;
  }
  std::int32_t first = s_.RootCluster;
  if (parent != 0) {
    if (parent > s_.FolderTableCount) return false;
    const std::int32_t folderFile = s_.FolderTable[AsIndex(parent)].FileIndex;
    if (folderFile <= 0 || folderFile > s_.FileTableCount) return false;
    first = s_.FileTable[AsIndex(folderFile)].FirstCluster;
  }
  const std::int64_t perCluster = perSector * s_.SectorsPerCluster;
  std::int64_t hops = index / perCluster;
  std::int64_t c = first;
  while (hops-- > 0) {
    if (c < 2 || c > s_.LastCluster) return false;
    c = engine::FatValue(s_.FatTable[AsIndex(c)]);
  }
  if (c < 2 || c > s_.LastCluster) return false;
  sector = static_cast<std::uint32_t>(ClusterSector(static_cast<std::int32_t>(c)) +
                                      static_cast<std::uint64_t>((index % perCluster) / perSector));
  return true;
}

void FatMover::GiveUp(std::int32_t file, const std::string& name) {
  const FileEntry& f = s_.FileTable[AsIndex(file)];
  // A deleted or empty name keeps the path empty: such files are not listed.
  const bool listable = !name.empty() && static_cast<std::uint8_t>(name[0]) != 0xE5 && name[0] != 0;
  const std::string path =
      listable ? engine::FolderPath(s_, engine::ParentFolderOf(f.Flags)) + "\\" + name : std::string();
  engine::MarkKeepInPlace(s_, file, path);
}

bool FatMover::CheckTargetEntry(std::int32_t file, std::span<const std::uint8_t> entries, std::int32_t index,
                                const std::string& name, std::int32_t clusters) {
  FileEntry& f = s_.FileTable[AsIndex(file)];
  if (name.empty() || static_cast<std::uint8_t>(name[0]) == 0xE5 || name[0] == 0) {
    // Files were deleted or created since the analysis: the files after
    // this one are checked against the open-file list as it is now.
    if (lock_) {
      lock_->state.OpenFilesStale = true;
      if (lock_->HeldLocked()) lock_->EnumerateOpenFiles();
    }
    GiveUp(file, name);
    return false;
  }
  if (f.FirstCluster == 0) return true;
  const std::string path = engine::FolderShortPath(s_, engine::ParentFolderOf(f.Flags)) + "\\" + name;
  if (lock_) {
    // The registry files are in use whenever any program holds them.
    const bool registryFile = file != 0 && (file == s_.SystemDatIndex || file == s_.UserDatIndex);
    if (registryFile && lock_->OpenFileType(path, name) != 0) {
      GiveUp(file, name);
      return false;
    }
    if (lock_->state.OpenFilesStale || lock_->OpenFileListBuilds() != openListBuildsAtAnalysis_) {
      const std::int16_t type = lock_->OpenFileType(path, name);
      if (type == 2) {
        f.Flags |= engine::OpenFile;
      } else if (type != 0) {
        GiveUp(file, name);
        return false;
      } else {
        f.Flags &= ~engine::OpenFile;
      }
    }
  }
  const std::uint64_t off = static_cast<std::uint64_t>(index % s_.DirEntriesPerSector) * kDirEntryBytes;
  if (index < 0 || off + kDirEntryBytes > entries.size()) {
    GiveUp(file, name);
    return false;
  }
  auto entry = entries.subspan(AsIndex(static_cast<std::int64_t>(off)), kDirEntryBytes);
  std::int64_t first = od::dirent::FirstClusterLow::Get(entry);
  if (s_.IsFat32) first += static_cast<std::int64_t>(od::dirent::FirstClusterHigh::Get(entry)) * 65536;
  const std::int64_t bps = s_.BytesPerSector;
  const std::int64_t sizeSectors = (static_cast<std::int64_t>(od::dirent::FileSize::Get(entry)) + bps - 1) / bps;
  const bool isFolder = (f.Flags & engine::Folder) != 0;
  // A folder's entry has no length; a file's must still be the length seen
  // at analysis, or the copy would miss or invent data.
  const bool sameSize = isFolder || sizeSectors == f.SizeSectors;
  if (first == f.FirstCluster && engine::ClustersOf(s_, file) == clusters && sameSize) return true;
  if (first != f.FirstCluster) f.FirstCluster = static_cast<std::int32_t>(first);
  if (!isFolder) f.SizeSectors = static_cast<std::int32_t>(std::min<std::int64_t>(sizeSectors, engine::kMaxInt32));
  GiveUp(file, name);
  return false;
}

namespace {

// "pagefile.new" -> "PAGEFILE NEW" as an 11-byte short name; empty when it
// does not fit the 8.3 form.
std::string ShortName11(const std::string& name) {
  std::string upper;
  for (char c : name) upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  const auto dot = upper.find('.');
  const std::string base = upper.substr(0, dot);
  const std::string ext = dot == std::string::npos ? "" : upper.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3 || ext.find('.') != std::string::npos) return {};
  return base + std::string(8 - base.size(), ' ') + ext + std::string(3 - ext.size(), ' ');
}

}  // namespace

bool FatMover::SetRootFileEntry(const std::string& name, std::int32_t oldCluster, std::int32_t newCluster,
                                std::int32_t clusters) {
  const std::string wanted = ShortName11(name);
  const std::uint32_t perSector = static_cast<std::uint32_t>(s_.DirEntriesPerSector);
  std::vector<std::uint8_t> sector(AsIndex(s_.BytesPerSector));
  // The root's sectors: the fixed area on FAT12/16, the root chain on FAT32.
  std::vector<std::uint32_t> sectors;
  if (!s_.IsFat32) {
    const std::uint32_t count = (static_cast<std::uint32_t>(std::max(s_.RootEntryCount, 0)) + perSector - 1) / perSector;
    for (std::uint32_t k = 0; k < count; ++k) sectors.push_back(static_cast<std::uint32_t>(s_.RootDirSector) + k);
  } else {
    RunList root;
    if (ReadChain(s_.RootCluster, root)) {
      for (std::size_t r = 0; r < root.Count(); ++r) {
        for (std::int64_t k = 0; k < static_cast<std::int64_t>(root.Lengths[r]) * s_.SectorsPerCluster; ++k) {
          sectors.push_back(static_cast<std::uint32_t>(ClusterSector(root.Starts[r]) + static_cast<std::uint64_t>(k)));
        }
      }
    }
  }
  bool done = false;
  for (std::size_t k = 0; k < sectors.size() && !wanted.empty() && !done; ++k) {
    if (!io_.ReadSectors(sectors[k], sector, 1)) break;
    for (std::uint32_t e = 0; e < perSector; ++e) {
      auto entry = std::span<std::uint8_t>(sector).subspan(static_cast<std::size_t>(e) * kDirEntryBytes, kDirEntryBytes);
      const std::uint8_t first = entry[0];
      if (first == od::dirent::kEndMarker) break;
      if (first == '.' || first == od::dirent::kFreeMarker ||
          (od::dirent::Attributes::Get(entry) & od::dirent::kAttrVolumeId) != 0) {
        continue;
      }
      if (od::dirent::Name::GetString(entry) != wanted) continue;
      const std::uint64_t bytes = static_cast<std::uint64_t>(std::max(clusters, 0)) *
                                  static_cast<std::uint64_t>(s_.BytesPerCluster);
      if (bytes > 0xFFFFFFFFull) break;
      od::dirent::FileSize::Set(entry, static_cast<std::uint32_t>(bytes));
      const std::int32_t index = static_cast<std::int32_t>(k * perSector + e);
      done = SetEntryCluster(oldCluster, newCluster, sector, index, sectors[k]);
      break;
    }
    if (done) break;
  }
  if (!done) engine::ReportStructureError(s_, "", "URF");
  return done;
}

bool FatMover::MoveFileFat(std::int32_t file, std::int32_t target, std::int32_t clusters) {
  writtenDuringCopy_ = false;
  if (!begun_ && !Begin()) return false;
  if (file <= 0 || file > s_.FileTableCount || clusters <= 0) return false;
  FileEntry& f = s_.FileTable[AsIndex(file)];
  const RunList source = s_.SourceRuns;
  const std::int32_t oldFirst = f.FirstCluster;
  const bool isFolder = (f.Flags & engine::Folder) != 0;
  const std::int64_t bytes = static_cast<std::int64_t>(clusters) * s_.BytesPerCluster;
  // A waiting move's source is still allocated: a move onto it finishes
  // the group first, as does a full group.
  const bool groupFull = static_cast<std::int32_t>(pending_.size()) >= groupMoves_ ||
                         (!pending_.empty() && pendingBytes_ + bytes > groupBytes_);
  if ((groupFull || TouchesPending(file, target, clusters)) && !CommitPending()) return false;

  std::uint32_t entrySector = 0;
  std::vector<std::uint8_t> entries(AsIndex(s_.BytesPerSector));
  if (!LocateEntry(file, entrySector) || !ReadDirSector(entrySector, entries)) return false;
  const std::uint64_t off = static_cast<std::uint64_t>(f.DirEntryIndex % s_.DirEntriesPerSector) * kDirEntryBytes;
  const std::string name = ShortNameText(std::span<const std::uint8_t>(entries).subspan(AsIndex(static_cast<std::int64_t>(off)), kDirEntryBytes));

  if ((lock_ == nullptr || lock_->HeldLocked()) &&
      !CheckTargetEntry(file, entries, f.DirEntryIndex, name, static_cast<std::int32_t>(source.TotalClusters()))) {
    return false;
  }
  if (!TargetFreeOnDisk(target, clusters) || !ClaimTargetRun(clusters, target)) {
    BuildFreeSegmentsFromFat(s_);
    return false;
  }
  if (pending_.empty()) foreignWritesAtGroupStart_ = ForeignWrites();
  inflightClaim_ = ClaimState::Held;
  RunList targetRun;
  targetRun.Add(target, clusters);
  // Claim, data and (for a folder) its "." go out behind ONE barrier. The
  // claim needs none of its own: until the switch nothing points at the
  // target, so whichever of these writes reach the disk before a crash, the
  // target is at worst a claimed chain with no owner (lost clusters, in
  // either FAT copy) or free clusters holding stray bytes, and the file
  // still owns its unchanged source. The barrier then makes all of them
  // durable before the switch can be written.
  bool copied = StageFatRange(target, clusters) && StageCopy(file, target, source);
  // A folder's copy names itself in "." before anything points at it.
  if (copied && isFolder) copied = StageDotEntries(target, ParentClusterOf(file));
  if (!copied) {
    if (!RelockAfterStop()) return false;
    if (writtenDuringCopy_ || ForeignWrites() != foreignWritesAtGroupStart_) {
      // Another program wrote while the copy ran: the analysis is stale and
      // so may be the waiting copies. The claims are given back against the
      // FAT as it is on disk now, and the pass starts over.
      DropPending(targetRun);
      s_.DriveWritten = true;
      s_.Errors.CancelRequested = true;
    } else {
      // The claimed chain is nobody's: give it back whatever the lock level.
      FreeChain(targetRun);
    }
    inflightClaim_ = ClaimState::None;
    return false;
  }
  // The switch waits for the group's shared barriers; until then the
  // source stays allocated and the entry names it. The file's FirstCluster
  // names the target already, so a waiting folder's children have their
  // entries switched (and its subfolders their "..") in its copy, never in
  // the source the copy was taken from.
  pending_.push_back(PendingMove{file, oldFirst, target, clusters, source, isFolder, inflightClaim_});
  inflightClaim_ = ClaimState::None;
  pendingBytes_ += bytes;
  MarkWaitingSource(source, true);
  f.FirstCluster = target;
  if (static_cast<std::int32_t>(pending_.size()) >= groupMoves_ && !CommitPending()) return false;
  if (s_.Ui) s_.Ui->ServiceUi();
  return true;
}

}  // namespace zarnix::fat
