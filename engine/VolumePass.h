// One whole operation on the selected drive: reset the engine state,
// identify the drive, read its allocation structures, draw the map, walk the
// folders, run the move phases when asked, and log the statistics. The
// caller sets FullAnalysis / DefragRequested / VmStage beforehand and learns
// the outcome from the error state.
//
// The file-system work is reached through VolumeBackend (the FAT reader in
// fat/, the NTFS analysis in ntfs/), the move phases through MovePhases, so
// the engine depends on neither.
#pragma once

#include <cstdint>
#include <string>

#include "engine/EngineState.h"

namespace zarnix::platform {
class Registry;
}

namespace zarnix::engine {

class VolumeBackend {
 public:
  virtual ~VolumeBackend() = default;
  // Opens the drive (locking it when lock is set) and fills the geometry.
  // False with ErrorText ("Invalid media ...") or DriveBusy set.
  virtual bool IdentifyVolume(EngineState& s, bool lock) = 0;
  // FAT: size FatTable and read the first FAT.
  virtual bool ReadFat(EngineState& s) = 0;
  // Levels 2/3 before an access phase; success when nothing is to be done.
  virtual bool LockDrive(EngineState& /*s*/) { return true; }
  virtual void ReleaseDrive(EngineState& /*s*/) {}
  // First cluster of a file given by its path (0 when not found), its runs in runs.
  virtual std::int32_t FindFileChain(EngineState& s, const std::string& path, RunList& runs) = 0;
  // FAT: map, chain heads, cross-links and counts.
  virtual bool ScanFat(EngineState& s) = 0;
  // Fills FileTable and FolderTable.
  virtual bool WalkFolders(EngineState& s) = 0;
  // NTFS: map, MFT scan and file table in one step.
  virtual bool AnalyzeNtfs(EngineState& /*s*/) { return false; }
};

class MovePhases {
 public:
  virtual ~MovePhases() = default;
  virtual void DefragPass(EngineState& s) = 0;
  // Virtual memory setup stage 3.
  virtual void PagingPass(EngineState& s) { DefragPass(s); }
};

struct PassServices {
  VolumeBackend* Backend = nullptr;
  MovePhases* Moves = nullptr;             // nullptr: defragmenting is not available
  platform::Registry* Registry = nullptr;  // last-defrag dates; nullptr: none kept
};

void VolumePass(EngineState& s, PassServices& services);

// Fragmented files that no NoMoveMask bit keeps in place: the ones the
// defragment phase will work on and the "0"-tagged list shows.
std::int32_t CountMovableFragmented(const EngineState& s);
// Display path of FileTable entry i (folder path and the entry's name).
std::string FilePathOf(const EngineState& s, std::int32_t fileIndex);
// Lists, with tag "0", every file still fragmented and neither Unmovable nor Excluded.
void ListFragmentedLeft(EngineState& s);

}  // namespace zarnix::engine
