// What the virtual memory setup tells a stage's volume pass about the drive
// being set up, and what the preparing pass tells it back. The setup driver
// fills it before the pass; the engine's zone phases read it. Sizes are
// whole megabytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zarnix::engine {

struct VmStagePlan {
  // The initial size requested for the drive's new paging file. A resumed
  // stage takes it from the configuration being installed, never from the
  // one saved before the setup began.
  std::int64_t NewPagingMB = 0;
  std::int64_t NewPagingMaxMB = 0;
  // The smallest paging file Windows runs with (32, or 48 with little memory).
  std::int32_t MinPagingMB = 32;
  // The preparing pass runs again after the restart that shrank the old
  // paging file ("^0"): it may not ask for that restart a second time, so
  // a shortfall of room is then the end of the setup.
  bool RepeatAfterShrink = false;
  // Out of the preparing pass: 0 continue, 1 the old paging file must first
  // be shrunk away by a restart, 2 a temporary paging file must be placed
  // first, 3 last stage.
  std::int32_t VmSubstage = 0;
  // Out of a stage pass: the clusters kept for the new paging file
  // (end exclusive), for the temporary paging file placed beyond them.
  std::int64_t ReservedZoneStart = 0;
  std::int64_t ReservedZoneEnd = 0;
  // Windows 9x: the folder that receives the start-up copies of files that
  // cannot move while Windows runs (DriveRoot & "ZARN_REN.TMP"), and whether
  // this pass wrote such copies to the start-up batch.
  std::string VmCopyFolder;
  bool ZoneCopiesPending = false;
  // Out of stage 1 on Windows 9x: the files Windows holds in place inside
  // the zone's place at the start of the data area (full paths, as the
  // folder walk names them), to be copied away by the next start-up. The
  // setup writes the start-up batch and the renames for them once the pass
  // has given the drive back.
  std::vector<std::string> ZoneCopies;
  // Out of stages 1 and 2 on Windows 9x: a file a program holds open lies
  // below the zone's end; the setup finishes the zone after one more
  // restart (stage 3).
  bool HeldOpenInZone = false;
};

}  // namespace zarnix::engine
