#include "platform/check/VolumeChecker.h"

#include "platform/VmDiskFormat.h"

#include <memory>
#include <optional>
#include <sstream>

#include "platform/check/ClusterScan.h"
#include "platform/check/NtfsCrossCheck.h"
#include "platform/check/VolumeCopy.h"
#include "platform/files/fat/CrossLinkCopies.h"
#include "platform/ntctl/NtfsVolumeControl.h"
#include "platform/machine/VolumeProbe.h"

namespace zarnix::platform::check {
namespace {

// The checker's output under a line naming the run ("fsck.fat -n:"); the
// file it was given (a temporary copy, for a partition) is called by the
// volume's own name.
void AppendOutput(const std::vector<std::string>& argv, const std::string& text, const std::string& volumeName,
                  std::vector<std::string>& lines) {
  std::string run;
  for (std::size_t i = 0; i + 1 < argv.size(); ++i) run += (i > 0 ? " " : "") + argv[i];
  lines.push_back(run + ":");
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty()) continue;
    const std::string& path = argv.back();
    for (std::size_t at = line.find(path); at != std::string::npos; at = line.find(path, at + volumeName.size())) {
      line.replace(at, path.size(), volumeName);
    }
    lines.push_back(line);
  }
}

struct Verdict {
  bool problems = false;
};

// One check-only run of the host checker: exit 0 clean, 1 problems found,
// anything else no verdict at all.
Result<Verdict> CheckOnly(bool ntfs, const std::string& path, const std::string& volumeName, const CheckerRunner& run,
                          std::vector<std::string>& lines) {
  const std::vector<std::string> argv =
      ntfs ? std::vector<std::string>{"ntfsfix", "-n", path} : std::vector<std::string>{"fsck.fat", "-n", path};
  const ToolResult r = run(argv);
  if (r.exitCode == kToolNotStarted || r.exitCode < 0) return Error::WithCode(ENOENT, ToolNotStartedText(argv[0]));
  AppendOutput(argv, r.output, volumeName, lines);
  if (r.exitCode == 0 || r.exitCode == 1) return Verdict{r.exitCode == 1};
  std::string why = lines.empty() ? "exit status " + std::to_string(r.exitCode) : lines.back();
  return Error::WithCode(EIO, argv[0] + " could not check the volume: " + why);
}

Result<void> Correct(bool ntfs, bool scan, const std::string& path, const std::string& volumeName,
                     const CheckerRunner& run, std::vector<std::string>& lines) {
  std::vector<std::string> argv;
  if (ntfs) {
    argv = {"ntfsfix", path};
  } else {
    argv = {"fsck.fat", "-a"};
    if (scan) argv.push_back("-t");
    argv.push_back(path);
  }
  const ToolResult r = run(argv);
  if (r.exitCode == kToolNotStarted || r.exitCode < 0) return Error::WithCode(ENOENT, ToolNotStartedText(argv[0]));
  AppendOutput(argv, r.output, volumeName, lines);
  // fsck.fat -a exits 1 after correcting as well; only the check-only run
  // that follows tells what is left.
  return Ok();
}

// Cluster cross-check of an NTFS volume; its lines are added, and whether
// it found anything is returned. A volume that cannot be mounted says so
// and counts as nothing found here (the host checker's verdict stands).
bool CrossCheck(BlockDevice& device, std::vector<std::string>& lines) {
  Result<NtfsCrossFindings> f = CrossCheckNtfsBitmap(device);
  if (!f) {
    lines.push_back("The cluster cross-check could not be made: " + f.error().message);
    return false;
  }
  if (!f->Any()) {
    lines.push_back("Every record's clusters agree with $Bitmap.");
    return false;
  }
  lines.insert(lines.end(), f->lines.begin(), f->lines.end());
  lines.push_back(
      "ntfsfix corrects $MFTMirr, the alternate boot sector and the journal; it does not correct clusters "
      "owned twice, owned but free or used but unowned: these stay until Windows' Chkdsk repairs them.");
  return true;
}

