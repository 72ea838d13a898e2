// The NT control operations over a FAT12/16/32 image: volume bitmap,
// retrieval pointers and move file, on the platform's FAT structures.
// Clusters are numbered from 0 as the NT file system reports them (FAT
// cluster 2 is cluster 0 here).
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/BlockDevice.h"
#include "platform/files/fat/FatGeometry.h"
#include "platform/files/fat/FatTable.h"
#include "platform/ntctl/FatFolderSlots.h"
#include "platform/ntctl/FatMoveSources.h"
#include "platform/ntctl/FatWriteGroup.h"
#include "platform/ntctl/HeldWritesDevice.h"
#include "platform/ntctl/NtVolumeControl.h"
#include "platform/ntctl/WriteNotingDevice.h"

namespace zarnix::platform::ntctl {

class FatVolumeControl final : public NtVolumeControl {
 public:
  static MountResult<FatVolumeControl> Mount(BlockDevice& device, bool writable);

  // Settles the last move, as closing the volume handle would.
  ~FatVolumeControl() override;
  std::string FileSystemName() const override;
  bool IsWritable() const override { return writable_; }
  std::uint32_t BytesPerSector() const override { return geo_.bytesPerSector; }
  std::uint32_t BytesPerCluster() const override { return geo_.bytesPerCluster; }
  std::int64_t TotalClusters() const override { return geo_.clusterCount; }

  NtStatus GetNtfsVolumeData(NtfsVolumeData&) override { return kErrInvalidFunction; }
  NtStatus GetFileRecord(std::uint64_t, std::uint64_t&, std::vector<std::uint8_t>&) override {
    return kErrInvalidFunction;
  }
  NtStatus GetVolumeBitmap(std::int64_t startingLcn, std::span<std::uint8_t> out,
                           VolumeBitmapResult& result) override;
  NtStatus OpenFile(std::string_view path, std::uint32_t access, std::unique_ptr<NtFile>& out) override;
  NtStatus OpenFileById(std::uint64_t, std::uint32_t, std::unique_ptr<NtFile>&) override {
    return kErrInvalidFunction;
  }
  NtStatus GetRetrievalPointers(NtFile& file, std::int64_t startingVcn, std::size_t maxExtents,
                                RetrievalPointers& out) override;
  NtStatus MoveFile(NtFile& file, std::int64_t startingVcn, std::int64_t startingLcn,
                    std::uint32_t clusterCount) override;
  NtStatus SetCompression(NtFile&, std::uint16_t) override { return kErrInvalidFunction; }
  NtStatus ReadSectors(std::uint64_t firstSector, std::span<std::uint8_t> out) override;
  NtStatus Flush() override;
  NtStatus WriteFault() const override;
  ChangeCounts Changes() const override { return {true, ownChanges_.load(), othersSeen_.load()}; }
  // The scratch file's writes and moves go through one FatWriteGroup.
  void SetScratchFile(std::string_view path) override;
  // File operations by path (FatVolumeControlFiles.cpp).
  NtStatus FileCreateEmpty(std::string_view path) override;
  NtStatus FileSetLength(std::string_view path, std::int64_t bytes) override;
  NtStatus FileWrite(std::string_view path, std::int64_t offset, std::span<const std::uint8_t> data) override;
  NtStatus FileDelete(std::string_view path) override;
  NtStatus FileLength(std::string_view path, std::int64_t& bytes) override;

