/*
 * Locates, creates, opens and changes a machine folder, whose machine.ini holds the edition,
 * memory size, drive backings and tool mappings. Reading goes through ConfigFromIni, and writing
 * goes through ConfigToIni, which edits the parsed document in place so entries outside its
 * sections keep their text. Open takes machine.lock shared and Update takes it exclusive, and
 * Update rereads the file under that lock before applying a change. Creation fills the state,
 * locks and registry folders, plus a C: folder when no disk drives are given, and writes
 * machine.ini last, so Exists, which looks only for that file, does not see a machine whose
 * creation stopped part way.
 */
#include "platform/machine/Machine.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <system_error>

#include "platform/AtomicFile.h"
#include "platform/IniDocument.h"
#include "platform/machine/UrlCacheStore.h"
#include "platform/files/host/HostDriveFiles.h"
#include "platform/machine/UserProfile.h"
#include "platform/machine/WindowsKeys.h"
#include "platform/registry/RegistryFiles.h"

namespace zarnix::platform {
namespace fs = std::filesystem;
namespace {

constexpr const char* kMachineSection = "Machine";
constexpr const char* kDrivesSection = "Drives";
constexpr const char* kToolsSection = "Tools";

// An unset variable and one set to "" both count as absent.
std::optional<std::string> Env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

bool ParseMemory(const std::string& text, std::uint32_t& out) {
  // At most six digits are allowed, so n stays below 1000000 and cannot overflow. Signs, blanks
  // and an empty value are refused, and the number is then checked against the allowed range.
  if (text.empty() || text.size() > 6) return false;
  std::uint32_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (n < kMinMemoryMb || n > kMaxMemoryMb) return false;
  out = n;
  return true;
}

// A Windows program is named by its file name alone; the host program
// must be named at all (an empty entry would start nothing).
Result<std::map<std::string, std::string>> ToolsFromIni(const IniDocument& ini, const fs::path& iniPath) {
  std::map<std::string, std::string> tools;
  for (const auto& key : ini.Keys(kToolsSection)) {
    // Keys come from Keys of that same section, so Get is expected to find each of them.
    const std::string program = *ini.Get(kToolsSection, key);
    if (key.find_first_of("\\/:") != std::string::npos || program.empty()) {
      return Error::Invalid(iniPath.string() + ": [Tools] " + key +
                            " must be a Windows program's file name = a host program");
    }
    std::string name = key;
    // Names are upper-cased, so "notepad.exe" and "NOTEPAD.EXE" map to one entry, and the one read
    // later replaces the other.
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    tools[name] = program;
  }
  return tools;
}

Result<std::map<char, DriveBacking>> DrivesFromIni(const IniDocument& ini, const fs::path& iniPath) {
  std::map<char, DriveBacking> drives;
  for (const auto& key : ini.Keys(kDrivesSection)) {
    const char letter = ParseDriveLetter(key);
    if (!letter || !IsUsableDriveLetter(letter)) {
      return Error::Invalid(iniPath.string() + ": [Drives] \"" + key + "\" is not a usable drive letter");
    }
    auto backing = ParseBacking(*ini.Get(kDrivesSection, key));
    if (!backing) {
      return Error::Invalid(iniPath.string() + ": [Drives] " + key +
                            " is not image:PATH[:N], device:PATH[:N] or folder:PATH");
    }
    // Two spellings of one letter, such as "d" and "D:", parse to the same letter and are refused
    // here.
    if (drives.count(letter)) {
      return Error::Invalid(iniPath.string() + ": drive " + std::string(1, letter) + ": is given twice");
    }
    drives[letter] = *backing;
  }
  return drives;
}

Result<MachineConfig> ConfigFromIni(const IniDocument& ini, const fs::path& iniPath) {
  auto edition = ini.Get(kMachineSection, "Edition");
  if (!edition) return Error::Invalid(iniPath.string() + ": [Machine] has no Edition");
  auto parsed = ParseEdition(*edition);
  if (!parsed) {
    return Error::Invalid(iniPath.string() + ": unknown Edition \"" + *edition + "\" (one of " + EditionNameList() +
                          ")");
  }
  MachineConfig config;
  config.edition = *parsed;
  // The edition's default memory stands when MemoryMB is absent.
  config.memoryMb = DefaultMemoryMb(*parsed);
  if (auto mem = ini.Get(kMachineSection, "MemoryMB"); mem && !ParseMemory(*mem, config.memoryMb)) {
    return Error::Invalid(iniPath.string() + ": MemoryMB must be a number from " + std::to_string(kMinMemoryMb) +
                          " to " + std::to_string(kMaxMemoryMb));
  }
  config.drives = TRY(DrivesFromIni(ini, iniPath));
  config.tools = TRY(ToolsFromIni(ini, iniPath));
  return config;
}

void ConfigToIni(const MachineConfig& config, IniDocument& ini) {
  ini.Set(kMachineSection, "Edition", EditionName(config.edition));
  ini.Set(kMachineSection, "MemoryMB", std::to_string(config.memoryMb));
  // Drive keys that no longer parse, or whose letter is no longer configured, are removed first.
  for (const auto& key : ini.Keys(kDrivesSection)) {
    char letter = ParseDriveLetter(key);
    if (!letter || !config.drives.count(letter)) ini.Remove(kDrivesSection, key);
  }
  for (const auto& [letter, backing] : config.drives) {
    std::string key(1, letter);
    // Keep an existing key's spelling ("d" or "D:") rather than adding a twin.
    for (const auto& k : ini.Keys(kDrivesSection)) {
      if (ParseDriveLetter(k) == letter) key = k;
    }
    ini.Set(kDrivesSection, key, FormatBacking(backing));
  }
  // The Tools section is emptied and rewritten, so its keys come out in the upper case
  // ToolsFromIni gave them.
  for (const auto& key : ini.Keys(kToolsSection)) ini.Remove(kToolsSection, key);
  for (const auto& [name, program] : config.tools) ini.Set(kToolsSection, name, program);
}

}  // namespace

MachineLocationInputs MachineLocationInputs::FromEnvironment(std::optional<std::string> option) {
  MachineLocationInputs in;
  in.option = std::move(option);
  in.envMachine = Env("ZARNIX_MACHINE");
  in.xdgDataHome = Env("XDG_DATA_HOME");
  in.home = Env("HOME");
  return in;
}

fs::path ResolveMachineFolder(const MachineLocationInputs& in) {
  // The option comes first, then ZARNIX_MACHINE, then XDG_DATA_HOME, then HOME. With HOME
  // "/home/ann" the folder is "/home/ann/.local/share/zarnix/machine", and an empty path means
  // none was found. The option and ZARNIX_MACHINE are made absolute against the working directory.
  if (in.option && !in.option->empty()) return fs::absolute(*in.option).lexically_normal();
  if (in.envMachine && !in.envMachine->empty()) return fs::absolute(*in.envMachine).lexically_normal();
  // XDG_DATA_HOME counts only when it is an absolute path.
  if (in.xdgDataHome && !in.xdgDataHome->empty() && fs::path(*in.xdgDataHome).is_absolute()) {
    return fs::path(*in.xdgDataHome) / "zarnix" / "machine";
  }
  if (in.home && !in.home->empty()) return fs::path(*in.home) / ".local" / "share" / "zarnix" / "machine";
  return {};
}

bool Machine::Exists(const fs::path& folder) {
  std::error_code ec;
  return fs::is_regular_file(folder / "machine.ini", ec);
}

// A relative drive path such as "drives/C" is taken inside the machine folder; an absolute one is
// only normalized.
fs::path Machine::ResolvePath(const std::string& written) const {
  fs::path p(written);
  if (p.is_relative()) p = folder_ / p;
  return p.lexically_normal();
}

Result<void> Machine::Load() {
  const std::string text = TRY(ReadWholeFile(IniFile()));
  MachineConfig config = TRY(ConfigFromIni(IniDocument::Parse(text), IniFile()));
  // hostPath is derived on each load, while written keeps the stored text so ConfigToIni can write
  // it back unchanged.
  for (auto& [letter, backing] : config.drives) backing.hostPath = ResolvePath(backing.written);
  // config_ changes only when the whole file parsed.
  config_ = std::move(config);
  return Ok();
}

Result<Machine> Machine::Open(const fs::path& folder) {
  if (!Exists(folder)) {
    return Error::WithCode(ENOENT, "No machine in " + folder.string() + " (create one with: zarnix-machine init)");
  }
  Machine m(fs::absolute(folder).lexically_normal());
  // The shared lock keeps an Update from replacing machine.ini while Load reads it, and it is held
  // until Open returns.
  FileLock lock(m.folder_ / "machine.lock", FileLock::Mode::Shared, m.folder_);
  TRY(m.Load());
  return m;
}

const DriveBacking* Machine::Drive(char letter) const {
  // The drives map holds upper-case letters, so a lower-case letter is folded first.
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  auto it = config_.drives.find(letter);
  return it == config_.drives.end() ? nullptr : &it->second;
}

std::optional<fs::path> Machine::ProgramFolder() const {
  const DriveBacking* c = Drive('C');
  // Only a host-folder C: has a host path the program folder can sit under.
  if (!c || c->kind != BackingKind::HostFolder) return std::nullopt;
  return c->hostPath / "Program Files" / "Zarnix";
}

Result<void> Machine::Update(const ConfigChange& change) {
  FileLock lock(folder_ / "machine.lock", FileLock::Mode::Exclusive, folder_);
  if (!lock.Held()) return Error::WithCode(lock.Code(), lock.Error());
  // The file is reread under the exclusive lock, not taken from config_, so a change made by
  // another process since Open is not lost.
  const std::string text = TRY(ReadWholeFile(IniFile()));
  IniDocument ini = IniDocument::Parse(text);
  MachineConfig config = TRY(ConfigFromIni(ini, IniFile()));
  // When the change fails, nothing is written and config_ keeps its old value.
  TRY(change(config));
  ConfigToIni(config, ini);
  TRY(ReplaceFileAtomically(IniFile(), ini.Serialize(), folder_));
  for (auto& [letter, backing] : config.drives) backing.hostPath = ResolvePath(backing.written);
  config_ = std::move(config);
  return Ok();
}

namespace {

// A machine is made in a new or empty folder, or to finish one whose
// creation was cut short; never spread over a folder with other files.
Result<void> CheckFolderIsFree(const fs::path& folder) {
  if (Machine::Exists(folder)) return Error::WithCode(EEXIST, "A machine already exists in " + folder.string());
  // These are the entries a cut-short creation leaves behind, so init can run again over them.
  static const char* const kMachineParts[] = {"machine.lock", "machine.ini.tmp", "registry", "drives", "state", "locks"};
  std::error_code ec;
  // A folder that does not exist yet makes the iterator set ec and the loop run zero times, which
  // counts as free.
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    bool known = false;
    for (const char* part : kMachineParts) known = known || name == part;
    if (!known) {
      return Error::WithCode(EEXIST, folder.string() + " already holds other files (" + name +
                                         "); choose a new or empty folder for the machine");
    }
  }
  return Ok();
}

Result<void> CreateFolder(const fs::path& folder) {
  std::error_code ec;
  // create_directories reports no error when the folder already exists.
  fs::create_directories(folder, ec);
  if (ec) return Error::WithCode(ec.value(), "Cannot create " + folder.string() + ": " + ec.message());
  return Ok();
}

// C: with the folders every Windows installation has.
Result<void> CreateWindowsFolders(const fs::path& c, Edition edition) {
  // NT editions keep system files in SYSTEM32, and 9x editions in SYSTEM.
  const char* systemFolder = IsNtEdition(edition) ? "SYSTEM32" : "SYSTEM";
  for (const fs::path& sub : {fs::path("WINDOWS") / systemFolder, fs::path("WINDOWS") / "TEMP", fs::path("TEMP"),
                              fs::path("Program Files") / "Zarnix"}) {
    TRY(CreateFolder(c / sub));
  }
  return Ok();
}

// The registry with the edition's version values, the user's profile (the
// folders and values the cleanup lists read), and the keys and SYSTEM.INI
// the tune-ups read and write.
Result<void> InstallWindowsState(const fs::path& registryFolder, const fs::path& c, const fs::path& urlCacheFile,
                                 Edition edition) {
  RegistryFiles registry(registryFolder);
  if (registry.CreateMissingFiles() != kRegOk || WriteWindowsVersionKeys(registry, edition) != kRegOk) {
    return Error::WithCode(EIO, registry.LastError());
  }
  // The current time is passed to the profile as a count of seconds.
  TRY(InstallUserProfile(registry, c, urlCacheFile, edition, static_cast<std::int64_t>(std::time(nullptr))));
  TRY(InstallWindowsKeys(registry, edition));
  files::FileStatus opened = 0;
  auto cFiles = files::OpenHostDrive(c, opened);
  // A failure that gives no status is reported as EIO.
  if (!cFiles) return Error::WithCode(opened ? opened : EIO, "Cannot open " + c.string() + ": " + std::strerror(opened));
  return InstallSystemIni(*cFiles, edition);
}

}  // namespace

