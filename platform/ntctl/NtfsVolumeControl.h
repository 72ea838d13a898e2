// The NT control operations over an NTFS image, on libntfs-3g. One mutex
// serialises every operation, so the mover worker and the engine may share
// one volume. A move returns once its data is copied to claimed clusters;
// up to kMaxPendingMoves such moves then share one barrier for their copies
// and one for their switched mapping pairs before their sources are freed.
// A move onto clusters a waiting move gives up waits one level above that
// move: its data is read now and kept, and written only once the switch
// of the move it follows is durable (a pass packs files into the room the
// last ones left, and finishing the group there cost two barriers each
// time). A group of L levels ends with 2L barriers.
// Whatever could tell a waiting move from a finished one (its file's runs,
// a record, raw sectors, Flush) finishes them first.
// A move of $MFT's own data (never of its first 16 records) waits for no
// barrier: it finishes the waiting moves, then copies, switches record 0
// (and its mirror copy) and frees the source before it returns.
#pragma once

#include <map>
#include <memory>
#include <unordered_map>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/BlockDevice.h"
#include "platform/MoveGroupBound.h"
#include "platform/ntctl/ClaimsAgainstBitmap.h"
#include "platform/ntctl/ClusterOwners.h"
#include "platform/ntctl/NtVolumeControl.h"
#include "platform/ntctl/NtfsRecordView.h"
#include "platform/ntctl/RunSplice.h"

struct _ntfs_volume;
struct ntfs_device;

namespace zarnix::platform::ntctl {

class NtfsVolumeControl final : public NtVolumeControl {
 public:
  // Mounts the image, or the status and the text saying why it cannot be.
  // ignoreHiberfile skips the library's hibernation check, which also
  // refuses a hiberfil.sys shorter than its header: only for the empty file
  // this program leaves when it gave the file up (see system/DriveSession).
  static MountResult<NtfsVolumeControl> Mount(BlockDevice& device, bool writable, bool ignoreHiberfile = false);
  ~NtfsVolumeControl() override;

  std::string FileSystemName() const override { return "NTFS"; }
  bool IsWritable() const override { return writable_; }
  std::uint32_t BytesPerSector() const override;
  std::uint32_t BytesPerCluster() const override;
  std::int64_t TotalClusters() const override;

  NtStatus GetNtfsVolumeData(NtfsVolumeData& out) override;
  NtStatus GetFileRecord(std::uint64_t recordNumber, std::uint64_t& recordNumberOut,
                         std::vector<std::uint8_t>& recordOut) override;
  NtStatus GetVolumeBitmap(std::int64_t startingLcn, std::span<std::uint8_t> out,
                           VolumeBitmapResult& result) override;
  NtStatus OpenFile(std::string_view path, std::uint32_t access,
                    std::unique_ptr<NtFile>& out) override;
  NtStatus OpenFileById(std::uint64_t recordNumber, std::uint32_t access,
                        std::unique_ptr<NtFile>& out) override;
  NtStatus GetRetrievalPointers(NtFile& file, std::int64_t startingVcn, std::size_t maxExtents,
                                RetrievalPointers& out) override;
  NtStatus MoveFile(NtFile& file, std::int64_t startingVcn, std::int64_t startingLcn,
                    std::uint32_t clusterCount) override;
  NtStatus SetCompression(NtFile& file, std::uint16_t format) override;
  NtStatus ReadSectors(std::uint64_t firstSector, std::span<std::uint8_t> out) override;
  NtStatus Flush() override;
  NtStatus WriteFault() const override;
  std::vector<UndoneMove> TakeUndoneMoves() override;
  std::vector<ClusterRange> ClustersLeftInUse() const override;
  // $Bitmap against every record's claims (NtfsVolumeControlOwners.cpp).
  NtStatus LostClusters(std::vector<ClusterRange>& out) override;
  // File operations by path (NtfsVolumeControlFiles.cpp).
  NtStatus FileCreateEmpty(std::string_view path) override;
  NtStatus FileSetLength(std::string_view path, std::int64_t bytes) override;
  NtStatus FileWrite(std::string_view path, std::int64_t offset, std::span<const std::uint8_t> data) override;
  NtStatus FileDelete(std::string_view path) override;
  NtStatus FileLength(std::string_view path, std::int64_t& bytes) override;

