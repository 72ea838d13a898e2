// The FAT mover's copy of a file's data to its claimed target, through
// the device session's transfer buffer where there is one, giving the
// write lock back now and then so other programs are not held up (and
// noticing when one of them wrote meanwhile).
#include "fat/FatMover.h"

#include <algorithm>

#include "engine/IndexCast.h"

namespace zarnix::fat {

using engine::FileEntry;
using engine::RunList;

namespace {

using engine::AsIndex;

}  // namespace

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

}  // namespace zarnix::fat
