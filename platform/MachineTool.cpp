/*
 * Creates a machine folder, manages its drive letters, boots it and forwards the reg, lan and
 * recycle commands, all from one parsed command line. RunMachineTool builds a CommandLine, whose
 * constructor declares every command with options that write into its own Parsed and CommandWords
 * members; after parsing, CollectWords flattens the chosen command and its positional arguments
 * into Parsed::words. The machine folder is then resolved, and init runs before any machine is
 * opened because it creates one. Every other command opens the machine first and is dispatched by
 * the name in words[0]. Each handler writes results to out and errors to err, and returns 0, 1 or
 * 2 as the exit status.
 */
#include "platform/MachineTool.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <ostream>
#include <system_error>

#include "platform/MachineReg.h"
#include "platform/MachineToolLan.h"
#include "platform/MachineToolRecycle.h"
#include "platform/ProgramOptions.h"
#include "platform/boot/BootUntilSettled.h"
#include "platform/boot/MachineBoot.h"
#include "platform/boot/MachineProgramRunner.h"
#include "platform/files/OpenDrive.h"
#include "platform/machine/DiskDriveLetters.h"
#include "platform/machine/DriveTable.h"
#include "platform/machine/InstalledWindows.h"
#include "platform/machine/PartitionHint.h"
#include "platform/registry/RegistryFiles.h"
#include "platform/machine/VolumeAccess.h"
#include "platform/machine/VolumeProbe.h"