  // The clusters every in-use record claims, as the runs of its
  // non-resident attributes say (a disk check compares them with $Bitmap).
  // kErrIoDevice when the MFT's own bitmap cannot be read.
  NtStatus ClusterClaims(ClusterOwners& out);
  // Frees the lost clusters in $Bitmap and makes that durable; freed says
  // how many. A volume where a record's claims also collide with another's
  // or with $Bitmap is left alone (kErrFileCorrupt): which clusters are
  // really nobody's is then for a full checker to say.
  NtStatus FreeLostClusters(std::int64_t& freed);

  // What the mount's device operations keep (NtfsMountDevice.h).
  struct DeviceState;

 private:
  NtfsVolumeControl(std::unique_ptr<DeviceState> state, _ntfs_volume* vol, bool writable);
  // A move whose data is copied and claimed but whose owner switch waits
  // for the next commit, so that several moves share their barriers.
  struct PendingMove {
    std::uint64_t Record = 0;
    bool Folder = false;
    std::int64_t Vcn = 0;
    std::int64_t Lcn = 0;
    std::int64_t Count = 0;      // virtual clusters of the range
    std::int64_t Claimed = 0;    // clusters taken at Lcn: Count less a sparse stream's holes
    bool Sparse = false;
    std::vector<VcnRun> Pieces;  // the source, freed once the switch is durable
    // 0: copied at once. Above: the target takes clusters of waiting moves'
    // sources (Taken, already marked in use), the highest of them at level
    // Level - 1; Data is the copy, written once that level's switches are
    // durable.
    int Level = 0;
    std::vector<ClusterRange> Taken;
    std::vector<std::uint8_t> Data;
  };
  // A waiting move's source piece: its clusters and its move's level.
  struct PendingSource {
    std::int64_t Count = 0;
    int Level = 0;
  };
  // Each barrier costs the host a flush, whatever it carries; the copies
  // a group holds are bounded by bytes below, so the count can be large.
  static constexpr std::size_t kMaxPendingMoves = 16384;
  static constexpr std::int64_t kMaxPendingBytes = kMoveGroupBytes;
  static constexpr std::int64_t kCopyChunkBytes = std::int64_t{4} << 20;

