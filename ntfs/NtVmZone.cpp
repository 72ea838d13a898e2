/*
 * Connects the zone phases to the NT placement code. Allocation goes through AllocatePlacedFile
 * over a VolumeFileHost on the pass's volume, and each call that changes allocation reads the free
 * space again.
 */
#include "ntfs/NtVmZone.h"

#include "ntfs/AssembleInWindow.h"
#include "ntfs/NtfsAnalysis.h"
#include "ntfs/SpecialFiles.h"
#include "ntfs/VolumeBitmap.h"

namespace zarnix::ntfs {

std::int64_t NtVmZoneHost::AllocateRange(const std::string& name, std::int32_t start, std::int64_t count) {
  PlacedFileJob job;
  job.Host = &files_;
  job.Mover = n_.Mover;
  // AllocatePlacedFile rewrites its start argument; the first cluster placed is not passed back to
  // the caller.
  std::int32_t first = start;
  return AllocatePlacedFile(ctx_, n_, job, name, first, count, false);
}

bool NtVmZoneHost::EmptyFile(const std::string& name) {
  engine::EngineState& s = ctx_.s;
  const std::string path = s.DriveRoot + name;
  // A missing file gives false without touching free space; otherwise the result is whether
  // truncating to zero worked.
  if (files_.Length(path) < 0) return false;
  const bool ok = files_.SetLength(path, 0) == 0;
  WaitForHeldFree(ctx_, n_);
  ntfs::RefreshFreeSpace(s, n_);
  return ok;
}

std::vector<engine::RunList> NtVmZoneHost::SpecialFixedRuns() {
  engine::EngineState& s = ctx_.s;
  std::vector<engine::RunList> out = n_.FixedRunList;
  if (!s.IsNtfs) return out;
  // ReadRecordRuns leaves a file's extra runs in n_.ExtraRuns, so that list is cleared for each
  // file and restored afterwards; each file adds two lists, its runs and then its extra runs.
  const engine::RunList keepExtra = n_.ExtraRuns;
  for (std::int32_t i = 1; i <= s.FileTableCount && static_cast<std::size_t>(i) < s.FileTable.size() &&
                           static_cast<std::size_t>(i) < s.FileRecordNumbers.size();
       ++i) {
    if ((s.File(i).Flags & engine::ZoneFixedMask(s)) == 0) continue;
    if (i == s.PagingFileIndex || i == s.NewPagingFileIndex || i == s.HiberfileIndex) continue;
    engine::RunList runs;
    RecordInfo info;
    info.FullScan = true;
    n_.ExtraRuns.Clear();
    ReadRecordRuns(s, n_, s.FileRecordNumbers[static_cast<std::size_t>(i)], runs, info);
    out.push_back(runs);
    out.push_back(n_.ExtraRuns);
  }
  n_.ExtraRuns = keepExtra;
  return out;
}

bool NtVmZoneHost::VacateZonePieces(std::int32_t file) {
  const engine::EngineState& s = ctx_.s;
  if (!s.IsNtfs || s.ReservedZoneEnd <= s.ReservedZoneStart) return false;
  return VacateRange(ctx_, n_, file, s.ReservedZoneStart,
                     static_cast<std::int64_t>(s.ReservedZoneEnd) - s.ReservedZoneStart, s.ReservedZoneEnd);
}

void NtVmZoneHost::RefreshFreeSpace() { ntfs::RefreshFreeSpace(ctx_.s, n_); }

}  // namespace zarnix::ntfs
