// The FAT mover's life and the move as a whole (FatMover.h says in what
// order a move writes and why): checking the geometry, the FSInfo figures
// marked unknown at the start and written at the end, the one write path
// that keeps the sector copies current, and MoveFileFat, which takes a
// move's steps in order. The steps have files of their own:
//   FatMoverClaim.cpp   the target checked free on disk and claimed
//   FatMoverCopy.cpp    the data copied, the lock refreshed meanwhile
//   FatMoverSwitch.cpp  the directory entry and the folder links switched
//   FatMoverFree.cpp    the source freed
//   FatMoverGroup.cpp   moves waiting for shared barriers, switched and
//                       freed together or dropped
//   FatMoverTable.cpp   the kept copy of the FAT and how it reaches disk
#include "fat/FatMover.h"

#include <algorithm>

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
