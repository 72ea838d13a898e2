#include "platform/MachineTool.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <system_error>

#include "platform/boot/MachineBoot.h"
#include "platform/machine/DriveTable.h"
#include "platform/registry/RegistryFiles.h"
#include "platform/machine/VolumeAccess.h"
#include "platform/machine/VolumeProbe.h"

namespace zarnix::platform {
namespace fs = std::filesystem;
namespace {

constexpr int kOk = 0, kFailed = 1, kUsage = 2;

const char kUsageText[] =
    "Usage: zarnix-machine [--machine DIR] COMMAND\n"
    "  init [--edition EDITION] [--memory MB] [--default]\n"
    "                      create a machine (editions: 95, 95OSR2, 98, 98SE, Me, NT4, 2000, XP)\n"
    "  add-drive LETTER PATH[:PARTITION]\n"
    "                      back a drive letter by a FAT or NTFS image, a partition of a\n"
    "                      disk image, an unmounted block device, or a host folder\n"
    "  remove-drive LETTER forget a drive letter (its file is kept)\n"
    "  show                list the machine's edition and drives\n"
    "  boot [--run]        start the machine as Windows starts: delayed file renames\n"
    "                      (WININIT.INI on 9x), paging-file settings, RunOnce and Run\n"
    "                      entries (RunOnce entries are removed); with --run, entries\n"
    "                      naming the program folder's Zarnix.exe or Dudozav.exe start\n"
    "                      the host's zarnix or dudozav, others are only listed\n"
    "The machine folder is --machine DIR, else $ZARNIX_MACHINE, else\n"
    "$XDG_DATA_HOME/zarnix/machine, else ~/.local/share/zarnix/machine.\n";

std::string LetterText(char letter) { return std::string(1, letter) + ":"; }

// A path as machine.ini should keep it: relative when it lies inside the
// machine folder (so the folder can be moved), absolute otherwise.
std::string PathForIni(const fs::path& machineFolder, const fs::path& absolute) {
  const fs::path rel = absolute.lexically_relative(machineFolder);
  if (!rel.empty() && *rel.begin() != "..") return rel.generic_string();
  return absolute.string();
}

std::string VersionText(const Machine& m) {
  const OsVersion v = m.Version();
  std::string csd = v.csdVersion;
  while (!csd.empty() && csd.front() == ' ') csd.erase(csd.begin());
  while (!csd.empty() && csd.back() == ' ') csd.pop_back();
  std::string s = std::string("Windows ") + EditionName(m.GetEdition()) + " (" + std::to_string(v.major) +
                  "." + std::to_string(v.minor) + "." + std::to_string(v.build);
  if (!csd.empty()) s += " " + csd;
  return s + ")";
}

// Describes the volume on a backing for `show` and `add-drive`: file
// system name and label, or why there is none.
struct VolumeSummary {
  bool ok = false;
  std::string fileSystem;
  std::string label;
  std::string problem;
};

VolumeSummary Summarize(VolumeAccess& access, const DriveBacking& backing) {
  VolumeSummary s;
  if (backing.kind == BackingKind::HostFolder) {
    std::error_code ec;
    s.ok = fs::is_directory(backing.hostPath, ec);
    s.fileSystem = "host folder";
    if (!s.ok) s.problem = backing.hostPath.string() + " is not a folder";
    return s;
  }
  std::string error;
  VolumeOpenOptions look;
  look.lock = false;
  auto dev = access.Open(backing, look, error);
  if (!dev) {
    s.problem = error;
    return s;
  }
  VolumeInfo info = ProbeVolume(*dev);
  if (info.kind == VolumeKind::None) {
    s.problem = dev->Describe() + " holds no FAT or NTFS volume";
    if (!info.problem.empty()) s.problem += " (" + info.problem + ")";
    if (backing.partition == 0) {
      std::string tableError;
      PartitionTable table = access.ReadPartitions(backing, tableError);
      if (table.hasMbr) {
        s.problem = dev->Describe() + " is a partitioned disk; name a partition:";
        for (const auto& p : table.partitions) {
          DriveBacking part = backing;
          part.partition = p.number;
          auto partDev = access.Open(part, look, tableError);
          VolumeInfo pi = partDev ? ProbeVolume(*partDev) : VolumeInfo{};
          s.problem += " " + part.Describe();
          s.problem += pi.kind == VolumeKind::None ? std::string(" (no FAT or NTFS)")
                                                   : std::string(" (") + FileSystemName(pi.kind) + ")";
        }
      }
    }
    return s;
  }
  s.ok = true;
  s.fileSystem = FileSystemName(info.kind);
  s.label = info.label;
  return s;
}

struct Parsed {
  std::optional<std::string> machineDir;
  std::vector<std::string> words;  // command and its arguments, options removed
  std::optional<std::string> edition;
  std::optional<std::string> memory;
  bool defaultDrives = false;
  bool run = false;
  bool help = false;
  std::string error;
};

Parsed ParseArgs(const std::vector<std::string>& args) {
  Parsed p;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::optional<std::string>& slot) {
      std::size_t eq = a.find('=');
      if (eq != std::string::npos) {
        slot = a.substr(eq + 1);
      } else if (i + 1 < args.size()) {
        slot = args[++i];
      } else {
        p.error = a + " needs a value";
      }
    };
    if (a == "--machine" || a.rfind("--machine=", 0) == 0) {
      value(p.machineDir);
    } else if (a == "--edition" || a.rfind("--edition=", 0) == 0) {
      value(p.edition);
    } else if (a == "--memory" || a.rfind("--memory=", 0) == 0) {
      value(p.memory);
    } else if (a == "--default") {
      p.defaultDrives = true;
    } else if (a == "--run") {
      p.run = true;
    } else if (a == "--help" || a == "-h" || a == "help") {
      p.help = true;
    } else if (a.size() > 1 && a[0] == '-' && a != "-") {
      p.error = "Unknown option " + a;
    } else {
      p.words.push_back(a);
    }
    if (!p.error.empty()) break;
  }
  return p;
}

