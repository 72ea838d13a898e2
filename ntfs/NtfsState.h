// The NTFS engine's own state for one drive, beside the shared EngineState:
// the open volume (what a device handle was), the MFT geometry, the
// in-memory volume bitmap and the side tables of the MFT scan. Created by
// the owner of a running program or by a test, passed explicitly.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/EngineState.h"
#include "platform/ntctl/NtVolumeControl.h"

namespace zarnix {
struct Infra;
}

namespace zarnix::ntfs {

struct MoverChannel;

// Per-record facts gathered while reading one MFT record.
struct RecordInfo {
  std::string FirstName;          // UTF-8
  std::string LastName;           // UTF-8
  std::int64_t ParentRecord = 0;  // from the first $FILE_NAME
  bool Compressed = false;
  bool Sparse = false;
  bool HasEfs = false;
  bool FullScan = false;          // input: also collect other attributes' runs
  bool IsFolder = false;
  bool IsMetafile = false;
  bool FirstNameIsDos = false;   // FirstName so far is only an 8.3 name
  bool RunBeyondVolume = false;  // a run started or ended outside the volume (damage)
  std::int64_t DataBytes = 0;     // size of the unnamed data (or $I30 allocation)
};

struct NtfsState {
  // --- Volume access ---
  platform::ntctl::NtVolumeControl* Volume = nullptr;  // the open volume (DeviceHandle)
  Infra* Log = nullptr;                                // nullptr: nothing logged
  std::int32_t IoBufferBytes = 1 << 20;                // bounds one query's output

  // --- MFT geometry ---
  std::int32_t MftStartCluster = 0;
  std::int32_t RecordBytes = 0;    // bytes per file record
  std::int32_t RecordSectors = 0;  // sectors per file record (0 when a record is smaller than a sector)
  bool MftTuneupMode = false;
  bool AvoidMftZone = false;
  bool MftOutsideZone = false;
  bool MoveInProgress = false;
  // The worker for moves of 2 MB and more while a defragmenting pass runs
  // (nullptr: every move in the engine's thread).
  MoverChannel* Mover = nullptr;
  // The volume's write fault has stopped the pass (raised once).
  bool WriteFaultRaised = false;

  // --- Volume bitmap: bit c of byte c / 8 set = cluster c in use ---
  std::vector<std::uint8_t> VolumeBitmap;
  std::int32_t VolumeBitmapLast = -1;
  std::int32_t VolumeBitmapBytes = 0;
  std::int64_t VolumeBitmapBits = 0;

  // --- MFT scan ---
  std::vector<std::int64_t> FileParentRecords;
  std::vector<std::int32_t> RecordFolderNumbers;
  std::vector<std::uint8_t> MftBitmap;
  std::vector<std::uint8_t> MftBitmapResident;  // the MFT's $BITMAP when it is resident
  engine::RunList MftRuns;
  engine::RunList MftBitmapRuns;
  engine::RunList ExtraRuns;  // other runs of the record read last
  std::vector<engine::RunList> FixedRunList;  // fixed runs kept during virtual memory setup

  // --- Virtual memory setup ---
  std::int32_t PlannedPagingMb = 0;       // size of the paging file being placed
  std::function<bool()> VmStageCheck;     // the stage check of a positive stage; empty = passes

  // --- Names from start-up ---
  std::string WindowsFolder;          // "C:\WINDOWS" form, no trailing "\"
  std::string RestoreFolderName = "System Volume Information";
  std::string ExclusionKey;           // unused here; the list comes with EngineState
};

// The engine numbers FAT clusters from 2, the file system from 0.
inline std::int32_t ClusterOffset(const engine::EngineState& s) { return s.IsNtfs ? 0 : 2; }

}  // namespace zarnix::ntfs