// Lost clusters of an NTFS volume (in use in $Bitmap, claimed by no
// record: what a move cut off before its switch leaves) are freed here,
// since ntfsfix leaves them: only when they are the volume's only
// mismatch, which the volume itself checks again before writing.
Result<std::int64_t> FreeNtfsLostClusters(BlockDevice& device, std::vector<std::string>& lines) {
  auto mounted = ntctl::NtfsVolumeControl::Mount(device, true);
  if (!mounted.Volume) return Error::WithCode(EIO, "The volume cannot be mounted to free lost clusters: " + mounted.Message);
  std::int64_t freed = 0;
  const ntctl::NtStatus st = mounted.Volume->FreeLostClusters(freed);
  if (st == ntctl::kErrFileCorrupt) {
    lines.push_back("Lost clusters are not freed while other clusters are owned twice or owned but free.");
    return std::int64_t{0};
  }
  if (st != ntctl::kOk) return Error::WithCode(EIO, "The lost clusters could not be freed (Windows error " + std::to_string(st) + ")");
  lines.push_back("Freed " + std::to_string(freed) + " lost clusters (in use in $Bitmap, owned by no record).");
  return freed;
}

bool ScanNtfs(BlockDevice& device, const BootSectorInfo& boot, VolumeCheckReport& report,
              const std::function<bool(int)>& keepGoing) {
  const std::uint64_t clusterBytes = std::uint64_t{boot.bytesPerSector} * boot.sectorsPerCluster;
  const ClusterScanResult scan =
      ScanClusters(device, clusterBytes, static_cast<std::int64_t>(boot.clusterCount), keepGoing);
  report.badClusters = scan.unreadable;
  if (scan.stopped) report.lines.push_back("The surface scan was stopped.");
  for (std::int64_t c : scan.unreadable) report.lines.push_back("Cluster " + std::to_string(c) + " cannot be read.");
  report.lines.push_back("Surface scan: " + std::to_string(scan.unreadable.size()) + " unreadable of " +
                         std::to_string(scan.scanned) + " clusters read.");
  return !scan.unreadable.empty();
}

void AddFileLine(VolumeCheckReport& report, std::string line) {
  report.fileLines.push_back(line);
  report.lines.push_back(std::move(line));
}

// Every file's size before a FAT correction, and cross-linked files given
// their own copies; whether the volume was written. A volume whose files
// cannot be listed at all (its boot sector, its FAT) is left to the checker
// as it is; copies that cannot be made stop the correction, since the
// checker would then cut one of the files.
Result<bool> PrepareFatCorrection(BlockDevice& device, VolumeCheckReport& report,
                                  std::optional<files::fat::FatFileList>& sizesBefore) {
  auto listed = files::fat::ListFatFiles(device);
  if (!listed) {
    report.lines.push_back("Cross-linked files were not looked for, and the files' sizes cannot be compared: " +
                           listed.error().message);
    return false;
  }
  sizesBefore = listed.release_value();
  auto copies = files::fat::GiveCrossLinkedFilesCopies(device);
  if (!copies) {
    return std::move(copies).error().Prefixed("cross-linked files could not be given their own copies, so "
                                              "the volume was not corrected");
  }
  for (std::string& line : copies->lines) AddFileLine(report, std::move(line));
  return copies->wrote;
}

void ListFilesCut(BlockDevice& device, const files::fat::FatFileList& before, VolumeCheckReport& report) {
  auto after = files::fat::ListFatFiles(device);
  if (!after) {
    report.lines.push_back("The files' sizes could not be read after the correction: " + after.error().message);
    return;
  }
  report.filesCut = FilesCut(before, *after);
  report.filesCompared = true;
  for (const FileCut& cut : report.filesCut) AddFileLine(report, cut.Describe());
}

}  // namespace

ToolResult RunChecker(const std::vector<std::string>& argv) { return RunTool(argv); }

std::string CheckSummary(const VolumeCheckReport& r, bool fix) {
  if (!r.problemsFound && !r.problemsLeft) return "No problems were found.";
  if (!fix) return "Problems were found; nothing was changed.";
  std::string cut;
  if (!r.filesCut.empty()) {
    const std::size_t n = r.filesCut.size();
    cut = "; " + std::to_string(n) + (n == 1 ? " file was" : " files were") + " cut (listed above)";
  }
  if (!r.problemsLeft) return "The problems were corrected" + cut + ".";
  return "Problems are left that could not be corrected" + cut + ".";
}

