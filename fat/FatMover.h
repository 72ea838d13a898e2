// Moving a file on a FAT volume by writing the allocation table, the data
// and the directory entries directly, in an order that leaves the volume
// consistent after a crash at any point:
//   target checked free on disk -> new chain claimed in every FAT copy,
//   data copied, a folder's own "." set in the copy -> ONE barrier ->
//   directory entry switched, subfolders' ".." -> barrier -> old chain
//   freed in every copy (durable with the next move's first barrier).
// Moves may share those barriers: with grouping on, a move returns once its
// target is claimed and its data copied; up to a bounded number of such
// moves (and bytes) wait, and then all their entries are switched between
// one pair of barriers and all their sources freed. A waiting move's source
// stays allocated on disk and in FatTable until then. A waiting folder is
// known by its copy at once: entries of its children are switched there
// (the source it was copied from is never written again), and the group's
// switches go folders first, outer before inner, stopping at a failure, so
// no switch counts inside a copy that was not switched in itself. A move
// that touches a waiting one (the same file, or a target on a waiting
// source) first finishes the group.
// Between two barriers the writes may reach the disk in any order, so the
// mover holds what it can and sends it just before the barrier: the FAT
// sectors a group's claims changed (coalesced, in sector order, to every
// copy) and the directory sectors its switches changed (each once, in
// sector order). It keeps the FAT and the directory sectors it read, and
// trusts them only while the write lock shows that nobody else wrote since.
// A crash leaves at worst a chain no entry owns (lost clusters a checker
// reclaims) or FAT copies that differ; never a file pointing at free or
// foreign clusters, never changed content. Another program's writes seen
// while moves wait drop the whole group: the claimed targets are freed
// against the FAT as it is on disk then, entry by entry, so nothing the
// other program wrote is overwritten.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/EngineState.h"
#include "fat/FatMoverSectorCache.h"
#include "fat/Vwin32Client.h"
#include "platform/MoveGroupBound.h"

namespace zarnix::fat {

// Bounds of a group of moves sharing their barriers in a defragment pass:
// enough to make the two barriers per group cheap beside the copying, small
// enough that a dropped group (another program wrote) costs little to redo
// and a crash loses little (platform/MoveGroupBound.h).
inline constexpr std::int32_t kGroupMoves = 1024;
inline constexpr std::int64_t kGroupBytes = platform::kMoveGroupBytes;
// Clean FAT sectors between two changed ones that are written along with
// them rather than splitting the write (8 KiB at 512-byte sectors).
inline constexpr std::uint32_t kFatGapSectors = 16;

// Builds the free-space segments from FatTable (every free run, ascending).
void BuildFreeSegmentsFromFat(engine::EngineState& s);

class FatMover {
 public:
  // lock: the device session when the drive is worked under volume locks
  // (null when the sectors are reached without them, e.g. in tests).
  FatMover(engine::EngineState& s, SectorAccess& io, Vwin32Client* lock = nullptr);
  ~FatMover();
  FatMover(const FatMover&) = delete;
  FatMover& operator=(const FatMover&) = delete;

  // Loads the on-disk FAT (media and reserved entries, top bits of FAT32
  // entries are kept from it) and marks the FAT32 free count unknown until
  // Finish writes the right one. False on a geometry that does not hold.
  bool Begin();
  // Makes every write still waiting for a barrier durable (the last
  // move's source free), then writes the FAT32 free-cluster count and
  // next-free hint from FatTable.
  bool Finish();
  // Finishes the waiting moves (or drops them when another program wrote
  // meanwhile), then one barrier if any write since the last is waiting.
  bool FlushPending();

  // How many moves (and bytes of data) may wait for shared barriers; 1 move
  // (the default) finishes every move before MoveFileFat returns.
  void SetGrouping(std::int32_t maxMoves, std::int64_t maxBytes);
  // Switches every waiting move's entry and frees its source, between two
  // barriers. When another program wrote since the group began or since
  // the kept FAT was read, or the write lock is not held, nothing is
  // switched: the group is dropped.
  bool CommitPending();
  // Whether a cluster is the source of a waiting move: allocated on disk
  // until the group is finished, free for placement purposes.
  bool IsWaitingSource(std::int32_t cluster) const;
  std::size_t WaitingMoves() const { return pending_.size(); }

  // The whole move of one file to clusters target .. target + clusters - 1;
  // the file's runs are in SourceRuns. On success FirstCluster = target.
  bool MoveFileFat(std::int32_t file, std::int32_t target, std::int32_t clusters);