namespace zarnix::platform {
namespace fs = std::filesystem;
namespace {

// Short local names for the shared exit statuses that kFooter documents: done, the command failed,
// bad arguments.
constexpr int kOk = kExitOk, kFailed = kExitFailed, kUsage = kExitUsage;
// Used both as the CLI11 app name and as the prefix of every message Fail writes.
constexpr const char* kProgram = "zarnix-machine";

// Given to SetUpProgram with the app; it spells out the folder lookup that ResolveMachineFolder
// performs and the statuses the handlers below return.
constexpr const char* kFooter =
    "The machine folder is --machine DIR, else $ZARNIX_MACHINE, else\n"
    "$XDG_DATA_HOME/zarnix/machine, else ~/.local/share/zarnix/machine.\n"
    "Exit status:\n"
    "  0  done\n"
    "  1  the command failed (no such machine, a drive that cannot be used, a registry\n"
    "     file that cannot be written, a boot step that failed, a recycled item that\n"
    "     cannot be restored because something is at its place)\n"
    "  2  bad arguments, or init --from-disk cannot tell the installation's edition\n"
    "     (give it with --edition)";

// The one error style: "zarnix-machine: what is wrong".
std::ostream& Fail(std::ostream& err) { return err << kProgram << ": "; }

// For example, 'D' becomes "D:"; used in every message and listing that names a drive.
std::string LetterText(char letter) { return std::string(1, letter) + ":"; }

// A path as machine.ini should keep it: relative when it lies inside the
// machine folder (so the folder can be moved), absolute otherwise.
std::string PathForIni(const fs::path& machineFolder, const fs::path& absolute) {
  // lexically_relative is purely textual and does not resolve links. With folder /m,
  // /m/disks/a.img gives "disks/a.img", which is kept. /x/a.img gives "../x/a.img", whose first
  // element is "..", so the absolute path is written instead. An empty result also falls back to
  // the absolute path.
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
  // True only when the backing can serve as a drive; when false, problem says why and fileSystem
  // and label may be empty.
  bool ok = false;
  std::string fileSystem;
  std::string label;
  std::string problem;
};

// A host folder only has to be an existing directory. Any other backing is opened through
// VolumeAccess and probed, so both `show` and `add-drive` report the same reason for an unusable
// drive.
VolumeSummary Summarize(VolumeAccess& access, const DriveBacking& backing) {
  VolumeSummary s;
  if (backing.kind == BackingKind::HostFolder) {
    std::error_code ec;
    s.ok = fs::is_directory(backing.hostPath, ec);
    s.fileSystem = "host folder";
    if (!s.ok) s.problem = backing.hostPath.string() + " is not a folder";
    return s;
  }
  VolumeOpenOptions look;
  // Opened with lock off, since this only inspects the volume to describe it.
  look.lock = false;
  auto opened = access.Open(backing, look);
  if (!opened) {
    s.problem = opened.error().message;
    return s;
  }
  const std::unique_ptr<BlockDevice>& dev = *opened;
  VolumeInfo info = ProbeVolume(*dev);
  if (info.kind == VolumeKind::None) {
    s.problem = dev->Describe() + " holds no FAT or NTFS volume";
    if (!info.problem.empty()) s.problem += " (" + info.problem + ")";
    // A non-empty hint from PartitionedDiskHint replaces the whole message, including the probe's
    // own problem text.
    if (std::string hint = PartitionedDiskHint(access, backing); !hint.empty()) s.problem = hint;
    return s;
  }
  s.ok = true;
  s.fileSystem = FileSystemName(info.kind);
  s.label = info.label;
  return s;
}

// Option values from the command line; each optional stays empty unless its option was given, so
// Init can tell "not given" apart from a default.
struct Parsed {
  std::optional<std::string> machineDir;
  // For example {"add-drive", "D", "/img/d.img"}, or {"reg", "query", "HKLM\\Software", "/v",
  // "X"}; words[0] is always the command name once CollectWords has run.
  std::vector<std::string> words;  // the command and its positional arguments
  std::optional<std::string> edition;
  std::optional<std::string> memory;
  std::optional<std::string> fromDisk;
  bool defaultDrives = false;
  bool run = false;
};

// Declares the commands on `app`; their words land in p.words once parsed.
struct CommandWords {
  // add-drive and remove-drive bind their LETTER options to the same string. This is sound because
  // the app requires exactly one subcommand.
  std::string letter, path;
  std::vector<std::string> reg;  // a reg command's KEY, FILE and switches
  LanWords lan;
  RecycleWords recycle;
};

// The option functions store a value only when their option appears, which keeps Parsed's
// optionals empty otherwise. Flags write straight into the bool fields.
void DeclareCommands(CLI::App& app, Parsed& p, CommandWords& w) {
  CLI::App* init = app.add_subcommand(
      "init",
      "Create a machine. Its registry is the machine's own .reg files in its registry folder, also for a machine "
      "made --from-disk: the installation's registry on the disk is only read, never written");
  init->add_option_function<std::string>("--edition", [&p](const std::string& v) { p.edition = v; },
                                         "Its Windows: 95, 95OSR2, 98, 98SE, Me, NT4, 2000, XP (default XP)")
      ->type_name("EDITION");
  init->add_option_function<std::string>("--memory", [&p](const std::string& v) { p.memory = v; },
                                         "Its memory in MB")
      ->type_name("MB");
  init->add_flag("--default", p.defaultDrives, "Add the sample drives A:, D: and E:");
  init->add_option_function<std::string>(
          "--from-disk", [&p](const std::string& v) { p.fromDisk = v; },
          "Make the machine of a Windows PC's disk (a raw disk image, a virtual machine's disk or a block device): "
          "its FAT and NTFS partitions become the drives in the order Windows gives them (the active primary "
          "partition C:, then the other primary partitions, then the logical drives), and the edition is read from "
          "the installation on C: (an NT installation's SOFTWARE hive, a Windows 9x installation's KERNEL32.DLL) "
          "unless --edition gives it. Nothing is written to the disk: the machine's registry stays its own .reg "
          "files, never the installation's registry")
      ->type_name("DISK");

  CLI::App* add = app.add_subcommand(
      "add-drive",
      "Back a drive letter by a FAT or NTFS image, a partition of a disk image, an unmounted block device, "
      "or a host folder");
  add->add_option("LETTER", w.letter, "The drive letter: A or C to Z")->required();
  add->add_option("PATH", w.path, "The image, IMAGE:N for partition N of a disk image, a block device or a folder")
      ->required();

  CLI::App* remove = app.add_subcommand("remove-drive", "Forget a drive letter (its file is kept)");
  remove->add_option("LETTER", w.letter, "The drive letter")->required();

  app.add_subcommand("show", "List the machine's edition and drives");

  CLI::App* boot = app.add_subcommand(
      "boot",
      "Start the machine as Windows starts: delayed file renames (WININIT.INI on 9x), paging files at their initial sizes, "
      "RunOnce and Run entries (RunOnce entries are removed)");
  CLI::App* reg = app.add_subcommand(
      "reg",
      "The machine's registry, as the Windows reg tool: query, add, delete, export, import; every change goes "
      "through the same locked, atomically replaced registry files the program uses");
  // Exactly one of query, add, delete, export or import must follow "reg"; CollectWords relies on
  // this when it takes front().
  reg->require_subcommand(1);
  const std::pair<const char*, const char*> regCommands[] = {
      {"query", "KEY [/v NAME | /ve]: the key's values and subkeys, or one value"},
      {"add",
       "KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/f]: make the key, and set a value. TYPE: REG_SZ (default), "
       "REG_EXPAND_SZ, REG_DWORD (decimal or 0x hex), REG_BINARY (hex digits), REG_MULTI_SZ (strings separated "
       "by \\0)"},
      {"delete", "KEY [/v NAME | /ve | /va] [/f]: delete a value, all values, or the key with its subkeys"},
      {"export", "KEY FILE [/y]: write the key and its subkeys to a .reg file"},
      {"import",
       "FILE: add the keys and values of a .reg file, UTF-8 or UTF-16 (at most 64 MiB; all or nothing: nothing "
       "is changed when a line cannot be read)"},
  };
  // All five reg commands append to the same w.reg vector; only one of them can be parsed in a
  // run.
  for (const auto& [name, description] : regCommands) {
    reg->add_subcommand(name, description)
        ->add_option("ARGS", w.reg,
                     "KEY begins with its root: HKLM, HKCU, HKCR, HKU, HKCC or their long names");
  }

  DeclareLanCommand(app, w.lan);
  DeclareRecycleCommand(app, w.recycle);

  // Declared after lan and recycle, but it belongs to boot only; p.run stays false for every other
  // command.
  boot->add_flag("--run", p.run,
                 "Entries naming the program folder's Zarnix.exe or Dudozav.exe start the host's zarnix or "
                 "dudozav; others are only listed. A started program that asks for a restart ends that start-up "
                 "and the machine starts again, until a start-up ends without one (at most 16 in a row)");
}

// The command's name and positional words, as the commands read them
// ("reg" is followed by its own command's name).
void CollectWords(CLI::App& app, const CommandWords& w, Parsed& p) {
  // Only subcommands that were actually given are returned, and the app requires exactly one, so
  // this loop runs once.
  for (CLI::App* sub : app.get_subcommands()) {
    p.words.push_back(sub->get_name());
    if (sub->get_name() == "reg") {
      // Yields {"reg", <command>, KEY, ...}; RunMachineTool later drops the first two entries
      // before calling RunRegCommand.
      p.words.push_back(sub->get_subcommands().front()->get_name());
      p.words.insert(p.words.end(), w.reg.begin(), w.reg.end());
      continue;
    }
    if (sub->get_name() == "lan" || sub->get_name() == "recycle") continue;  // their words stay in w
    // An empty letter or path is skipped, so `show` and `boot` get just their name. For add-drive
    // both are required, so AddDrive can read words[1] and words[2].
    if (!w.letter.empty()) p.words.push_back(w.letter);
    if (!w.path.empty()) p.words.push_back(w.path);
  }
}

// The app together with the values its options fill, so that it stands
// alone: the options hold references into this object.
struct CommandLine : CLI::App {
  // Members are built before the constructor body declares options on them. The options keep
  // references to these members, so the object must stay where it was constructed.
  Parsed parsed;
  CommandWords words;

