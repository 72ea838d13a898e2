// The NT family's side of the virtual memory setup's zone phases: the new
// paging file is built over the zone with the placed allocation of the NT
// mover, through the file operations of the volume the pass has open.
#pragma once

#include "engine/VmZone.h"
#include "ntfs/NtMoverPlacedFile.h"
#include "ntfs/NtfsState.h"

namespace zarnix::ntfs {

class NtVmZoneHost final : public engine::VmZoneHost {
 public:
  // n.Volume must be the pass's open, writable volume.
  NtVmZoneHost(engine::DefragContext& ctx, NtfsState& n) : ctx_(ctx), n_(n), files_(*n.Volume) {}
  std::int64_t AllocateRange(const std::string& name, std::int32_t start, std::int64_t count) override;
  bool EmptyFile(const std::string& name) override;
  void RefreshFreeSpace() override;
  // The metadata runs the MFT scan kept, and on NTFS every run of each
  // file kept in place read from its record (a folder's index too, which
  // the retrieval pointers of its path do not give).
  std::vector<engine::RunList> SpecialFixedRuns() override;
  // NTFS moves ranges of a file's virtual clusters, so a file can leave
  // the zone in pieces.
  bool VacateZonePieces(std::int32_t file) override;

 private:
  engine::DefragContext& ctx_;
  NtfsState& n_;
  VolumeFileHost files_;
};

}  // namespace zarnix::ntfs
