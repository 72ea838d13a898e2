#include "platform/machine/DiskDriveLetters.h"

#include <algorithm>
#include <cerrno>

namespace zarnix::platform {
namespace {

constexpr std::uint32_t kFirstLogical = 5;

VolumeInfo ProbeBacking(VolumeAccess& access, const DriveBacking& backing, std::string& problem) {
  VolumeOpenOptions look;
  look.lock = false;
  auto opened = access.Open(backing, look);
  if (!opened) {
    problem = opened.error().message;
    return {};
  }
  return ProbeVolume(**opened);
}

}  // namespace

std::vector<VolumePartition> InWindowsLetterOrder(std::vector<VolumePartition> partitions) {
  auto rank = [](const VolumePartition& p) { return p.number >= kFirstLogical ? 2 : 1; };
  std::stable_sort(partitions.begin(), partitions.end(), [&](const VolumePartition& a, const VolumePartition& b) {
    if (rank(a) != rank(b)) return rank(a) < rank(b);
    return a.number < b.number;
  });
  // C: is the active primary when there is one.
  const auto active = std::find_if(partitions.begin(), partitions.end(),
                                   [&](const VolumePartition& p) { return p.active && rank(p) == 1; });
  if (active != partitions.end()) std::rotate(partitions.begin(), active, active + 1);
  return partitions;
}

Result<std::vector<DiskDrive>> DriveLettersOfDisk(VolumeAccess& access, const DriveBacking& disk) {
  DriveBacking whole = disk;
  whole.partition = 0;
  const PartitionTable table = TRY(access.ReadPartitions(whole));

  std::vector<VolumePartition> found;
  std::string lastProblem;
  auto probe = [&](std::uint32_t number, bool active) {
    DriveBacking b = whole;
    b.partition = number;
    std::string problem;
    const VolumeInfo info = ProbeBacking(access, b, problem);
    if (info.kind == VolumeKind::None) {
      if (!problem.empty()) lastProblem = problem;
      return;
    }
    found.push_back({number, active, info.kind, info.label});
  };
  if (!table.hasMbr) {
    probe(0, true);
  } else {
    for (const PartitionEntry& p : table.partitions) {
      if (p.insideDisk) probe(p.number, p.bootable);
    }
  }
  if (found.empty()) {
    std::string message = disk.Describe() + " holds no FAT or NTFS volume";
    if (!lastProblem.empty()) message += " (" + lastProblem + ")";
    return Error::WithCode(ENOENT, message);
  }

  std::vector<DiskDrive> drives;
  char letter = 'C';
  for (const VolumePartition& p : InWindowsLetterOrder(std::move(found))) {
    if (letter > 'Z') break;
    DiskDrive d;
    d.letter = letter++;
    d.backing = whole;
    d.backing.partition = p.number;
    d.kind = p.kind;
    d.label = p.label;
    drives.push_back(std::move(d));
  }
  return drives;
}

}  // namespace zarnix::platform
