// The NT file-system control operations, emulated over one volume image:
// NTFS volume data, file records, the volume bitmap, retrieval pointers,
// move file and set compression. Two backends answer them: NTFS images on
// libntfs-3g (NtfsVolumeControl) and FAT images with our own code.
//
// Cluster numbers are the file system's own (NTFS and FAT alike from 0, as
// Windows reports them); the engine adds its FAT offset itself.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ntctl/NtStatus.h"

namespace zarnix::platform::ntctl {

class NtVolumeControl;

// A volume mounted for the NT control operations, or the system's status
// and the text telling the user why it was refused.
template <class V = NtVolumeControl>
struct MountResult {
  std::unique_ptr<V> Volume;
  NtStatus Status = kOk;
  std::string Message;

  MountResult() = default;
  MountResult(std::unique_ptr<V> volume) : Volume(std::move(volume)) {}
  MountResult(NtStatus status, std::string message) : Status(status), Message(std::move(message)) {}
  template <class Derived>
  MountResult(MountResult<Derived>&& other)
      : Volume(std::move(other.Volume)), Status(other.Status), Message(std::move(other.Message)) {}
};

// FSCTL_GET_NTFS_VOLUME_DATA.
struct NtfsVolumeData {
  std::int64_t VolumeSerialNumber = 0;
  std::int64_t NumberSectors = 0;
  std::int64_t TotalClusters = 0;
  std::int64_t FreeClusters = 0;
  std::int64_t TotalReserved = 0;
  std::uint32_t BytesPerSector = 0;
  std::uint32_t BytesPerCluster = 0;
  std::uint32_t BytesPerFileRecordSegment = 0;
  std::uint32_t ClustersPerFileRecordSegment = 0;
  std::int64_t MftValidDataLength = 0;
  std::int64_t MftStartLcn = 0;
  std::int64_t Mft2StartLcn = 0;
  std::int64_t MftZoneStart = 0;
  std::int64_t MftZoneEnd = 0;  // first cluster after the zone
};

// FSCTL_GET_VOLUME_BITMAP: bits from StartingLcn (rounded down to a
// multiple of 8); BitmapSize counts the clusters from StartingLcn to the
// end of the volume. BytesCopied < needed with kErrMoreData.
struct VolumeBitmapResult {
  std::int64_t StartingLcn = 0;
  std::int64_t BitmapSize = 0;
  std::size_t BytesCopied = 0;
};

// One extent of FSCTL_GET_RETRIEVAL_POINTERS: the clusters from the
// previous extent's NextVcn (or StartingVcn) up to NextVcn lie at Lcn;
// Lcn = -1 marks a sparse (unallocated) extent.
struct Extent {
  std::int64_t NextVcn = 0;
  std::int64_t Lcn = 0;
};
inline constexpr std::int64_t kSparseLcn = -1;

struct RetrievalPointers {
  std::int64_t StartingVcn = 0;
  std::vector<Extent> Extents;
};

// A move that MoveFile accepted but a later failed barrier gave back: the
// file still holds its old clusters there.
struct UndoneMove {
  std::uint64_t Record = 0;  // NTFS record of the file
  std::int64_t Vcn = 0;
  std::int64_t Lcn = 0;       // the target it did not reach
  std::int64_t Clusters = 0;  // clusters that would have moved
};

// Clusters on the volume, [Lcn, Lcn + Count).
struct ClusterRange {
  std::int64_t Lcn = 0;
  std::int64_t Count = 0;
};

// How many changes a volume made itself and how many another program made
// that it noticed (and read its kept structures again for). Two equal
// readings mean that whatever was read through the volume in between still
// holds, as far as the volume can know; another program's change shows
// only once an operation checks what it touched.
struct ChangeCounts {
  bool Counted = false;  // false: the volume keeps no counts, nothing read may be reused
  std::uint64_t Own = 0;
  std::uint64_t Others = 0;
  bool operator==(const ChangeCounts&) const = default;
};

// An open file or folder of the volume (what a Windows file handle names).
class NtFile {
 public:
  virtual ~NtFile() = default;
  virtual const std::string& Path() const = 0;
  virtual std::uint64_t RecordNumber() const = 0;  // NTFS; 0 on FAT
  virtual bool IsFolder() const = 0;
};

// Access masks of the handle (the subset the program uses).
inline constexpr std::uint32_t kAccessReadData = 0x0001;
inline constexpr std::uint32_t kAccessReadAttributes = 0x0080;

class NtVolumeControl {
 public:
  virtual ~NtVolumeControl() = default;

  // "NTFS", "FAT32", "FAT16" or "FAT12".
  virtual std::string FileSystemName() const = 0;
  virtual bool IsWritable() const = 0;
  virtual std::uint32_t BytesPerSector() const = 0;
  virtual std::uint32_t BytesPerCluster() const = 0;
  virtual std::int64_t TotalClusters() const = 0;

  // NTFS only (kErrInvalidFunction on FAT).
  virtual NtStatus GetNtfsVolumeData(NtfsVolumeData& out) = 0;
  // The MFT record `recordNumber` with its update sequence applied. A torn
  // or unreadable record fails; a record number past the MFT fails with
  // kErrInvalidParameter. recordOut is resized to the record size.
  virtual NtStatus GetFileRecord(std::uint64_t recordNumber, std::uint64_t& recordNumberOut,
                                 std::vector<std::uint8_t>& recordOut) = 0;