int Init(const Parsed& p, const fs::path& folder, std::ostream& out, std::ostream& err,
         const MachineToolContext& context) {
  if (p.words.size() != 1) {
    err << "init takes no arguments besides its options\n";
    return kUsage;
  }
  Edition edition = Edition::WinXP;
  if (p.edition) {
    auto e = ParseEdition(*p.edition);
    if (!e) {
      err << "Unknown edition \"" << *p.edition << "\" (one of " << EditionNameList() << ")\n";
      return kUsage;
    }
    edition = *e;
  }
  std::uint32_t memory = DefaultMemoryMb(edition);
  if (p.memory) {
    const std::string& m = *p.memory;
    bool digits = !m.empty() && m.size() <= 6 && m.find_first_not_of("0123456789") == std::string::npos;
    unsigned long n = digits ? std::stoul(m) : 0;
    if (!digits || n < kMinMemoryMb || n > kMaxMemoryMb) {
      err << "--memory must be a number of MB from " << kMinMemoryMb << " to " << kMaxMemoryMb << "\n";
      return kUsage;
    }
    memory = static_cast<std::uint32_t>(n);
  }
  // The default drive images come from a builder outside this tool;
  // builds without one say so before anything is created.
  if (p.defaultDrives && !context.createDefaultDrives) {
    err << "default drives not available\n";
    return kFailed;
  }
  std::string error;
  auto machine = Machine::Create(folder, edition, memory, error);
  if (!machine) {
    err << error << "\n";
    return kFailed;
  }
  out << "Created machine " << machine->Folder().string() << ": " << VersionText(*machine) << ", "
      << memory << " MB, C: = " << machine->Drive('C')->written << "\n";
  if (p.defaultDrives) {
    if (!context.createDefaultDrives(*machine, out, error)) {
      err << error << "\n";
      return kFailed;
    }
  }
  return kOk;
}

int AddDrive(const Parsed& p, Machine& machine, std::ostream& out, std::ostream& err,
             const MachineToolContext& context) {
  if (p.words.size() != 3) {
    err << "Usage: zarnix-machine add-drive LETTER PATH[:PARTITION]\n";
    return kUsage;
  }
  const char letter = ParseDriveLetter(p.words[1]);
  if (!letter || !IsUsableDriveLetter(letter)) {
    err << "Bad drive letter \"" << p.words[1] << "\" (use A or C to Z)\n";
    return kUsage;
  }
  if (machine.Drive(letter)) {
    err << "Drive " << LetterText(letter) << " is already in use (" << machine.Drive(letter)->Describe()
        << "); remove it first with: zarnix-machine remove-drive " << letter << "\n";
    return kFailed;
  }

  // A file whose own name ends in ":N" is taken as it stands.
  DriveBacking b;
  std::string pathText = p.words[2];
  std::error_code ec;
  if (!fs::exists(pathText, ec)) SplitPartitionSuffix(p.words[2], pathText, b.partition);
  const fs::path absolute = fs::absolute(pathText).lexically_normal();
  struct stat st {};
  if (::stat(absolute.c_str(), &st) != 0) {
    err << "No such file or folder: " << pathText << "\n";
    return kFailed;
  }
  if (S_ISDIR(st.st_mode)) {
    if (b.partition != 0) {
      err << pathText << " is a folder; it has no partitions\n";
      return kUsage;
    }
    b.kind = BackingKind::HostFolder;
  } else if (S_ISBLK(st.st_mode)) {
    b.kind = BackingKind::BlockDevice;
  } else if (S_ISREG(st.st_mode)) {
    b.kind = BackingKind::Image;
  } else {
    err << pathText << " is neither an image file, a block device nor a folder\n";
    return kFailed;
  }
  b.hostPath = absolute;
  b.written = PathForIni(machine.Folder(), absolute);

  VolumeAccess access(context.hostPaths);
  if (b.IsVolume()) {
    std::string use = access.HostUse(b);
    if (!use.empty()) {
      err << use << "; unmount or detach it before adding it as a drive\n";
      return kFailed;
    }
  }
  VolumeSummary summary = Summarize(access, b);
  if (!summary.ok) {
    err << summary.problem << "\n";
    return kFailed;
  }
  std::string error;
  bool added = machine.Update(
      [&](MachineConfig& config, std::string& e) {
        if (config.drives.count(letter)) {
          e = "Drive " + LetterText(letter) + " is already in use";
          return false;
        }
        config.drives[letter] = b;
        return true;
      },
      error);
  if (!added) {
    err << error << "\n";
    return kFailed;
  }
  out << LetterText(letter) << " " << b.Describe() << " " << summary.fileSystem;
  if (!summary.label.empty()) out << " \"" << summary.label << "\"";
  out << "\n";
  return kOk;
}

