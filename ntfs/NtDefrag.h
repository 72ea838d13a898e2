// Defragmenting a volume on the NT family: the move phases the volume pass
// runs once the drive is analysed (make whole, pack, then the MFT-zone and
// MFT steps on NTFS under XP), and a whole defragment of an open NTFS
// volume for the command line and the batch runs.
#pragma once

#include <memory>

#include "engine/VolumePass.h"
#include "ntfs/MoverWorker.h"
#include "ntfs/NtfsState.h"
#include "platform/ntctl/NtVolumeControl.h"

namespace zarnix::ntfs {

class NtMovePhases final : public engine::MovePhases {
 public:
  // mover: the worker for moves of 2 MB and more; nullptr moves in this thread.
  explicit NtMovePhases(NtfsState& n, MoverChannel* mover = nullptr) : n_(n), mover_(mover) {}
  void DefragPass(engine::EngineState& s) override;
  // Clusters moved by the last DefragPass.
  std::int64_t MovedClusters() const { return movedClusters_; }

 private:
  NtfsState& n_;
  MoverChannel* mover_;
  std::int64_t movedClusters_ = 0;
};

// The volume pass's view of an NTFS volume that is already open (the
// caller keeps it open across the pass).
class OpenNtfsVolumeBackend final : public engine::VolumeBackend {
 public:
  OpenNtfsVolumeBackend(NtfsState& n, platform::ntctl::NtVolumeControl& volume) : n_(n), volume_(volume) {}
  bool IdentifyVolume(engine::EngineState& s, bool lock) override;
  bool ReadFat(engine::EngineState&) override { return true; }
  std::int32_t FindFileChain(engine::EngineState& s, const std::string& path, engine::RunList& runs) override;
  bool ScanFat(engine::EngineState&) override { return true; }
  bool WalkFolders(engine::EngineState&) override { return true; }
  bool AnalyzeNtfs(engine::EngineState& s) override;

 private:
  NtfsState& n_;
  platform::ntctl::NtVolumeControl& volume_;
};

// FAT under NT: counts the fragmented folders the folder step is to make
// whole (FragmentedFolders), as the step's counters count them: a folder
// kept in place or unmovable (a bit of kNtFatFolderCountedMask) is not
// counted. The move loop never moves a folder there, and the figure the
// analysis leaves (fragmented chains) already includes them, so the count
// is taken as the move phases begin.
inline constexpr std::uint32_t kNtFatFolderCountedMask = 0xC0000000u;
void CountFragmentedFoldersUnderNt(engine::EngineState& s);
// FAT under NT, at the end of the move phases: a folder still in pieces
// (the edition leaves folders where they stand, or no step could join it)
// is given up for the pass, so the figures count it as fixed in pieces
// instead of leaving it out of every count.
void GiveUpFatFoldersInPieces(engine::EngineState& s);

// What one defragment of an NTFS volume did.
struct NtDefragOutcome {
  std::int32_t MovedFiles = 0;      // MovedCount
  std::int64_t MovedClusters = 0;   // clusters of the files moved
  std::int32_t FragmentedBefore = 0;
  std::int32_t FragmentedAfter = 0; // still fragmented, movable or not
};

// Analyses and defragments the open, writable volume.
//
// The hibernation file is not handled here: system/DriveSession gives it up
// once the pass has identified the drive and rebuilds it after the pass,
// both through this same open volume (VolumeFileHost), since a second
// libntfs-3g mount of the image beside this one would be unsafe. Callers of
// this routine outside a drive session (benchmarks, tests) leave it alone.
// s carries the
// edition flags (IsWinNT, IsWinXP, ...), DriveName, DriveRoot and the
// display hooks; the outcome of the pass is in s.Errors. analysis reads
// the volume for the pass: nullptr for an NTFS volume (read through the
// control operations); a FAT volume under NT needs the FAT reader. registry
// (may be null) receives the last-defrag date.
NtDefragOutcome DefragNtVolume(engine::EngineState& s, NtfsState& n, platform::ntctl::NtVolumeControl& volume,
                               engine::VolumeBackend* analysis, platform::Registry* registry,
                               MoverChannel* mover = nullptr);
inline NtDefragOutcome DefragNtfsVolume(engine::EngineState& s, NtfsState& n,
                                        platform::ntctl::NtVolumeControl& volume, platform::Registry* registry) {
  return DefragNtVolume(s, n, volume, nullptr, registry);
}

}  // namespace zarnix::ntfs