 private:
  FatVolumeControl(BlockDevice& device, bool writable)
      : noting_(device), group_(noting_), held_(group_), device_(held_), writable_(writable) {}
  // A call about the file at path: one about the scratch file joins the
  // open group (a full group is written out first and a new one opened);
  // any other first writes out the group (EndGroup).
  NtStatus JoinOrEndGroup(std::string_view path);
  NtStatus EndGroup();
  // The write fault when a write or barrier failed, else a read error.
  NtStatus IoFailure() const;
  // A file's directory entry as read for its chain: where its folder's
  // slots lie and the entry's 32 bytes (none for the root).
  struct EntryRead {
    bool Read = false;
    FatFolderSlots Slots;
    std::uint8_t Bytes[files::fat::kSlotSize] = {};
  };
  // The file's clusters, from its directory entry read again; the folder
  // holding that entry adds the clusters whose links lead to the entry's
  // cluster to folderClusters.
  NtStatus CurrentChain(NtFile& file, std::vector<std::uint32_t>& chain,
                        std::vector<std::uint32_t>* folderClusters = nullptr, EntryRead* entry = nullptr);
  // CurrentChain after making sure the table entries it and `alsoWatched`
  // depend on are what the volume holds: when another program changed them,
  // the whole table is read again first.
  NtStatus CheckedChain(NtFile& file, std::vector<std::uint32_t>& chain,
                        std::span<const std::uint32_t> alsoWatched, EntryRead* entry = nullptr);
  // The entry named `name` in the folder starting at folder (0: root): the
  // slot of its short entry and those 32 bytes as the volume holds them.
  // kErrFileNotFound when there is none.
  NtStatus FindEntry(std::uint32_t folder, std::string_view name, std::size_t& slot, std::vector<std::uint8_t>& entry);
  // The first clusters of the subfolders of the folder starting at folder.
  NtStatus Subfolders(std::uint32_t folder, std::vector<std::uint32_t>& out);
  // Points the ".." entry of the subfolder starting at child from the
  // folder's old first cluster to its new one.
  NtStatus PointDotDot(std::uint32_t child, std::uint32_t from, std::uint32_t to);
  // The whole table checked against the volume, read again when it differs.
  NtStatus ReloadIfOthersWrote();
  // Moves share barriers. A move's source is freed only once a barrier has
  // made its switch durable, and a switch is written only after a barrier
  // has made its copy durable. Advance issues the group's barrier and moves
  // each waiting move one step on; Settle brings every move to its end.
  NtStatus Advance();
  NtStatus Settle();
  // Advances until no cluster of the target waits any more (two barriers
  // at most).
  NtStatus FreeWaitingTarget(std::span<const std::uint32_t> target);
  NtStatus FreeSources(FatMoveSources& sources);
  bool IsWaitingSource(std::uint32_t cluster) const {
    return heldSource_.Contains(cluster) || waitingSource_.Contains(cluster);
  }

  std::mutex mutex_;
  WriteNotingDevice noting_;  // every write goes through it
  FatWriteGroup group_;       // the scratch file's shared barriers
  HeldWritesDevice held_;     // and every read and write through this
  BlockDevice& device_;
  bool writable_;
  files::fat::FatGeometry geo_;
  // Loaded once at mount and kept current by this volume's own writes;
  // read again only when the volume shows another program's changes.
  files::fat::FatTable fat_;
  // Names of the folders looked in, so that opening a file by path does
  // not parse its whole folder each time; every hit is checked against
  // the slots on the volume (see FatFolderNames). Bounded by the names
  // kept, the folder used longest ago making room first: a pass opens
  // files all over the volume, and dropping every folder at once had each
  // one indexed again and again.
  struct NamedFolder {
    FatFolderNames Names;
    std::uint64_t LastUse = 0;
  };
  std::map<std::uint32_t, NamedFolder> names_;
  std::size_t namedEntries_ = 0;
  std::uint64_t namesClock_ = 0;
  void ForgetNames(std::uint32_t folder);
  void MakeRoomForNames(std::size_t entries);
  // Counted by every operation that may write (before it does) and by
  // every reading again of the table after another program changed it.
  // A move through the mover's thread counts too, hence atomic.
  std::atomic<std::uint64_t> ownChanges_{0};
  std::atomic<std::uint64_t> othersSeen_{0};
  // Something was written since the last barrier (Flush has work to do).
  bool unsynced_ = false;
  // The scratch file's path as ScratchKey gives it; empty: none.
  std::string scratch_;
  // Source clusters (with the entries they held) of moves whose switch is
  // held back, and of moves whose switch is written but not yet durable.
  FatMoveSources heldSource_;
  FatMoveSources waitingSource_;
  // Holds a piece of a move's data on its way from source to target.
  std::vector<std::uint8_t> copyBuffer_;
  // The moves and bytes copied since the group's last barrier.
  std::uint32_t groupMoves_ = 0;
  std::uint64_t groupBytes_ = 0;
};

}  // namespace zarnix::platform::ntctl
