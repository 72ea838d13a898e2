#include "cli/CliSession.h"

#include "platform/machine/DriveBacking.h"
#include "platform/machine/DriveTable.h"
#include "platform/machine/Machine.h"
#include "platform/machine/PartitionHint.h"
#include "platform/machine/VolumeProbe.h"
#include "infra/RegistryAccess.h"
#include "platform/registry/RegistryFiles.h"
#include "system/PagingFileOfDrive.h"

namespace zarnix::cli {
namespace {

// "disk.img:0", "disk.img:x": the text after the last colon, when the
// part before it is an existing file; "" otherwise.
std::string SuffixOfExistingFile(const std::string& target) {
  const std::size_t colon = target.rfind(':');
  if (colon == std::string::npos || colon == 0) return {};
  std::error_code ec;
  if (!std::filesystem::is_regular_file(target.substr(0, colon), ec)) return {};
  return target.substr(colon + 1);
}

// Why a named image cannot be opened as a volume at all, before any pass
// meets it; "" when the name is well formed.
std::string ImageNameProblem(const std::string& target) {
  std::error_code ec;
  if (std::filesystem::exists(target, ec)) return {};
  const std::string suffix = SuffixOfExistingFile(target);
  const std::string file = target.substr(0, target.size() - suffix.size() - 1);
  if (suffix == "0" || suffix == "00" || suffix == "000") {
    return target + ": partitions are numbered from 1 (name " + file + " alone for a volume image)";
  }
  if (!suffix.empty() && suffix.find_first_not_of("0123456789") != std::string::npos) {
    return target + ": no such file, and \"" + suffix + "\" is no partition number (name one as " + file +
           ":1)";
  }
  return {};
}

// The volume on an opened device: refused when it holds no FAT or NTFS
// file system, with the partitions to name instead for a whole disk.
Result<void> CheckHoldsVolume(platform::VolumeAccess& access, const platform::DriveBacking& backing,
                              platform::BlockDevice& device, const std::string& name) {
  if (device.SizeBytes() == 0) return Error::Invalid(name + " is empty: it holds no volume");
  const platform::VolumeInfo info = platform::ProbeVolume(device);
  if (info.kind != platform::VolumeKind::None) return Ok();
  if (std::string hint = platform::PartitionedDiskHint(access, backing); !hint.empty()) return Error::Invalid(hint);
  std::string error = name + " holds no FAT or NTFS volume";
  if (!info.problem.empty()) error += " (" + info.problem + ")";
  return Error::Invalid(error);
}

Result<void> OpenImageTarget(const CliTargetOptions& o, bool writable, CliDrive& drive) {
  if (std::string problem = ImageNameProblem(o.target); !problem.empty()) return Error::Invalid(problem);
  std::error_code ec;
  platform::DriveBacking backing;
  backing.kind = platform::BackingKind::Image;
  std::string path = o.target;
  std::uint32_t partition = 0;
  // "disk.img:2" names a partition unless a file of that very name exists.
  if (!std::filesystem::exists(o.target, ec)) platform::SplitPartitionSuffix(o.target, path, partition);
  if (!std::filesystem::exists(path, ec)) return Error::Invalid(path + ": no such file");
  if (std::filesystem::is_directory(path, ec)) return Error::Invalid(path + ": a folder, not an image file");
  backing.hostPath = std::filesystem::absolute(path, ec);
  backing.written = path;
  backing.partition = partition;
  drive.access = std::make_unique<platform::VolumeAccess>();
  auto opened = drive.access->Open(backing, platform::VolumeOpenOptions{writable, true});
  if (!opened) return Error::Invalid(opened.error().message);
  drive.device = opened.release_value();
  drive.description = partition == 0 ? path : path + ":" + std::to_string(partition);
  drive.backing = backing;
  TRY(CheckHoldsVolume(*drive.access, backing, *drive.device, drive.description));
  drive.driveLetter = o.driveLetter.value_or('C');
  // Without --drive the image is no drive of any machine: its lines name
  // the file, not a letter it was never given.
  if (!o.driveLetter) drive.displayName = drive.description;
  if (o.edition) {
    drive.edition = *o.edition;
  } else {
    const platform::VolumeInfo info = platform::ProbeVolume(*drive.device);
    drive.edition = info.kind == platform::VolumeKind::Ntfs ? platform::Edition::WinXP : platform::Edition::Win98SE;
  }
  return Ok();
}

Result<void> OpenDriveLetterTarget(char letter, const CliTargetOptions& o, bool writable, CliDrive& drive) {
  const std::string name(1, letter);
  auto inputs = platform::MachineLocationInputs::FromEnvironment(
      o.machine.empty() ? std::nullopt : std::optional<std::string>(o.machine));
  const std::filesystem::path folder = platform::ResolveMachineFolder(inputs);
  if (folder.empty() || !platform::Machine::Exists(folder)) {
    return Error::Invalid(name + ": no machine found (give --machine DIR or set ZARNIX_MACHINE)");
  }
  Result<platform::Machine> machine = platform::Machine::Open(folder);
  if (!machine) return Error::Invalid(machine.error().message);
  const platform::DriveBacking* backing = machine->Drive(letter);
  if (backing == nullptr) return Error::Invalid(name + ": no such drive on the machine " + folder.string());
  if (!backing->IsVolume()) {
    return Error::Invalid(name + ": a host-folder drive holds no volume to analyze or defragment");
  }
  drive.access = std::make_unique<platform::VolumeAccess>();
  platform::DriveTable table(*machine, *drive.access);
  drive.edition = o.edition ? *o.edition : machine->GetEdition();
  drive.machineRegistry = std::make_unique<platform::RegistryFiles>(machine->RegistryFolder());
  // Before the drive is held for writing: on Windows 9x the answer comes
  // from SYSTEM.INI, which may live on this very drive.
  drive.pagingFile = system::MachinePagingFileOn(letter, drive.edition, table, drive.machineRegistry.get());
  drive.preferences =
      system::PassPreferencesOnMachine(*drive.machineRegistry, !platform::IsNtEdition(drive.edition));
  auto opened = table.OpenVolume(letter, platform::VolumeOpenOptions{writable, true});
  if (!opened) return Error::Invalid(name + ": " + opened.error().message);
  drive.device = opened.release_value();
  drive.description = name + ": (" + backing->Describe() + ")";
  drive.backing = *backing;
  TRY(CheckHoldsVolume(*drive.access, *backing, *drive.device, drive.description));
  drive.driveLetter = letter;
  return Ok();
}

}  // namespace

Result<CliDrive> OpenCliDrive(const CliTargetOptions& o, bool writable) {
  CliDrive drive;
  std::error_code ec;
  // "D", "D:" or "D:\" names a drive of the machine.
  const char letter = std::filesystem::exists(o.target, ec) ? 0 : platform::ParseDriveLetter(o.target);
  if (letter != 0 && o.target.size() <= 3) {
    TRY(OpenDriveLetterTarget(letter, o, writable, drive));
  } else {
    TRY(OpenImageTarget(o, writable, drive));
  }
  return drive;
}

Result<platform::Edition> ParseEditionOption(const std::string& text) {
  const std::optional<platform::Edition> e = platform::ParseEdition(text);
  if (!e) return Error::Invalid("--edition takes one of " + platform::EditionNameList());
  return *e;
}

Result<CliDrive> OpenCommandTarget(const CommonOptions& o, bool writable) {
  CliTargetOptions targetOptions;
  targetOptions.target = o.target;
  targetOptions.machine = o.machine;
  if (!o.driveName.empty()) targetOptions.driveLetter = o.driveName[0];
  if (!o.edition.empty()) targetOptions.edition = TRY(ParseEditionOption(o.edition));
  return OpenCliDrive(targetOptions, writable);
}

}  // namespace zarnix::cli