  // Check, claim and copy, then wait for the group (NtfsMoveClaimCopy.cpp).
  NtStatus MoveLocked(std::uint64_t record, bool folder, std::int64_t vcn, std::int64_t lcn,
                      std::int64_t count);
  // $MFT's own data: its own barrier group, never a waiting move (NtfsMftMove.cpp).
  NtStatus MoveMftLocked(std::int64_t vcn, std::int64_t lcn, std::int64_t count);
  // Copies the source pieces to [lcn, ...) on clusters already claimed.
  bool CopyPieces(const std::vector<VcnRun>& pieces, std::int64_t lcn);
  // One chunk of a copy, device byte offsets.
  bool CopyChunk(std::uint64_t from, std::uint64_t to, std::uint64_t bytes);
  NtStatus TargetIsFree(std::int64_t lcn, std::int64_t count);
  // Whether a move of `record` onto [lcn, lcn + count) depends on a waiting move.
  bool TouchesPending(std::uint64_t record, std::int64_t lcn, std::int64_t count) const;
  // Splits a target into clusters waiting moves give up (taken: none of
  // them already taken by another move, else kErrAccessDenied) and the rest
  // (fresh), and the level a move onto it waits at.
  NtStatus SplitTarget(std::int64_t lcn, std::int64_t count, int& level, std::vector<ClusterRange>& taken,
                       std::vector<ClusterRange>& fresh) const;
  // Reads the source pieces into data, in order.
  bool ReadPieces(const std::vector<VcnRun>& pieces, std::vector<std::uint8_t>& data);
  // Writes a kept copy at lcn, as the copies of the moves at level 0 go.
  bool WriteKept(std::int64_t lcn, std::span<const std::uint8_t> data);
  // Gives back what the move claimed itself; clusters it took from another
  // move's source stay in use (listed in leftInUse_).
  void UnclaimOwn(const PendingMove& m);
  // Barrier, switch every waiting move, barrier, free their sources. When
  // a barrier or write fails, each waiting move is either done or listed
  // in undone_, and the clusters that must stay claimed in leftInUse_
  // (NtfsMoveCommit.cpp).
  NtStatus CommitPending();
  // The status of a failed device operation: the write fault when a write
  // or barrier failed, else a read error.
  NtStatus IoFailure() const;
  // Where the record's stream has [vcn, vcn + count) now: true when at lcn.
  bool RecordPointsAt(const PendingMove& m);
  NtStatus SwitchOwner(const PendingMove& m, bool& wrote);
  void Unclaim(std::int64_t lcn, std::int64_t count);
  // Second line of defence against damage the analysis missed: a move
  // whose source another record also claims, or whose target a record
  // claims though $Bitmap calls it free, is refused (NtfsVolumeControlOwners.cpp).
  NtStatus CheckOwners(std::uint64_t record, const std::vector<VcnRun>& pieces, std::int64_t lcn,
                       std::int64_t count);
  bool EnsureOwners();
  // Every cluster range where $Bitmap and the records' claims disagree
  // (waiting moves finished first, whose targets no record claims yet).
  NtStatus ClaimMismatches(std::vector<std::pair<ClaimMismatch, ClusterRange>>& out);
  // The library allocates a growing stream by $Bitmap alone: whether the
  // record's clusters now include any another record claims.
  bool GrewOntoOthers(std::uint64_t record);
  // A stream grown from `before` bytes onto another record's clusters is
  // cut back to before and the growth refused (kErrFileCorrupt), so that
  // nothing is ever written there.
  NtStatus RefuseForeignGrowth(std::uint64_t record, std::int64_t before);
  void ClaimRunsOf(std::uint64_t record);
  void OwnerMoved(std::uint64_t record, const std::vector<VcnRun>& pieces, std::int64_t lcn, std::int64_t count);
  // A file operation changed the record's clusters.
  void OwnerChanged(std::uint64_t record);

  // What the queries and moves of a file need of its record: a move used
  // to open the same record four or five times (to open the file, to read
  // its runs twice, to move it). Views are dropped whenever a write reaches
  // the MFT's clusters, so they never say more than the records do.
  static constexpr std::size_t kMaxViews = 8192;
  // The record's view, read now when not kept; nullptr when the record or
  // its stream cannot be read cleanly (the caller then takes the long way,
  // which says why).
  const RecordView* ViewOf(std::uint64_t record);
  // Where the MFT lies, for telling record writes from other writes; after
  // anything that may move or grow it.
  void RememberMftPlace();

  mutable std::mutex mutex_;
  std::unique_ptr<DeviceState> state_;
  _ntfs_volume* vol_;
  bool writable_;
  std::vector<PendingMove> pending_;
  // The records and source clusters of pending_, for the checks every
  // call makes against the waiting moves (a group holds up to a thousand).
  std::unordered_map<std::uint64_t, std::uint32_t> pendingRecords_;
  std::map<std::int64_t, PendingSource> pendingSources_;  // by first cluster
  // Clusters of waiting sources a move at a higher level has taken, first
  // cluster -> clusters: in use to every caller, and not freed with the source.
  std::map<std::int64_t, std::int64_t> takenSources_;
  std::vector<UndoneMove> undone_;
  std::vector<ClusterRange> leftInUse_;
  std::int64_t pendingClusters_ = 0;
  std::vector<std::uint8_t> copyBuffer_;
  ClusterOwners owners_;
  bool ownersBuilt_ = false;
  std::unordered_map<std::uint64_t, RecordView> views_;
  std::vector<std::uint8_t> recordBytes_;  // one record read for a view
  std::uint64_t viewsAtMftWrite_ = 0;
  std::int64_t mftBytesFor_ = -1;  // the MFT's allocated size when its place was taken
};

}  // namespace zarnix::platform::ntctl
