// Checking a drive's file system with the host's checker (fsck.fat for
// FAT, ntfsfix for NTFS), run from an argument vector on exactly the
// volume's bytes: a whole image or device by its own name, a partition of
// a disk image through a temporary copy of its range (VolumeCopy).
//
// The verdict always comes from a check-only run (`fsck.fat -n`,
// `ntfsfix -n`): a correcting `fsck.fat -a` exits 1 whether or not it
// corrected everything, so it says nothing about what is left. On NTFS the
// check also compares the records' runs with $Bitmap (NtfsCrossCheck),
// which ntfsfix does not look at and cannot correct.
//
// Before a correcting run on FAT, files whose chains meet (cross-linked)
// are each given their own copy of the clusters they share
// (files/fat/CrossLinkCopies.h): the checker would otherwise cut one of
// them where they meet, however intact it was. The sizes of every file
// before and after the correction are compared, and each file the
// correction still cut is listed, in the report and in its summary.
//
// A check-only run holds the image's shared lock, a correcting run its
// exclusive lock (and is refused while the host mounts the volume or has
// it attached to a loop device); a lock that cannot be had makes the drive
// "in use", which the caller answers by scheduling a check at start-up.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/Result.h"
#include "platform/check/FileCuts.h"
#include "platform/defaultmachine/ToolRunner.h"
#include "platform/machine/DriveBacking.h"
#include "platform/machine/VolumeAccess.h"

namespace zarnix::platform::check {

struct VolumeCheckOptions {
  bool fix = false;
  // FAT: the checker's own test of every cluster (marks the bad ones; only
  // with fix). NTFS: every cluster read through the block device, the
  // unreadable ones listed.
  bool scan = false;
  std::filesystem::path tempFolder;  // for a partition's copy; "" = the host's
};

struct VolumeCheckReport {
  std::string fileSystem;  // "FAT12", "FAT16", "FAT32", "NTFS"
  bool driveInUse = false;
  std::string inUse;            // why, when driveInUse
  bool problemsFound = false;   // the check-only run before any correction
  bool corrected = false;       // a correction was made to the volume
  bool problemsLeft = false;    // after the run: what a check-only run still finds
  std::vector<std::string> lines;           // the checkers' output and the summary
  // What the correction did file by file (also among lines): each pair of
  // cross-linked files and what became of it, and each file cut.
  std::vector<std::string> fileLines;
  std::vector<FileCut> filesCut;
  // Every file's size was compared before and after the correction, so an
  // empty filesCut means no file was cut (FAT only).
  bool filesCompared = false;
  std::vector<std::int64_t> badClusters;    // NTFS scan: unreadable clusters
};

// Runs one host program and returns its exit status and output.
using CheckerRunner = std::function<ToolResult(const std::vector<std::string>& argv)>;
// The host's programs, found through PATH.
ToolResult RunChecker(const std::vector<std::string>& argv);

// An error when the drive cannot be checked at all (no volume, no checker,
// the checker failing without a verdict); a drive in use is a report with
// driveInUse set and nothing run.
Result<VolumeCheckReport> CheckVolume(VolumeAccess& access, const DriveBacking& backing,
                                      const VolumeCheckOptions& options, const CheckerRunner& run = RunChecker,
                                      const std::function<bool(int percent)>& keepGoing = {});

// The summary line a report ends with.
std::string CheckSummary(const VolumeCheckReport& report, bool fix);

}  // namespace zarnix::platform::check