  // The steps, usable on their own (virtual memory setup, tests). Each
  // ends with its own barrier except FreeChain, whose free is made durable
  // by the next barrier (FlushPending / Finish at the latest).
  bool CheckTargetEntry(std::int32_t file, std::span<const std::uint8_t> entries, std::int32_t index,
                        const std::string& name, std::int32_t clusters);
  bool ClaimTargetRun(std::int32_t length, std::int32_t start);
  bool WriteFatRange(std::int32_t start, std::int32_t length);
  bool CopyFileData(std::int32_t file, std::int32_t target, const engine::RunList& source);
  bool RefreshLock();
  // Takes the lock again when a stop made RefreshLock give up on it, so
  // what a move claimed can still be given back; false when it cannot be
  // had (the claim then stays as lost clusters, never written unlocked).
  bool RelockAfterStop();
  bool SetEntryCluster(std::int32_t oldCluster, std::int32_t newCluster, std::span<std::uint8_t> entries,
                       std::int32_t index, std::uint32_t sector);
  bool SetDotEntries(std::int32_t cluster, std::int32_t parent);
  bool FixFolderLinks(std::int32_t file, std::int32_t newCluster);
  bool FreeChain(const engine::RunList& runs);
  void ClearRun(std::int32_t start, std::int32_t length);

  // Moves the FAT32 root folder's whole chain to the free clusters target ..
  // target + its length - 1. The boot sector and its backup name the root,
  // so: target claimed and copied -> barrier -> both boot sectors name the
  // copy -> barrier -> old chain freed. Until the second barrier both
  // chains stay allocated and intact, so whichever boot sector a crash
  // leaves naming either one, the root reads whole (the other chain is
  // lost clusters at worst). False, the root where it was, when a boot
  // sector does not name the root the table knows, or the target is taken.
  bool MoveRootFolder(std::int32_t target);

  // Points the root-folder entry of a file (short name, any case) at a new
  // chain of the given length and sets its size to that length.
  bool SetRootFileEntry(const std::string& name, std::int32_t oldCluster, std::int32_t newCluster,
                        std::int32_t clusters);

  // Where a file's directory entry lies: the sector and the entry's index.
  bool LocateEntry(std::int32_t file, std::uint32_t& sector);
  // The sector of entry index (over the folder's whole chain) of folder
  // number parent (0 = root).
  bool LocateEntryIn(std::int32_t parent, std::int64_t index, std::uint32_t& sector);
  // Deletes a stale swap-file copy of the Windows Me restore folder (tag
  // "FDSW"): its entry and long-name parts are marked deleted and made
  // durable before its chain is freed, so a crash leaves lost clusters at
  // worst. An entry that no longer matches the copy is left alone (false,
  // no error).
  bool DeleteRestoreCopy(const engine::EngineState::RestoreCopy& copy);
  // The file's runs from FatTable, bounded by the cluster count.
  bool ReadChain(std::int32_t firstCluster, engine::RunList& runs) const;
  // Whether clusters start .. start + length - 1 are free in the FAT on disk.
  bool TargetFreeOnDisk(std::int32_t start, std::int32_t length);
  // Cluster number of the first cluster of a folder's parent (0 for the root).
  std::int32_t ParentClusterOf(std::int32_t file) const;
  // How many folders lie above an entry (0 for one in the root).
  std::int32_t FolderDepth(std::int32_t file) const;

  // The open-file list as it stood at analysis time; CheckTargetEntry
  // re-checks files only when it was rebuilt since.
  void NoteAnalysisDone(std::uint32_t openFileListBuilds);
  // Set when a lock refresh during a copy found another program's writes.
  bool WrittenDuringCopy() const { return writtenDuringCopy_; }

