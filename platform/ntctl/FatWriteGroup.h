// A group of writes to a FAT volume that shares its barriers: while the
// group is open every write is held in memory (the volume's own reads see
// it) and every barrier asked for is let pass; Commit then brings the
// volume from what the disk held before to what the group wrote in an
// order a crash cannot hurt, whatever the writes were:
//
//   1. every table entry that claims a cluster free on the disk, and every
//      write into a cluster free on the disk;            barrier
//   2. every other changed entry (links, end marks) except frees, every
//      other write (folder entries, FSInfo, clusters in use);  barrier
//   3. the entries that free clusters.
//
// So a link or a folder entry never reaches the disk before the cluster it
// names is claimed there, and a cluster is freed only once nothing on the
// disk names it. What the group does not keep is the order of the data
// against the switches: a file whose content nobody needs after a crash
// (the erase file) is the only one that may be written through a group. A
// crash loses at most the group's claims, as lost clusters.
//
// The phases are worked out per table entry from the disk's table and the
// group's, so the group need not know which operation wrote what.
//
// A data write into clusters free on the disk, and free there when the
// group opened, belongs to the first step whatever comes after it: it goes
// to the disk at once instead of being held, so the erase file's data is
// neither copied into memory nor written twice. It still counts toward
// the group's bound, as the claims it comes with do.
//
// While the group is open its owner does not look for other programs'
// changes call by call (reading the whole table each time cost more than
// the erase). The group keeps the table as it was found when it opened,
// and Commit first compares the disk with it wherever the group writes:
// where the table's sectors or the entries of clusters it writes differ,
// another program changed them, and nothing of the group is written
// (kChangedByOthers): the volume stays as it was when the group opened,
// as after a crash.
#pragma once

#include <cerrno>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/BlockDevice.h"
#include "platform/files/fat/FatGeometry.h"
#include "platform/ntctl/BarrierWriteBuffer.h"

namespace zarnix::platform::ntctl {

class FatWriteGroup final : public BlockDevice {
 public:
  explicit FatWriteGroup(BlockDevice& inner) : inner_(inner) {}
  void SetGeometry(const files::fat::FatGeometry& geo) { geo_ = geo; }

  std::uint64_t SizeBytes() const override { return inner_.SizeBytes(); }
  bool IsWritable() const override { return inner_.IsWritable(); }
  IoStatus ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override;
  // Held while the group is open, or while an earlier commit left writes
  // held (a failed write): a later write must not pass what is held.
  IoStatus WriteAt(std::uint64_t offset, std::span<const std::uint8_t> data) override;
  // Nothing while open; otherwise what is held is committed first.
  IoStatus Sync() override;
  std::string Describe() const override { return inner_.Describe(); }

  // What Commit gives when another program changed what the group writes.
  static constexpr IoStatus kChangedByOthers = ESTALE;

  // Opens the group; table: the active table copy as the volume found it
  // on the disk just now.
  void Open(std::span<const std::uint8_t> table) {
    if (!open_) found_.assign(table.begin(), table.end());
    open_ = true;
  }
  bool IsOpen() const { return open_; }
  // The group holds as much as one crash may lose (MoveGroupBound.h).
  bool Full() const;
  // Writes the group out in the three steps above and closes it; the
  // last step waits for the next barrier. Nothing held: nothing written.
  // On a failure what was not written stays held.
  IoStatus Commit();
  // Forgets the group unwritten (after kChangedByOthers).
  void Discard() {
    held_.Clear();
    passed_ = 0;
    open_ = false;
  }

 private:
  BlockDevice& inner_;
  files::fat::FatGeometry geo_;
  BarrierWriteBuffer held_;
  bool open_ = false;
  std::vector<std::uint8_t> found_;  // the active table as the group found it
  std::uint64_t passed_ = 0;         // bytes written at once since the group opened

  // Whether [offset, offset + length) lies in the data area, in clusters
  // free in the table the group found and free on the disk now, with none
  // of its bytes held.
  bool IntoClustersFreeOnDisk(std::uint64_t offset, std::uint64_t length);
};

}  // namespace zarnix::platform::ntctl