Result<VolumeCheckReport> CheckVolume(VolumeAccess& access, const DriveBacking& backing,
                                      const VolumeCheckOptions& options, const CheckerRunner& run,
                                      const std::function<bool(int)>& keepGoing) {
  VolumeCheckReport report;
  if (!backing.IsVolume()) {
    return Error::WithCode(EINVAL, backing.Describe() + " is a host folder: it has no file system of its own to check");
  }
  // The lock is held until the end: the copy, the checker's runs and the
  // write-back see one volume that nothing else changes.
  auto opened = access.Open(backing, VolumeOpenOptions{options.fix, true});
  if (!opened) {
    if (opened.error().code != EBUSY) return opened.release_error();
    report.driveInUse = true;
    report.inUse = opened.error().message;
    return report;
  }
  std::unique_ptr<BlockDevice> device = opened.release_value();
  const VolumeInfo info = ProbeVolume(*device);
  if (info.kind == VolumeKind::None) {
    return Error::Invalid(device->Describe() + " holds no FAT or NTFS file system" +
                          (info.problem.empty() ? "" : " (" + info.problem + ")"));
  }
  report.fileSystem = FileSystemName(info.kind);
  const bool ntfs = info.kind == VolumeKind::Ntfs;

  const std::string name = device->Describe();
  std::optional<VolumeCopy> copy;
  std::string path = backing.hostPath.string();
  // The checkers read a plain volume file: a partition, or a virtual
  // machine's disk, is checked as a copy and corrections are written back.
  if (backing.partition != 0 || DetectVmDiskFormat(backing.hostPath) != VmDiskFormat::None) {
    copy.emplace(TRY(VolumeCopy::Make(*device, options.tempFolder)));
    path = copy->Path().string();
  }

  const Verdict before = TRY(CheckOnly(ntfs, path, name, run, report.lines));
  bool crossProblems = ntfs && CrossCheck(*device, report.lines);
  report.problemsFound = before.problems || crossProblems;
  report.problemsLeft = report.problemsFound;

  // Our own correction first, on the volume itself: ntfsfix then works on
  // (or its copy is made of) the volume with them freed.
  std::int64_t lostFreed = 0;
  if (options.fix && crossProblems) lostFreed = TRY(FreeNtfsLostClusters(*device, report.lines));
  if (lostFreed > 0 && copy) copy.emplace(TRY(VolumeCopy::Make(*device, options.tempFolder)));
  if (copy) path = copy->Path().string();

  if (options.fix && (report.problemsFound || options.scan)) {
    std::optional<files::fat::FatFileList> sizesBefore;
    if (!ntfs && before.problems) {
      const bool wrote = TRY(PrepareFatCorrection(*device, report, sizesBefore));
      // The checker must see the volume as it now is.
      if (wrote && copy) {
        copy.reset();
        copy.emplace(TRY(VolumeCopy::Make(*device, options.tempFolder)));
        path = copy->Path().string();
      }
    }
    TRY(Correct(ntfs, options.scan, path, name, run, report.lines));
    if (copy) {
      const std::uint64_t written = TRY(copy->WriteBack(*device));
      report.corrected = written > 0;
    } else {
      report.corrected = before.problems;
    }
    report.corrected = report.corrected || lostFreed > 0;
    if (sizesBefore) ListFilesCut(*device, *sizesBefore, report);
    std::vector<std::string> after;
    const Verdict left = TRY(CheckOnly(ntfs, path, name, run, after));
    if (left.problems) report.lines.insert(report.lines.end(), after.begin(), after.end());
    if (ntfs) crossProblems = CrossCheck(*device, report.lines);
    report.problemsLeft = left.problems || crossProblems;
  }
  if (ntfs && options.scan && ScanNtfs(*device, info.boot, report, keepGoing)) report.problemsLeft = true;
  if (ntfs && options.scan && !report.badClusters.empty()) report.problemsFound = true;
  report.lines.push_back(CheckSummary(report, options.fix));
  return report;
}

}  // namespace zarnix::platform::check
