// A machine: the folder that stands for one Windows PC.
//
//   <machine>/machine.ini     edition, installed memory, drive letters
//   <machine>/registry/       one .reg file per root key (RegistryFiles)
//   <machine>/drives/C/       the host folder behind C: (Windows folder, program folder)
//   <machine>/state/          small simulated services and requests kept across runs
//
// machine.ini:
//   [Machine]
//   Edition=XP
//   MemoryMB=512
//   [Drives]
//   C=folder:drives/C
//   D=image:images/fat32.img
//   E=image:/srv/disk.img:1        (partition 1 of a disk image)
//   F=device:/dev/sdb1
//   [Tools]
//   EVENTVWR.EXE=/usr/bin/gnome-logs   (a Windows program and the host program started for it)
// Relative paths are relative to the machine folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "platform/OsVersion.h"
#include "platform/Result.h"
#include "platform/machine/DriveBacking.h"
#include "platform/machine/Edition.h"

namespace zarnix::platform {

// Where the machine folder is looked for, in this order: the --machine
// option, ZARNIX_MACHINE, $XDG_DATA_HOME/zarnix/machine,
// ~/.local/share/zarnix/machine. Passed in so tests need no environment.
struct MachineLocationInputs {
  std::optional<std::string> option;       // --machine DIR
  std::optional<std::string> envMachine;   // ZARNIX_MACHINE
  std::optional<std::string> xdgDataHome;  // XDG_DATA_HOME
  std::optional<std::string> home;         // HOME

  // The process environment with the given --machine option.
  static MachineLocationInputs FromEnvironment(std::optional<std::string> option);
};
// Empty when nothing gives a location (no option, no variables, no HOME).
std::filesystem::path ResolveMachineFolder(const MachineLocationInputs& inputs);

struct MachineConfig {
  Edition edition = Edition::WinXP;
  std::uint32_t memoryMb = 512;
  std::map<char, DriveBacking> drives;  // upper-case letter -> backing
  // Windows program file name, upper case ("PERFMON.EXE") -> the host
  // program started in its place (an absolute path or a name on PATH).
  std::map<std::string, std::string> tools;
};

inline constexpr std::uint32_t kMinMemoryMb = 4;
inline constexpr std::uint32_t kMaxMemoryMb = 4095;  // what a 32-bit PC can report

class Machine {
 public:
  // Reads machine.ini; fails when the folder holds no machine (ENOENT) or
  // its machine.ini is not valid (EINVAL).
  static Result<Machine> Open(const std::filesystem::path& folder);
  static bool Exists(const std::filesystem::path& folder);
  // Creates a new machine: machine.ini, empty registry files with the
  // edition's version values, and C: as the host folder drives/C with the
  // Windows folder tree and the program folder. Fails if one exists.
  static Result<Machine> Create(const std::filesystem::path& folder, Edition edition, std::uint32_t memoryMb);
  // Creates a new machine whose drives are the given ones (the partitions
  // of a virtual machine's disk, C: among them): machine.ini and the
  // registry files as Create makes them, with no host folder for C: and
  // nothing written to the drives.
  static Result<Machine> CreateFromDisk(const std::filesystem::path& folder, Edition edition,
                                        std::uint32_t memoryMb, std::map<char, DriveBacking> drives);

  const std::filesystem::path& Folder() const { return folder_; }
  const MachineConfig& Config() const { return config_; }
  Edition GetEdition() const { return config_.edition; }
  OsVersion Version() const { return OsVersionOf(config_.edition); }
  std::uint32_t MemoryMb() const { return config_.memoryMb; }
  const DriveBacking* Drive(char letter) const;

  std::filesystem::path IniFile() const { return folder_ / "machine.ini"; }
  std::filesystem::path RegistryFolder() const { return folder_ / "registry"; }
  std::filesystem::path StateFolder() const { return folder_ / "state"; }
  std::filesystem::path LockFolder() const { return folder_ / "locks"; }
  // The host folder behind C:\Program Files\Zarnix when C: is a host folder.
  std::optional<std::filesystem::path> ProgramFolder() const;
  static constexpr const char* kProgramDir = "C:\\Program Files\\Zarnix";

  // Changes machine.ini under its lock: re-reads it, applies the change to
  // the current configuration, and writes it back atomically. The change
  // returns an Error to abandon; that Error is Update's. Keeps comments and
  // unknown entries of the file.
  using ConfigChange = std::function<Result<void>(MachineConfig&)>;
  Result<void> Update(const ConfigChange& change);

  // Makes a written path absolute against the machine folder.
  std::filesystem::path ResolvePath(const std::string& written) const;

 private:
  explicit Machine(std::filesystem::path folder) : folder_(std::move(folder)) {}
  static Result<Machine> CreateWithDrives(const std::filesystem::path& folder, Edition edition,
                                          std::uint32_t memoryMb, std::map<char, DriveBacking> diskDrives);
  Result<void> Load();

  std::filesystem::path folder_;
  MachineConfig config_;
};

}  // namespace zarnix::platform