 private:
  std::uint32_t FatWidth() const;
  std::uint64_t ClusterSector(std::int32_t cluster) const;
  bool ValidGeometry() const;
  bool ReadFatFromDisk(std::vector<std::uint8_t>& out);
  std::uint32_t DiskEntry(const std::vector<std::uint8_t>& fat, std::int32_t n) const;
  void StoreEntry(std::int32_t n);
  // (first sector, count) ranges within the FAT, every one to each copy.
  bool WriteFatSectorRanges(std::span<const std::pair<std::uint32_t, std::uint32_t>> ranges);
  bool WriteFsInfo(std::uint32_t freeCount, std::uint32_t nextFree);
  // Marks FAT sectors first .. first + count - 1 as changed in the kept
  // table but not yet written; WriteOutFat sends them to every copy.
  void HoldFatSectors(std::uint32_t first, std::uint32_t count);
  bool WriteOutFat();
  // Whether the kept table is known to be the one on disk.
  bool FatCopyCurrent() const;
  bool Durable();
  // The same steps without a barrier: MoveFileFat places the barriers.
  bool StageFatRange(std::int32_t start, std::int32_t length);
  bool StageCopy(std::int32_t file, std::int32_t target, const engine::RunList& source);
  bool StageEntryCluster(std::int32_t oldCluster, std::int32_t newCluster, std::span<std::uint8_t> entries,
                         std::int32_t index, std::uint32_t sector);
  bool StageDotEntries(std::int32_t cluster, std::int32_t parent);
  void IndexSubfolders();
  // sectors, when given, receives the sector of each ".." written.
  bool StageChildDotDots(std::int32_t file, std::int32_t newCluster, std::vector<std::uint32_t>* sectors = nullptr);
  // Every write of the mover goes through here, keeping the kept sector
  // copies equal to what was written.
  bool WriteThrough(std::uint32_t first, std::span<const std::uint8_t> data, std::uint32_t count, std::uint32_t kind);
  bool SectorCopiesUsable();
  // One directory sector: the copy held for the switches under way, a kept
  // copy, or the disk.
  bool ReadDirSector(std::uint32_t sector, std::span<std::uint8_t> out);
  // Held while the group's switches are made (holdingDir_), else written.
  bool WriteDirSector(std::uint32_t sector, std::span<const std::uint8_t> bytes);
  // Writes the held directory sectors in sector order, stopping at the
  // first failure. Returns kAllWritten, or the first sector of the write
  // that failed: held sectors below it went out, the rest may not have.
  std::uint64_t WriteOutHeldDir();
  static constexpr std::uint64_t kAllWritten = ~0ull;
  static constexpr std::uint32_t kDirEntryBytes = 32;
  static constexpr std::size_t kMaxDirRunBytes = 1u << 20;
  void GiveUp(std::int32_t file, const std::string& name);
  // Where a move's claim of its target stands: held in the kept table
  // (written out with the next barrier), out on disk, or dropped unwritten
  // with the table when another program wrote.
  enum class ClaimState { None, Held, OnDisk, Discarded };
  // A move whose target is claimed and copied, its entry not yet switched.
  struct PendingMove {
    std::int32_t File = 0;
    std::int32_t OldFirst = 0;
    std::int32_t Target = 0;
    std::int32_t Clusters = 0;
    engine::RunList Source;
    bool Folder = false;
    ClaimState Claim = ClaimState::None;
  };
  // Gives the claimed targets of the waiting moves (and extra, the current
  // move's) back against the FAT as it is on disk now, when the write lock
  // is held; without it they stay claimed (lost clusters at worst).
  void DropPending(const engine::RunList& extra);
  // Re-reads the FAT from disk into the copy the mover writes from and into
  // FatTable, so later writes carry other programs' changes.
  bool ReloadFat();
  std::uint32_t ForeignWrites() const;
  bool TouchesPending(std::int32_t file, std::int32_t target, std::int32_t clusters) const;
  void MarkWaitingSource(const engine::RunList& runs, bool waiting);

  engine::EngineState& s_;
  SectorAccess& io_;
  Vwin32Client* lock_;
  std::vector<std::uint8_t> fatBytes_;  // FAT copy as on disk, kept current by every write
  std::vector<std::uint8_t> transfer_;     // the copy buffer when no device session lends one
  std::span<std::uint8_t> transferView_;   // the copy buffer in use
  bool begun_ = false;
  bool writtenDuringCopy_ = false;
  bool unsynced_ = false;  // a write went out since the last barrier
  std::uint32_t openListBuildsAtAnalysis_ = 0;
  std::vector<PendingMove> pending_;
  std::int64_t pendingBytes_ = 0;
  std::int32_t groupMoves_ = 1;
  std::int64_t groupBytes_ = 0;
  std::uint32_t foreignWritesAtGroupStart_ = 0;
  std::vector<bool> waitingSource_;  // per cluster: source of a waiting move
  std::vector<bool> fatDirty_;       // per FAT sector: changed in fatBytes_, not yet written
  bool anyFatDirty_ = false;
  std::uint32_t dirtyLow_ = 0;       // dirty sectors lie in dirtyLow_ .. dirtyHigh_ - 1
  std::uint32_t dirtyHigh_ = 0;
  std::uint32_t fatLoadedAt_ = 0;    // ForeignWrites() when fatBytes_ was read
  ClaimState inflightClaim_ = ClaimState::None;  // the claim of the move under way
  SectorCopies sectorCopies_;        // directory sectors as on disk
  std::uint32_t copiesAt_ = 0;       // ForeignWrites() when they were taken
  bool holdingDir_ = false;
  std::vector<std::int32_t> folderNumberOf_;             // per file: its folder number, -1 for a file
  std::vector<std::vector<std::int32_t>> subfolders_;    // per folder number: the folders in it
  std::int32_t indexedFiles_ = -1;
  std::int32_t indexedFolders_ = -1;
  std::map<std::uint32_t, std::vector<std::uint8_t>> heldDir_;  // switched sectors not yet written
};

}  // namespace zarnix::fat