int RemoveDrive(const Parsed& p, Machine& machine, std::ostream& out, std::ostream& err) {
  if (p.words.size() != 2) {
    err << "Usage: zarnix-machine remove-drive LETTER\n";
    return kUsage;
  }
  const char letter = ParseDriveLetter(p.words[1]);
  if (!letter || !IsUsableDriveLetter(letter)) {
    err << "Bad drive letter \"" << p.words[1] << "\" (use A or C to Z)\n";
    return kUsage;
  }
  if (letter == 'C') {
    err << "C: holds the Windows folder and the program folder; it cannot be removed\n";
    return kFailed;
  }
  std::string error;
  bool removed = machine.Update(
      [&](MachineConfig& config, std::string& e) {
        if (!config.drives.erase(letter)) {
          e = "Drive " + LetterText(letter) + " is not in use";
          return false;
        }
        return true;
      },
      error);
  if (!removed) {
    err << error << "\n";
    return kFailed;
  }
  out << "Removed " << LetterText(letter) << "\n";
  return kOk;
}

int Boot(const Parsed& p, Machine& machine, std::ostream& out, std::ostream& err,
         const MachineToolContext& context) {
  if (p.words.size() != 1) {
    err << "Usage: zarnix-machine boot [--run]\n";
    return kUsage;
  }
  BootOptions options;
  options.run = p.run;
  options.programFolder = context.programFolder;
  options.hostPaths = context.hostPaths;
  if (options.run && options.programFolder.empty()) {
    err << "Cannot tell where the zarnix executable is installed\n";
    return kFailed;
  }
  RegistryFiles registry(machine.RegistryFolder());
  const ProgramRunner runner = context.runProgram ? context.runProgram : ProgramRunner(RunHostProgram);
  const int rc = BootMachine(machine, registry, options, runner, out);
  // The steps name what failed; this names why a registry write did (a
  // full disk, a file served read-only).
  if (rc != 0 && !registry.LastError().empty()) err << "Registry: " << registry.LastError() << "\n";
  return rc;
}

int Show(Machine& machine, std::ostream& out, const MachineToolContext& context) {
  out << "Machine " << machine.Folder().string() << ": " << VersionText(machine) << ", "
      << machine.MemoryMb() << " MB\n";
  VolumeAccess access(context.hostPaths);
  for (const auto& [letter, backing] : machine.Config().drives) {
    VolumeSummary s = Summarize(access, backing);
    out << LetterText(letter) << " " << backing.Describe() << " ";
    if (s.ok) {
      out << s.fileSystem;
      if (!s.label.empty()) out << " \"" << s.label << "\"";
    } else {
      out << "unusable: " << s.problem;
    }
    out << "\n";
  }
  return kOk;
}

}  // namespace

int RunMachineTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   const MachineToolContext& context) {
  Parsed p = ParseArgs(args);
  if (!p.error.empty()) {
    err << p.error << "\n" << kUsageText;
    return kUsage;
  }
  if (p.help) {
    out << kUsageText;
    return kOk;
  }
  if (p.words.empty()) {
    err << kUsageText;
    return kUsage;
  }
  MachineLocationInputs location = context.location;
  if (p.machineDir) location.option = p.machineDir;
  const fs::path folder = ResolveMachineFolder(location);
  if (folder.empty()) {
    err << "No machine folder: give --machine DIR or set ZARNIX_MACHINE\n";
    return kUsage;
  }
  const std::string& command = p.words[0];
  if ((p.edition || p.memory || p.defaultDrives) && command != "init") {
    err << "--edition, --memory and --default belong to init\n";
    return kUsage;
  }
  if (p.run && command != "boot") {
    err << "--run belongs to boot\n";
    return kUsage;
  }
  if (command == "init") return Init(p, folder, out, err, context);

  std::string error;
  auto machine = Machine::Open(folder, error);
  if (command != "add-drive" && command != "remove-drive" && command != "show" && command != "boot") {
    err << "Unknown command \"" << command << "\"\n" << kUsageText;
    return kUsage;
  }
  if (!machine) {
    err << error << "\n";
    return kFailed;
  }
  if (command == "add-drive") return AddDrive(p, *machine, out, err, context);
  if (command == "remove-drive") return RemoveDrive(p, *machine, out, err);
  if (command == "boot") return Boot(p, *machine, out, err, context);
  return Show(*machine, out, context);
}

}  // namespace zarnix::platform