  CommandLine()
      : CLI::App("Create a machine (a folder standing for one Windows PC), manage its drive letters, and start "
                 "it as Windows starts.",
                 kProgram) {
    SetUpProgram(*this, kFooter);
    AddMachineOption(*this, parsed.machineDir);
    require_subcommand(1);
    DeclareCommands(*this, parsed, words);
  }
};

// The disk as a backing, before any of its partitions is looked at.
Result<DriveBacking> DiskBacking(const std::string& pathText, const fs::path& machineFolder) {
  // Normalizing removes "." and ".." so that PathForIni compares against an equally normalized
  // folder. stat follows symbolic links.
  const fs::path absolute = fs::absolute(pathText).lexically_normal();
  struct stat st {};
  // Every stat failure is reported as ENOENT, whatever errno was set to.
  if (::stat(absolute.c_str(), &st) != 0) return Error::WithCode(ENOENT, "No such disk: " + pathText);
  DriveBacking disk;
  // Only block devices and regular files can be disks; folders and character devices are refused
  // as invalid.
  if (S_ISBLK(st.st_mode)) {
    disk.kind = BackingKind::BlockDevice;
  } else if (S_ISREG(st.st_mode)) {
    disk.kind = BackingKind::Image;
  } else {
    return Error::Invalid(pathText + " is neither a disk image nor a block device");
  }
  disk.hostPath = absolute;
  disk.written = PathForIni(machineFolder, absolute);
  return disk;
}

// Creates the machine of a disk: its drives, and its edition from the
// installation on C: unless one was given.
int InitFromDisk(const Parsed& p, const fs::path& folder, std::optional<Edition> edition, std::ostream& out,
                 std::ostream& err, const MachineToolContext& context) {
  // --from-disk takes its drives from the disk, so asking for the sample drives as well is a usage
  // error (status 2).
  if (p.defaultDrives) {
    Fail(err) << "--default and --from-disk cannot be given together\n";
    return kUsage;
  }
  // The folder is made absolute and normalized here because DiskBacking passes it to PathForIni,
  // which compares paths textually.
  auto disk = DiskBacking(*p.fromDisk, fs::absolute(folder).lexically_normal());
  if (!disk) {
    Fail(err) << disk.error().message << "\n";
    return kFailed;
  }
  VolumeAccess access(context.hostPaths);
  auto drives = DriveLettersOfDisk(access, *disk);
  if (!drives) {
    Fail(err) << drives.error().message << "\n";
    return kFailed;
  }
  std::string editionSource;
  if (!edition) {
    // Opened read-only so that reading the edition writes nothing to the disk.
    files::DriveOpenOptions readOnly;
    readOnly.writable = false;
    auto system = files::OpenDriveFiles(access, drives->front().backing, readOnly);
    // A failed open is turned into a failed Result<InstalledWindows>, so one error path reports
    // both open and detection failures.
    auto found = system ? FindInstalledWindows(**system) : Result<InstalledWindows>(std::move(system).error());
    if (!found) {
      Fail(err) << "cannot tell the Windows edition of C: (" << drives->front().backing.Describe() << "): "
                << found.error().message << "; give it with --edition (one of " << EditionNameList() << ")\n";
      // Status 2 rather than 1, as the footer says: the user can supply the missing fact with
      // --edition.
      return kUsage;
    }
    edition = found->edition;
    editionSource = "C:" + found->source + " (" + found->version + ")";
  }
  // Init has already checked p.memory (digits only, at most six, within
  // kMinMemoryMb..kMaxMemoryMb) before calling here, so stoul cannot throw.
  const std::uint32_t memory = p.memory ? static_cast<std::uint32_t>(std::stoul(*p.memory)) : DefaultMemoryMb(*edition);
  std::map<char, DriveBacking> backings;
  // Keyed by letter; if a letter appeared twice, the later drive would replace the earlier one.
  for (const DiskDrive& d : *drives) backings[d.letter] = d.backing;
  auto machine = Machine::CreateFromDisk(folder, *edition, memory, backings);
  if (!machine) {
    Fail(err) << machine.error().message << "\n";
    return kFailed;
  }
  out << "Created machine " << machine->Folder().string() << ": " << VersionText(*machine) << ", " << memory
      << " MB, from " << disk->written << "\n";
  if (!editionSource.empty()) out << "Edition read from " << editionSource << "\n";
  for (const DiskDrive& d : *drives) {
    out << LetterText(d.letter) << " " << machine->Drive(d.letter)->Describe() << " " << FileSystemName(d.kind);
    if (!d.label.empty()) out << " \"" << d.label << "\"";
    out << "\n";
  }
  return kOk;
}

int Init(const Parsed& p, const fs::path& folder, std::ostream& out, std::ostream& err,
         const MachineToolContext& context) {
  std::optional<Edition> edition;
  if (p.edition) {
    edition = ParseEdition(*p.edition);
    if (!edition) {
      Fail(err) << "Unknown edition \"" << *p.edition << "\" (one of " << EditionNameList() << ")\n";
      return kUsage;
    }
  }
  if (p.memory) {
    const std::string& m = *p.memory;
    // Allowing at most six digits keeps stoul far below the unsigned long limit. "512" passes; "",
    // "0x10" and "-1" fail the digit test and get the range message.
    bool digits = !m.empty() && m.size() <= 6 && m.find_first_not_of("0123456789") == std::string::npos;
    unsigned long n = digits ? std::stoul(m) : 0;
    if (!digits || n < kMinMemoryMb || n > kMaxMemoryMb) {
      Fail(err) << "--memory must be a number of MB from " << kMinMemoryMb << " to " << kMaxMemoryMb << "\n";
      return kUsage;
    }
  }
  // The disk branch comes before the XP default, so an edition that is still empty there means
  // "read it from C:".
  if (p.fromDisk) return InitFromDisk(p, folder, edition, out, err, context);
  if (!edition) edition = Edition::WinXP;
  const std::uint32_t memory = p.memory ? static_cast<std::uint32_t>(std::stoul(*p.memory)) : DefaultMemoryMb(*edition);
  // The default drive images come from a builder outside this tool;
  // builds without one say so before anything is created.
  if (p.defaultDrives && !context.createDefaultDrives) {
    Fail(err) << "default drives not available\n";
    return kFailed;
  }
  // The default-drive builder is checked first, so a build without one refuses before any folder
  // is created.
  auto machine = Machine::Create(folder, *edition, memory);
  if (!machine) {
    Fail(err) << machine.error().message << "\n";
    return kFailed;
  }
  out << "Created machine " << machine->Folder().string() << ": " << VersionText(*machine) << ", "
      << memory << " MB, C: = " << machine->Drive('C')->written << "\n";
  if (p.defaultDrives) {
    // The builder runs on the machine just created; if it fails, status 1 is returned but that
    // machine is not removed.
    if (auto made = context.createDefaultDrives(*machine, out); !made) {
      Fail(err) << made.error().message << "\n";
      return kFailed;
    }
  }
  return kOk;
}

int AddDrive(const Parsed& p, Machine& machine, std::ostream& out, std::ostream& err,
             const MachineToolContext& context) {
  // A zero result means the text was not a drive letter. IsUsableDriveLetter applies the "A or C
  // to Z" rule that the message states.
  const char letter = ParseDriveLetter(p.words[1]);
  if (!letter || !IsUsableDriveLetter(letter)) {
    Fail(err) << "Bad drive letter \"" << p.words[1] << "\" (use A or C to Z)\n";
    return kUsage;
  }
  // An early check with a detailed message; the Update below checks again against the config it
  // receives.
  if (machine.Drive(letter)) {
    Fail(err) << "Drive " << LetterText(letter) << " is already in use (" << machine.Drive(letter)->Describe()
        << "); remove it first with: zarnix-machine remove-drive " << letter << "\n";
    return kFailed;
  }

  // A file whose own name ends in ":N" is taken as it stands.
  DriveBacking b;
  std::string pathText = p.words[2];
  std::error_code ec;
  // A trailing ":N" is split into b.partition only when the whole text names nothing on the host;
  // the existence error code is ignored.
  if (!fs::exists(pathText, ec)) SplitPartitionSuffix(p.words[2], pathText, b.partition);
  const fs::path absolute = fs::absolute(pathText).lexically_normal();
  struct stat st {};
  if (::stat(absolute.c_str(), &st) != 0) {
    Fail(err) << "No such file or folder: " << pathText << "\n";
    return kFailed;
  }
  // A folder cannot have partitions, so a ":N" on a folder is a usage error (2), not a failure.
  if (S_ISDIR(st.st_mode)) {
    if (b.partition != 0) {
      Fail(err) << pathText << " is a folder; it has no partitions\n";
      return kUsage;
    }
    b.kind = BackingKind::HostFolder;
  } else if (S_ISBLK(st.st_mode)) {
    b.kind = BackingKind::BlockDevice;
  } else if (S_ISREG(st.st_mode)) {
    b.kind = BackingKind::Image;
  } else {
    Fail(err) << pathText << " is neither an image file, a block device nor a folder\n";
    return kFailed;
  }
  b.hostPath = absolute;
  b.written = PathForIni(machine.Folder(), absolute);

  VolumeAccess access(context.hostPaths);
  // Only volume backings are checked for host use. A device or image the host has mounted or
  // attached is refused before it is probed.
  if (b.IsVolume()) {
    std::string use = access.HostUse(b);
    if (!use.empty()) {
      Fail(err) << use << "; unmount or detach it before adding it as a drive\n";
      return kFailed;
    }
  }
  // Probed before the config is touched, so a backing with no FAT or NTFS volume is never
  // recorded.
  VolumeSummary summary = Summarize(access, b);
  if (!summary.ok) {
    Fail(err) << summary.problem << "\n";
    return kFailed;
  }
  // The config change is a lambda so that Update applies it to the config it holds; an error it
  // returns leaves the drive unrecorded.
  auto added = machine.Update([&](MachineConfig& config) -> Result<void> {
    if (config.drives.count(letter)) return Error::WithCode(EEXIST, "Drive " + LetterText(letter) + " is already in use");
    config.drives[letter] = b;
    return Ok();
  });
  if (!added) {
    Fail(err) << added.error().message << "\n";
    return kFailed;
  }
  out << LetterText(letter) << " " << b.Describe() << " " << summary.fileSystem;
  if (!summary.label.empty()) out << " \"" << summary.label << "\"";
  out << "\n";
  return kOk;
}

int RemoveDrive(const Parsed& p, Machine& machine, std::ostream& out, std::ostream& err) {
  const char letter = ParseDriveLetter(p.words[1]);
  if (!letter || !IsUsableDriveLetter(letter)) {
    Fail(err) << "Bad drive letter \"" << p.words[1] << "\" (use A or C to Z)\n";
    return kUsage;
  }
  // C: is refused before Update, whatever the config holds.
  if (letter == 'C') {
    Fail(err) << "C: holds the Windows folder and the program folder; it cannot be removed\n";
    return kFailed;
  }
  auto removed = machine.Update([&](MachineConfig& config) -> Result<void> {
    // erase returns 0 when the letter is absent, which becomes an ENOENT failure (status 1).
    if (!config.drives.erase(letter)) return Error::WithCode(ENOENT, "Drive " + LetterText(letter) + " is not in use");
    return Ok();
  });
  if (!removed) {
    Fail(err) << removed.error().message << "\n";
    return kFailed;
  }
  out << "Removed " << LetterText(letter) << "\n";
  return kOk;
}

int Boot(const Parsed& p, Machine& machine, std::ostream& out, std::ostream& err,
         const MachineToolContext& context) {
  BootOptions options;
  options.run = p.run;
  options.programFolder = context.programFolder;
  options.hostPaths = context.hostPaths;
  // --run starts host programs from programFolder, so without a folder it stops before any boot
  // step.
  if (options.run && options.programFolder.empty()) {
    Fail(err) << "Cannot tell where the zarnix executable is installed\n";
    return kFailed;
  }
  RegistryFiles registry(machine.RegistryFolder());
  // A runner supplied in the context is used as is; otherwise RecordingProgramRunner for this
  // machine is used.
  const ProgramRunner runner = context.runProgram ? context.runProgram : RecordingProgramRunner(machine);
  // BootUntilSettled's result becomes the exit status unchanged; the registry's last error is
  // added only to explain a non-zero one.
  const int rc = BootUntilSettled(machine, registry, options, runner, out);
  // The steps name what failed; this names why a registry write did (a
  // full disk, a file served read-only).
  if (rc != 0 && !registry.LastError().empty()) Fail(err) << "registry: " << registry.LastError() << "\n";
  return rc;
}

// Always returns 0. Each unusable drive is still listed, with "unusable: " and its reason in place
// of the file system.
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

// Returns a fresh CommandLine with its declarations in place; nothing is parsed or run.
std::unique_ptr<CLI::App> MakeMachineToolCommandLine() { return std::make_unique<CommandLine>(); }

int RunMachineTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   const MachineToolContext& context) {
  CommandLine app;
  Parsed& p = app.parsed;
  CommandWords& words = app.words;
  // An unknown first word gets this tool's own message and status 2. Words starting with "-" are
  // left to the parser, since they may be --machine or --help.
  if (!args.empty() && !args[0].starts_with("-") && !IsSubcommand(app, args[0])) {
    Fail(err) << "unknown command \"" << args[0] << "\"\nRun with --help for more information.\n";
    return kUsage;
  }
  // A returned status (help shown, or a parse error) ends the run before any machine is touched.
  if (auto status = ParseProgramArguments(app, args, out, err)) return *status;
  CollectWords(app, words, p);

  MachineLocationInputs location = context.location;
  // --machine overrides the location inputs from the context.
  if (p.machineDir) location.option = p.machineDir;
  const fs::path folder = ResolveMachineFolder(location);
  if (folder.empty()) {
    Fail(err) << "no machine folder: give --machine DIR or set ZARNIX_MACHINE\n";
    return kUsage;
  }
  const std::string& command = p.words[0];
  // init runs before Machine::Open because its folder does not hold a machine yet.
  if (command == "init") return Init(p, folder, out, err, context);

  auto machine = Machine::Open(folder);
  if (!machine) {
    Fail(err) << machine.error().message << "\n";
    return kFailed;
  }
  if (command == "add-drive") return AddDrive(p, *machine, out, err, context);
  if (command == "remove-drive") return RemoveDrive(p, *machine, out, err);
  if (command == "boot") return Boot(p, *machine, out, err, context);
  if (command == "lan") return RunLanCommand(app, words.lan, *machine, out, err);
  if (command == "recycle") return RunRecycleCommand(app, words.recycle, *machine, context.hostPaths, out, err);
  if (command == "reg") {
    RegistryFiles registry(machine->RegistryFolder());
    // Skips "reg" and the reg command's name, leaving KEY, FILE and switches.
    const std::vector<std::string> regWords(p.words.begin() + 2, p.words.end());
    const int status = RunRegCommand(p.words[1], regWords, registry, out, err);
    // The registry's reason is added only for status 1, the status used for failed writes; status
    // 2 means the input was bad.
    if (status == kFailed && !registry.LastError().empty()) Fail(err) << "registry: " << registry.LastError() << "\n";
    return status;
  }
  // Any command not matched above falls through to Show.
  return Show(*machine, out, context);
}

}  // namespace zarnix::platform
