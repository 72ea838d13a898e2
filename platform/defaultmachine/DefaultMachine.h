// The sample drives of the default machine: A: a 1.44 MB FAT12 floppy image,
// D: a FAT32 image and E: an NTFS image, each formatted by the host's own
// tools (mkfs.fat, mkntfs) and filled through the file services with a
// deterministic mix of folders and files, a good share of them fragmented,
// so the program's main job can be seen and run at once. The images are
// sparse files under <machine>/images.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/Result.h"

namespace zarnix::platform {

class Machine;

struct DefaultDrive {
  char letter = 0;                 // 'A', 'D', 'E'
  std::string written;             // as machine.ini holds it: "images/fat32.img"
  std::filesystem::path image;     // absolute
  std::string fileSystem;          // "FAT12", "FAT32", "NTFS"
  std::uint32_t filesKept = 0;     // sample files left on the drive
  std::uint64_t bytesKept = 0;
};

struct DefaultDriveOptions {
  std::uint64_t floppyBytes = 1474560;
  std::uint64_t fat32Bytes = 320ull << 20;
  std::uint64_t ntfsBytes = 256ull << 20;
  std::uint32_t fat32SectorsPerCluster = 8;  // 4 KB clusters, as Windows formats a drive of this size
  std::uint32_t ntfsClusterBytes = 4096;
  // Share of each drive's space given to sample files.
  double fillShare = 0.30;
  std::uint32_t seed = 2003;
  bool withFloppy = true;
  bool withFat32 = true;
  bool withNtfs = true;
  // Called with a short line before each step ("Formatting D:", ...).
  std::function<void(const std::string&)> progress;
};

// Creates the images under machineDir/images (the folder is made when
// missing). Refuses to overwrite an existing image. On failure nothing
// half-made is left behind.
Result<std::vector<DefaultDrive>> CreateDefaultDrives(const std::filesystem::path& machineDir,
                                                      const DefaultDriveOptions& options);

// Creates the images in the machine's folder and adds them to its
// machine.ini as image drives. Refuses when one of the letters is taken;
// on failure the machine is left as it was.
Result<std::vector<DefaultDrive>> InstallDefaultDrives(Machine& machine, const DefaultDriveOptions& options);

// What `zarnix-machine init --default` calls (MachineToolContext::
// createDefaultDrives): installs the drives, printing each step and each
// drive made ("D: = images/fat32.img (FAT32, 203 sample files)") to out.
using DefaultDrivesHook = std::function<Result<void>(Machine& machine, std::ostream& out)>;
DefaultDrivesHook DefaultDrivesInstaller(DefaultDriveOptions options = {});

}  // namespace zarnix::platform
