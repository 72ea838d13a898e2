// Fills a drive with a deterministic, realistic mix of folders and files
// (documents, photos, music, downloads, saved games, a web project, logs),
// written the way a used PC's disk comes about: several downloads growing at
// once, files deleted and new ones written, logs growing now and then. The
// interleaved writes leave a good share of the files fragmented.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/ManualClock.h"
#include "platform/files/DriveFiles.h"

namespace zarnix::platform {

struct SampleContentOptions {
  std::uint64_t budgetBytes = 0;  // about this much file data ends up on the drive
  std::uint32_t seed = 1;
  std::uint32_t maxFileBytes = 16u << 20;
  bool smallFilesOnly = false;  // a floppy: text files and a few small programs
  // Files larger than this are written a piece at a time, side by side with
  // others (as downloads are), which is what fragments them.
  std::uint32_t streamAboveBytes = 16u << 10;
  std::uint32_t pieceMinBytes = 8u << 10;
  std::uint32_t pieceMaxBytes = 96u << 10;
  // Before the later files are written, fill most of the free space with
  // temporary files and delete every other one, so that whatever comes next
  // has to go into the holes. Needed where the allocator is good at keeping
  // growing files whole (NTFS). The temporary files hold zeros.
  bool combFreeSpace = false;
};

struct SampleContentStats {
  std::uint32_t folders = 0;
  std::uint32_t filesWritten = 0;
  std::uint32_t filesDeleted = 0;
  std::uint32_t tempFiles = 0;  // made and deleted again by the comb
  std::uint32_t filesKept = 0;
  std::uint64_t bytesKept = 0;
};

// Stops at the first failure of the drive and returns its status; a full
// drive ends the filling early without failing.
files::FileStatus FillWithSampleContent(files::DriveFiles& drive, const SampleContentOptions& options,
                                        ManualClock& clock, SampleContentStats& stats);

}  // namespace zarnix::platform
