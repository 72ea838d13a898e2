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

std::optional<std::string> Env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

bool ParseMemory(const std::string& text, std::uint32_t& out) {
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
bool ToolsFromIni(const IniDocument& ini, const fs::path& iniPath, std::map<std::string, std::string>& tools,
                  std::string& error) {
  tools.clear();
  for (const auto& key : ini.Keys(kToolsSection)) {
    const std::string program = *ini.Get(kToolsSection, key);
    if (key.find_first_of("\\/:") != std::string::npos || program.empty()) {
      error = iniPath.string() + ": [Tools] " + key + " must be a Windows program's file name = a host program";
      return false;
    }
    std::string name = key;
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    tools[name] = program;
  }
  return true;
}

bool ConfigFromIni(const IniDocument& ini, const fs::path& iniPath, MachineConfig& config,
                   std::string& error) {
  auto edition = ini.Get(kMachineSection, "Edition");
  if (!edition) {
    error = iniPath.string() + ": [Machine] has no Edition";
    return false;
  }
  auto parsed = ParseEdition(*edition);
  if (!parsed) {
    error = iniPath.string() + ": unknown Edition \"" + *edition + "\" (one of " + EditionNameList() + ")";
    return false;
  }
  config.edition = *parsed;
  config.memoryMb = DefaultMemoryMb(*parsed);
  if (auto mem = ini.Get(kMachineSection, "MemoryMB")) {
    if (!ParseMemory(*mem, config.memoryMb)) {
      error = iniPath.string() + ": MemoryMB must be a number from " + std::to_string(kMinMemoryMb) +
              " to " + std::to_string(kMaxMemoryMb);
      return false;
    }
  }
  config.drives.clear();
  for (const auto& key : ini.Keys(kDrivesSection)) {
    char letter = ParseDriveLetter(key);
    if (!letter || !IsUsableDriveLetter(letter)) {
      error = iniPath.string() + ": [Drives] \"" + key + "\" is not a usable drive letter";
      return false;
    }
    auto backing = ParseBacking(*ini.Get(kDrivesSection, key));
    if (!backing) {
      error = iniPath.string() + ": [Drives] " + key + " is not image:PATH[:N], device:PATH[:N] or folder:PATH";
      return false;
    }
    if (config.drives.count(letter)) {
      error = iniPath.string() + ": drive " + std::string(1, letter) + ": is given twice";
      return false;
    }
    config.drives[letter] = *backing;
  }
  return ToolsFromIni(ini, iniPath, config.tools, error);
}

void ConfigToIni(const MachineConfig& config, IniDocument& ini) {
  ini.Set(kMachineSection, "Edition", EditionName(config.edition));
  ini.Set(kMachineSection, "MemoryMB", std::to_string(config.memoryMb));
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

fs::path Machine::ResolvePath(const std::string& written) const {
  fs::path p(written);
  if (p.is_relative()) p = folder_ / p;
  return p.lexically_normal();
}

bool Machine::Load(std::string& error) {
  std::string text;
  if (!ReadWholeFile(IniFile(), text, error)) return false;
  MachineConfig config;
  if (!ConfigFromIni(IniDocument::Parse(text), IniFile(), config, error)) return false;
  for (auto& [letter, backing] : config.drives) backing.hostPath = ResolvePath(backing.written);
  config_ = std::move(config);
  return true;
}

std::optional<Machine> Machine::Open(const fs::path& folder, std::string& error) {
  if (!Exists(folder)) {
    error = "No machine in " + folder.string() + " (create one with: zarnix-machine init)";
    return std::nullopt;
  }
  Machine m(fs::absolute(folder).lexically_normal());
  FileLock lock(m.folder_ / "machine.lock", FileLock::Mode::Shared, m.folder_);
  if (!m.Load(error)) return std::nullopt;
  return m;
}

const DriveBacking* Machine::Drive(char letter) const {
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  auto it = config_.drives.find(letter);
  return it == config_.drives.end() ? nullptr : &it->second;
}

std::optional<fs::path> Machine::ProgramFolder() const {
  const DriveBacking* c = Drive('C');
  if (!c || c->kind != BackingKind::HostFolder) return std::nullopt;
  return c->hostPath / "Program Files" / "Zarnix";
}

bool Machine::Update(const std::function<bool(MachineConfig&, std::string&)>& change,
                     std::string& error) {
  FileLock lock(folder_ / "machine.lock", FileLock::Mode::Exclusive, folder_);
  if (!lock.Held()) {
    error = lock.Error();
    return false;
  }
  std::string text;
  if (!ReadWholeFile(IniFile(), text, error)) return false;
  IniDocument ini = IniDocument::Parse(text);
  MachineConfig config;
  if (!ConfigFromIni(ini, IniFile(), config, error)) return false;
  if (!change(config, error)) return false;
  ConfigToIni(config, ini);
  if (!ReplaceFileAtomically(IniFile(), ini.Serialize(), error, folder_)) return false;
  for (auto& [letter, backing] : config.drives) backing.hostPath = ResolvePath(backing.written);
  config_ = std::move(config);
  return true;
}

std::optional<Machine> Machine::Create(const fs::path& folderIn, Edition edition,
                                       std::uint32_t memoryMb, std::string& error) {
  if (memoryMb < kMinMemoryMb || memoryMb > kMaxMemoryMb) {
    error = "Memory must be from " + std::to_string(kMinMemoryMb) + " to " +
            std::to_string(kMaxMemoryMb) + " MB";
    return std::nullopt;
  }
  const fs::path folder = fs::absolute(folderIn).lexically_normal();
  if (Exists(folder)) {
    error = "A machine already exists in " + folder.string();
    return std::nullopt;
  }
  std::error_code ec;
  // A machine is made in a new or empty folder, or to finish one whose
  // creation was cut short; never spread over a folder with other files.
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    static const char* const kMachineParts[] = {"machine.lock", "machine.ini.tmp", "registry",
                                                "drives", "state", "locks"};
    const std::string name = entry.path().filename().string();
    bool known = false;
    for (const char* part : kMachineParts) known = known || name == part;
    if (!known) {
      error = folder.string() + " already holds other files (" + name +
              "); choose a new or empty folder for the machine";
      return std::nullopt;
    }
  }
  ec.clear();
  fs::create_directories(folder, ec);
  if (ec) {
    error = "Cannot create " + folder.string() + ": " + ec.message();
    return std::nullopt;
  }
  Machine m(folder);
  FileLock lock(folder / "machine.lock", FileLock::Mode::Exclusive, folder);
  if (!lock.Held()) {
    error = lock.Error();
    return std::nullopt;
  }
  if (Exists(folder)) {  // another init won the race
    error = "A machine already exists in " + folder.string();
    return std::nullopt;
  }

  // C: with the folders every Windows installation has.
  const fs::path c = folder / "drives" / "C";
  const char* systemFolder = IsNtEdition(edition) ? "SYSTEM32" : "SYSTEM";
  for (const fs::path& sub : {fs::path("WINDOWS") / systemFolder, fs::path("WINDOWS") / "TEMP",
                              fs::path("TEMP"), fs::path("Program Files") / "Zarnix"}) {
    fs::create_directories(c / sub, ec);
    if (ec) {
      error = "Cannot create " + (c / sub).string() + ": " + ec.message();
      return std::nullopt;
    }
  }
  for (const fs::path& sub : {m.StateFolder(), m.LockFolder()}) {
    fs::create_directories(sub, ec);
    if (ec) {
      error = "Cannot create " + sub.string() + ": " + ec.message();
      return std::nullopt;
    }
  }

  RegistryFiles registry(m.RegistryFolder());
  if (registry.CreateMissingFiles() != kRegOk || WriteWindowsVersionKeys(registry, edition) != kRegOk) {
    error = registry.LastError();
    return std::nullopt;
  }
  // The user's profile: the folders and values the cleanup lists read.
  if (!InstallUserProfile(registry, c, UrlCacheStore::FileIn(m.StateFolder()), edition,
                          static_cast<std::int64_t>(std::time(nullptr)), error)) {
    return std::nullopt;
  }
  // The keys and SYSTEM.INI the tune-ups read and write.
  if (auto keys = InstallWindowsKeys(registry, edition); !keys) {
    error = keys.error().message;
    return std::nullopt;
  }
  files::FileStatus opened = 0;
  auto cFiles = files::OpenHostDrive(c, opened);
  if (!cFiles) {
    error = "Cannot open " + c.string() + ": " + std::strerror(opened);
    return std::nullopt;
  }
  if (auto ini = InstallSystemIni(*cFiles, edition); !ini) {
    error = ini.error().message;
    return std::nullopt;
  }

  MachineConfig config;
  config.edition = edition;
  config.memoryMb = memoryMb;
  DriveBacking cDrive;
  cDrive.kind = BackingKind::HostFolder;
  cDrive.written = "drives/C";
  config.drives['C'] = cDrive;
  IniDocument ini = IniDocument::Parse(
      "; A Zarnix machine: one Windows PC. Edit with zarnix-machine or by hand.\n"
      "; Drives: image:PATH[:partition], device:PATH[:partition] or folder:PATH;\n"
      "; relative paths are relative to this folder.\n");
  ConfigToIni(config, ini);
  // machine.ini is written last: a machine exists only once it is complete.
  if (!ReplaceFileAtomically(m.IniFile(), ini.Serialize(), error, m.folder_)) return std::nullopt;
  for (auto& [letter, backing] : config.drives) backing.hostPath = m.ResolvePath(backing.written);
  m.config_ = std::move(config);
  return m;
}

}  // namespace zarnix::platform
