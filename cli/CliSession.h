// Opening what a zarnix-cli command is pointed at for one pass: a bare
// volume image, IMAGE:N (partition N of a disk image), or a drive letter
// of the machine. Every target is opened through the platform's volume
// access, so an image being written holds its lock and a volume the host
// uses (mounted, or attached to a loop device) is refused for writing.
//
// The Windows edition the pass behaves as: --edition when given; else the
// machine's edition for a drive letter; else Windows 98 SE for a FAT
// image and Windows XP for an NTFS image.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "cli/CliOptions.h"
#include "platform/Result.h"
#include "platform/BlockDevice.h"
#include "platform/Registry.h"
#include "platform/machine/DriveBacking.h"
#include "platform/machine/Edition.h"
#include "platform/machine/VolumeAccess.h"
#include "system/PassPreferences.h"

namespace zarnix::engine {
struct EngineState;
}

namespace zarnix::cli {

struct CliTargetOptions {
  std::string target;
  std::string machine;             // --machine DIR, for drive letters
  std::optional<platform::Edition> edition;  // --edition
  std::optional<char> driveLetter;  // --drive, for images
};

struct CliDrive {
  // Holds the image's lock table while the device is open.
  std::unique_ptr<platform::VolumeAccess> access;
  std::unique_ptr<platform::BlockDevice> device;
  // What stands behind the target, for the commands that hand the volume
  // to a host program (check, drivetest).
  platform::DriveBacking backing;
  std::string description;   // for messages: the path, or "D: (disk.img:1)"
  // What the pass's lines call the drive instead of "C:"; "" to keep the
  // letter (a machine's drive, or an image given --drive).
  std::string displayName;
  char driveLetter = 'C';
  platform::Edition edition = platform::Edition::Win98SE;
  // A machine's drive: the machine's registry (its power management and
  // the program's settings); null for a bare image.
  std::unique_ptr<platform::Registry> machineRegistry;
  // A machine's drive: the paging file Windows keeps on it ("D:\pagefile.sys"),
  // which a pass keeps in place; empty when none, and for a bare image.
  std::string pagingFile;
  // A machine's drive: the preferences the program saved on the machine
  // (exclusions, size limit, "Tight", "TB", on Windows 9x "BlockWrites");
  // a bare image: the program's defaults.
  system::PassPreferences preferences;
};

// Opens the target (for writing when writable).
Result<CliDrive> OpenCliDrive(const CliTargetOptions& options, bool writable);

// Parses an --edition value ("98SE", "XP", ...).
Result<platform::Edition> ParseEditionOption(const std::string& text);


// Opens the target a command line names (target, --machine, --drive,
// --edition).
Result<CliDrive> OpenCommandTarget(const CommonOptions& options, bool writable);

}  // namespace zarnix::cli
