// An in-memory volume engine: volumes are cluster-owner tables with files
// made of runs. It maps, analyses and defragments them with the same
// observer traffic the real engine produces, so the window can be built,
// tested and shown before (and independently of) the engine proper. The
// developer program zarnix-scripted uses it when asked to (`--demo`).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/DriveEngine.h"

namespace zarnix::app {

struct SimRun {
  std::int64_t start = 0;
  std::int64_t length = 0;
};

struct SimFile {
  std::string path;
  std::vector<SimRun> runs;
  bool fixed = false;   // never moved
  bool paging = false;  // the paging file
  bool mft = false;     // the NTFS master file table
};

struct SimVolume {
  int driveIndex = 1;
  std::string label;
  std::string fileSystem = "FAT32";
  bool engineDrive = true;  // false: a host folder, listed but never mapped
  std::int64_t clusterCount = 0;
  std::int64_t sectorsPerCluster = 8;
  std::vector<SimFile> files;
};

// A FAT32 volume: its drive number (1 is C:), label, size and files.
inline SimVolume SimFat32(int driveIndex, std::string label, std::int64_t clusterCount, std::vector<SimFile> files) {
  SimVolume v;
  v.driveIndex = driveIndex;
  v.label = std::move(label);
  v.fileSystem = "FAT32";
  v.clusterCount = clusterCount;
  v.files = std::move(files);
  return v;
}

class SimulatedDriveEngine : public DriveEngine {
 public:
  void AddVolume(SimVolume volume);
  // Sample drives: C: a host folder, D: a fragmented FAT32 volume and E: a
  // fragmented NTFS volume.
  static SimulatedDriveEngine WithSampleDrives();

  std::vector<DriveEntry> ListDrives() override;
  VolumeSummary VolumePass(int driveIndex, const PassRequest& request, PassObserver& observer,
                           ErrorState& err) override;

  // Service calls made for every cluster moved; raising it makes a
  // defragmentation long enough to stop half-way.
  int serviceCallsPerCluster = 1;
  // Passes run so far, and the last request (for tests of the driver).
  int passCount = 0;
  PassRequest lastRequest;
  int lastDriveIndex = -1;
  // Every pass in order: drive index and request.
  std::vector<std::pair<int, PassRequest>> history;
  // When non-zero, the pass traps this run-time error number after
  // drawing the map, as an engine fault would.
  std::int32_t failWithError = 0;

  const SimVolume* Volume(int driveIndex) const;

 private:
  std::vector<SimVolume> volumes_;
};

}  // namespace zarnix::app