Result<Machine> Machine::Create(const fs::path& folderIn, Edition edition, std::uint32_t memoryMb) {
  return CreateWithDrives(folderIn, edition, memoryMb, {});
}

Result<Machine> Machine::CreateFromDisk(const fs::path& folder, Edition edition, std::uint32_t memoryMb,
                                        std::map<char, DriveBacking> drives) {
  if (!drives.count('C')) return Error::Invalid("The disk gives no drive C:");
  return CreateWithDrives(folder, edition, memoryMb, std::move(drives));
}

Result<Machine> Machine::CreateWithDrives(const fs::path& folderIn, Edition edition, std::uint32_t memoryMb,
                                          std::map<char, DriveBacking> diskDrives) {
  if (memoryMb < kMinMemoryMb || memoryMb > kMaxMemoryMb) {
    return Error::Invalid("Memory must be from " + std::to_string(kMinMemoryMb) + " to " +
                          std::to_string(kMaxMemoryMb) + " MB");
  }
  const fs::path folder = fs::absolute(folderIn).lexically_normal();
  // The check runs before the folder is created, so an occupied folder is refused before anything
  // is added to it.
  TRY(CheckFolderIsFree(folder));
  TRY(CreateFolder(folder));
  Machine m(folder);
  FileLock lock(folder / "machine.lock", FileLock::Mode::Exclusive, folder);
  if (!lock.Held()) return Error::WithCode(lock.Code(), lock.Error());
  // CheckFolderIsFree ran without the lock, so the check is repeated now that the exclusive lock
  // is held.
  if (Exists(folder)) {  // another init won the race
    return Error::WithCode(EEXIST, "A machine already exists in " + folder.string());
  }

  TRY(CreateFolder(m.StateFolder()));
  TRY(CreateFolder(m.LockFolder()));
  MachineConfig config;
  config.edition = edition;
  config.memoryMb = memoryMb;
  // Create passes no drives, so a fresh machine gets a host-folder C: under drives/C.
  // CreateFromDisk passes the disk's drives, which must include C:.
  if (diskDrives.empty()) {
    const fs::path c = folder / "drives" / "C";
    TRY(CreateWindowsFolders(c, edition));
    TRY(InstallWindowsState(m.RegistryFolder(), c, UrlCacheStore::FileIn(m.StateFolder()), edition));
    DriveBacking cDrive;
    cDrive.kind = BackingKind::HostFolder;
    // C: is stored as a relative path, so it is resolved inside the machine folder wherever that
    // folder lies.
    cDrive.written = "drives/C";
    config.drives['C'] = cDrive;
  } else {
    // C: is the installation's own drive: the machine's registry gets the
    // values the program reads, and nothing is put on the disk.
    RegistryFiles registry(m.RegistryFolder());
    if (registry.CreateMissingFiles() != kRegOk || WriteWindowsVersionKeys(registry, edition) != kRegOk) {
      return Error::WithCode(EIO, registry.LastError());
    }
    TRY(InstallUserProfileValues(registry, edition));
    TRY(InstallWindowsKeys(registry, edition));
    config.drives = std::move(diskDrives);
  }
  IniDocument ini = IniDocument::Parse(
      "; A Zarnix machine: one Windows PC. Edit with zarnix-machine or by hand.\n"
      "; Drives: image:PATH[:partition], device:PATH[:partition] or folder:PATH;\n"
      "; relative paths are relative to this folder.\n");
  ConfigToIni(config, ini);
  // machine.ini is written last: a machine exists only once it is complete.
  TRY(ReplaceFileAtomically(m.IniFile(), ini.Serialize(), m.folder_));
  // Paths resolve against m.folder_, the absolute normalized folder.
  for (auto& [letter, backing] : config.drives) backing.hostPath = m.ResolvePath(backing.written);
  m.config_ = std::move(config);
  return m;
}

}  // namespace zarnix::platform