  virtual NtStatus GetVolumeBitmap(std::int64_t startingLcn, std::span<std::uint8_t> out,
                                   VolumeBitmapResult& result) = 0;

  // Opens a file or folder by its path on the volume ("\folder\file",
  // case-insensitive, long or short names; "\" is the root folder).
  virtual NtStatus OpenFile(std::string_view path, std::uint32_t access,
                            std::unique_ptr<NtFile>& out) = 0;
  // Opens by MFT record number (NTFS only).
  virtual NtStatus OpenFileById(std::uint64_t recordNumber, std::uint32_t access,
                                std::unique_ptr<NtFile>& out) = 0;

  // Extents of the file's data (a folder: its index allocation) from
  // startingVcn, at most maxExtents of them (kErrMoreData when more exist).
  // Resident or empty data gives kErrHandleEof.
  virtual NtStatus GetRetrievalPointers(NtFile& file, std::int64_t startingVcn,
                                        std::size_t maxExtents, RetrievalPointers& out) = 0;

  // Moves clusterCount clusters of the file from startingVcn to exactly
  // startingLcn, all or nothing. Every later operation sees the move done;
  // it may become durable only with a later operation or Flush. When the
  // barrier that was to finish it fails, the move is given back (the file
  // keeps its old clusters there, TakeUndoneMoves lists it) or stays done,
  // and WriteFault says what failed: the file's content is the same either way.
  virtual NtStatus MoveFile(NtFile& file, std::int64_t startingVcn, std::int64_t startingLcn,
                            std::uint32_t clusterCount) = 0;

  // The first write or barrier of this volume that failed, as a Windows
  // error (kOk: none). From then on no move is accepted.
  virtual NtStatus WriteFault() const { return kOk; }
  // The volume's change counts now.
  virtual ChangeCounts Changes() const { return {}; }
  // Moves MoveFile accepted that were given back since the last call.
  virtual std::vector<UndoneMove> TakeUndoneMoves() { return {}; }
  // Clusters a failed barrier left marked in use that no file may own
  // (both places of a move whose switch is not known to be durable).
  virtual std::vector<ClusterRange> ClustersLeftInUse() const { return {}; }
  // Lost clusters: marked in use, claimed by no file, as a disk check finds
  // them (what a move cut off between its claim and its switch leaves).
  // kErrInvalidFunction when the volume cannot tell (a FAT volume: the
  // analysis counts those from the table itself).
  virtual NtStatus LostClusters(std::vector<ClusterRange>& /*out*/) { return kErrInvalidFunction; }

  // FSCTL_SET_COMPRESSION; only COMPRESSION_FORMAT_NONE (0) on a file that
  // is not compressed is accepted, anything else is refused.
  virtual NtStatus SetCompression(NtFile& file, std::uint16_t format) = 0;

  // Reads whole sectors (the raw volume read of a volume handle).
  virtual NtStatus ReadSectors(std::uint64_t firstSector, std::span<std::uint8_t> out) = 0;

  // Makes every change durable; while a scratch file is named (below),
  // what its building shares may wait for the end of its group.
  virtual NtStatus Flush() = 0;

  // Names the file whose content nobody needs should a crash cut its
  // building short (the erase file: scratch bytes, and the next run or the
  // machine's start deletes what is left of it); empty: none. A volume may
  // let that file's writes, growth and moves share their barriers over many
  // calls, keeping only the order that protects the volume itself: a
  // cluster is claimed on the disk before anything names it, and freed only
  // once nothing on the disk names it. A crash then loses at most one group
  // of claims (MoveGroupBound.h), as lost clusters. Any call about another
  // file, a delete, or the end of the naming first writes out what is
  // shared so far.
  virtual void SetScratchFile(std::string_view /*path*/) {}

  // Win32-like file operations by path ("\\folder\\name"), for the few
  // files the program makes itself (the hibernation file, a file built at a
  // chosen place). They go through this same open volume, so that they and
  // the control operations above share one allocation: a second mount of
  // the image beside this one would not see the other's changes. A volume
  // that does not offer them answers kErrInvalidFunction.
  //
  // Creates an empty file, or empties an existing one; its read-only,
  // hidden and system attributes are cleared.
  virtual NtStatus FileCreateEmpty(std::string_view /*path*/) { return kErrInvalidFunction; }
  // Sets the file's length: growing allocates real clusters that read as
  // zeros; cutting gives the clusters past the end back.
  virtual NtStatus FileSetLength(std::string_view /*path*/, std::int64_t /*bytes*/) { return kErrInvalidFunction; }
  // Writes at offset, growing the file as needed.
  virtual NtStatus FileWrite(std::string_view /*path*/, std::int64_t /*offset*/,
                             std::span<const std::uint8_t> /*data*/) {
    return kErrInvalidFunction;
  }
  // Deletes a file (not a folder).
  virtual NtStatus FileDelete(std::string_view /*path*/) { return kErrInvalidFunction; }
  // The file's length in bytes; kErrFileNotFound when there is none.
  virtual NtStatus FileLength(std::string_view /*path*/, std::int64_t& /*bytes*/) { return kErrInvalidFunction; }
};

}  // namespace zarnix::platform::ntctl
