// The clean restart on a whole machine folder: the Tools command through
// the window (offscreen, answers scripted), the machine's next start with
// `zarnix-machine boot --run` starting the real program with "2", its exit
// bringing everything back, and a further boot after which the machine's
// registry files are what a plain boot of the untouched machine gives.
#include <gtest/gtest.h>

#include <QAction>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "AppFakes.h"
#include "MachineWindow.h"
#include "app/EngineDriveEngine.h"
#include "app/MachineAppHost.h"
#include "app/MachineMenuHost.h"
#include "app/MachineVolumes.h"
#include "app/ZarnRestart.h"
#include "infra/RegistryAccess.h"
#include "platform/defaultmachine/DefaultMachine.h"
#include "platform/files/host/HostDriveFiles.h"
#include "platform/host/HostProcesses.h"
#include "platform/machine/DriveTable.h"
#include "platform/machine/LanSessions.h"
#include "platform/machine/MachinePrograms.h"
#include "platform/machine/StartupShellFolders.h"
#include "platform/registry/RegistryFiles.h"
#include "tests/TestPaths.h"
#include "tools/MachineToolDrives.h"

namespace zarnix::app::test {
namespace {

namespace fs = std::filesystem;
using platform::RegRoot;
using platform::RegValue;

std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A registry file without the program's own settings key: the program
// remembers its choices there, which is not the machine's state.
std::string WithoutProgramSettings(const std::string& regText) {
  std::istringstream in(regText);
  std::string out, line;
  bool skipping = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '[') {
      std::string lower = line;
      for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      skipping = lower.find("\\software\\halvorn") != std::string::npos;
    }
    if (!skipping) out += line + "\n";
  }
  return out;
}

std::map<std::string, std::string> RegistryTexts(const fs::path& machine) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(machine / "registry")) {
    if (e.path().extension() == ".reg") out[e.path().filename()] = WithoutProgramSettings(ReadText(e.path()));
  }
  return out;
}

struct StartupFile {
  std::string name;
  std::uint32_t attributes = 0;
  std::string content;
  bool operator==(const StartupFile&) const = default;
};

// Every file of the three startup folders, by folder, as the machine's C:
// serves them (name, attributes, content).
std::map<std::string, std::vector<StartupFile>> StartupFiles(const fs::path& machine, platform::Edition edition) {
  std::map<std::string, std::vector<StartupFile>> out;
  platform::files::FileStatus status = 0;
  auto c = platform::files::OpenHostDrive(machine / "drives" / "C", status);
  if (!c) return out;
  for (const auto& f : platform::StartupShellFoldersOf(edition)) {
    std::vector<platform::files::FileInfo> entries;
    auto& files = out[f.path];
    if (c->List(f.path.substr(2), entries) != 0) continue;
    for (const auto& e : entries) {
      if (e.isFolder) continue;
      std::vector<std::uint8_t> bytes;
      platform::files::ReadWholeFile(*c, f.path.substr(2) + "\\" + e.name, bytes);
      files.push_back({e.name, e.attributes, std::string(bytes.begin(), bytes.end())});
    }
  }
  return out;
}

bool IsIni(const std::string& name) {
  return name.size() > 4 && (name.substr(name.size() - 4) == ".ini" || name.substr(name.size() - 4) == ".INI");
}

struct RunValue {
  RegRoot root;
  std::string key;
  std::string name;
  RegValue value;
};

// The Run-type values the machine has (the keys of its edition).
std::vector<RunValue> RunTypeValues(platform::Registry& r, bool nt) {
  std::vector<std::pair<RegRoot, std::string>> keys;
  const std::string base = "Software\\Microsoft\\Windows\\CurrentVersion\\";
  for (const RegRoot root : {RegRoot::CurrentUser, RegRoot::LocalMachine}) {
    for (const char* k : {"Run", "RunOnce"}) keys.push_back({root, base + k});
    if (!nt) {
      for (const char* k : {"RunOnceEx", "RunServices", "RunServicesOnce"}) keys.push_back({root, base + k});
    }
  }
  if (nt) keys.push_back({RegRoot::LocalMachine, base + "policies\\Explorer\\Run"});
  std::vector<RunValue> out;
  for (const auto& [root, key] : keys) {
    for (const std::string& n : r.ValueNames(root, key)) out.push_back({root, key, n, *r.GetValue(root, key, n)});
  }
  return out;
}

struct Service {
  std::string name;
  std::uint32_t start = 0;
};

// Services with a process of their own or a shared one, outside the
// safe-boot list, that are not disabled: what a suspend must switch off.
std::vector<Service> ServicesToPark(platform::Registry& r) {
  const std::string services = "System\\CurrentControlSet\\Services";
  const std::vector<std::string> safe = r.SubKeyNames(RegRoot::LocalMachine, "System\\CurrentControlSet\\Control\\SafeBoot\\Minimal");
  std::vector<Service> out;
  for (const std::string& s : r.SubKeyNames(RegRoot::LocalMachine, services)) {
    const auto type = r.GetValue(RegRoot::LocalMachine, services + "\\" + s, "Type");
    const auto start = r.GetValue(RegRoot::LocalMachine, services + "\\" + s, "Start");
    if (!type || !start || (type->dword != 16 && type->dword != 32) || start->dword == 4) continue;
    if (std::find(safe.begin(), safe.end(), s) != safe.end()) continue;
    out.push_back({s, start->dword});
  }
  return out;
}

// Runs a command, its standard output and error together.
std::string RunCommand(const std::string& command, int& status) {
  std::string out;
  if (FILE* p = popen((command + " 2>&1").c_str(), "r")) {
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    status = pclose(p);
  }
  return out;
}

std::string Bin(const char* name) { return (fs::path(ZARNIX_BINARY_DIR) / "bin" / name).string(); }

// The window program as it runs over a machine folder, with the machine's
// own registry files, drives, program record and network sessions.
struct MachineProgram {
  explicit MachineProgram(platform::Machine& m)
      : machine(m),
        registry(m.RegistryFolder()),
        table(m, access),
        volumes(table, &registry),
        drives(table, access, &registry, m.StateFolder() / "urlcache.txt", {}, 0),
        menuHost(m, table, access, &registry),
        programs(platform::MachinePrograms::FileIn(m.StateFolder()), processes),
        lan(platform::LanSessions::FileIn(m.StateFolder())),
        host(m, false),
        startups{infra,
                 registry,
                 platform::IsNtEdition(m.GetEdition()),
                 host.ProgramDir(),
                 [this](char letter) -> platform::files::DriveFiles* {
                   auto opened = drives.Files(letter, true);
                   return opened.ok() ? *opened : nullptr;
                 },
                 [this] { drives.Release(); },
                 menuHost,
                 programs,
                 lan} {
    EnsureQtApplication();
    infra.services.clock = &clock;
    infra.services.messageBox = &messages;
    infra.services.registry = &registry;
    infra.services.logStore = &logStore;
    SaveSetting(infra, "FU", false);
    engine = std::make_unique<EngineDriveEngine>(volumes.Drives(), volumes, infra.System, &clock);
    window = std::make_unique<Zarn>(ZarnServices{*engine, host, infra, clock, prefs, true});
    InstallCleanRestart(*window, prefs, startups);
    host.restoreStartups = [this] { return RestoreMachineStartups(startups); };
  }

  QAction* Item(const char* name) { return window->findChild<QAction*>(name); }

  platform::Machine& machine;
  platform::VolumeAccess access;
  platform::RegistryFiles registry;
  platform::DriveTable table;
  MachineVolumes volumes;
  tools::MachineToolDrives drives;
  MachineMenuHost menuHost;
  platform::host::HostProcessTable processes;
  platform::MachinePrograms programs;
  platform::LanSessions lan;
  MachineAppHost host;
  ScriptedMessages messages;
  MemoryLogStore logStore;
  RecordingPreferences prefs;
  InstantClock clock;
  Infra infra;
  MachineStartups startups;
  std::unique_ptr<EngineDriveEngine> engine;
  std::unique_ptr<Zarn> window;
};

struct Edition {
  const char* name;
  platform::Edition edition;
};

void PrintTo(const Edition& e, std::ostream* os) { *os << e.name; }

class CleanRestartMachine : public ::testing::TestWithParam<Edition> {};

TEST_P(CleanRestartMachine, ParkedThroughTheWindowBackAfterTheRunAndTheRegistryAsAPlainBootLeavesIt) {
  const fs::path dir = fs::path(ZARNIX_BINARY_DIR) / "test-app-clean-restart" / GetParam().name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path folder = dir / "machine";
  const bool nt = platform::IsNtEdition(GetParam().edition);
  std::string error;
  {
    auto made = platform::Machine::Create(folder, GetParam().edition, 512, error);
    ASSERT_TRUE(made) << error;
    // The default machine's content but for its drive images, which a
    // clean restart does not touch.
    platform::DefaultDriveOptions options;
    options.withFloppy = options.withFat32 = options.withNtfs = false;
    std::ostringstream steps;
    ASSERT_TRUE(platform::DefaultDrivesInstaller(options)(*made, steps, error)) << error;
  }
  // A twin of the untouched machine, started plainly: what the registry
  // must look like at the end.
  const fs::path twin = dir / "twin";
  fs::copy(folder, twin, fs::copy_options::recursive);
  int status = 0;
  const std::string twinBoot = RunCommand(Bin("zarnix-machine") + " --machine '" + twin.string() + "' boot", status);
  ASSERT_EQ(status, 0) << twinBoot;

  auto machine = platform::Machine::Open(folder, error);
  ASSERT_TRUE(machine) << error;
  const auto startupBefore = StartupFiles(folder, GetParam().edition);
  const fs::path winIni = folder / "drives" / "C" / "WINDOWS" / "WIN.INI";
  const std::string winIniBefore = nt ? "" : ReadText(winIni);
  ASSERT_TRUE(nt || winIniBefore.find("load=C:") != std::string::npos);
  std::vector<RunValue> runValues;
  std::vector<Service> services;
  {
    MachineProgram p(*machine);
    runValues = RunTypeValues(p.registry, nt);
    services = nt ? ServicesToPark(p.registry) : std::vector<Service>{};
    ASSERT_GE(runValues.size(), 6u);
    ASSERT_EQ(services.empty(), !nt);
    for (const auto& [path, files] : startupBefore) {
      ASSERT_EQ(files.size(), 2u) << path << ": a shortcut and desktop.ini";
    }

    ASSERT_TRUE(p.window->Load(""));
    QAction* item = p.Item("Tools1(0)");
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(item->isVisible());
    // Cancel on the page changes nothing.
    p.prefs.accept = false;
    item->trigger();
    EXPECT_EQ(RunTypeValues(p.registry, nt).size(), runValues.size());
    EXPECT_FALSE(fs::exists(machine->StateFolder() / "restart-request"));

    p.prefs.accept = true;
    p.prefs.results.CombineWithBatch = false;
    item->trigger();
    EXPECT_TRUE(p.window->State().Closing);

    for (const RunValue& v : runValues) {
      EXPECT_FALSE(p.registry.GetValue(v.root, v.key, v.name).has_value()) << v.key << " " << v.name;
      const auto parked = p.registry.GetValue(v.root, v.key + "<Save>", v.name);
      ASSERT_TRUE(parked.has_value()) << v.key << "<Save> " << v.name;
      EXPECT_EQ(parked->type, v.value.type) << v.name;
      EXPECT_EQ(parked->text, v.value.text) << v.name;
    }
    for (const Service& s : services) {
      const std::string key = "System\\CurrentControlSet\\Services\\" + s.name;
      EXPECT_EQ(p.registry.GetValue(RegRoot::LocalMachine, key, "Start")->dword, 4u) << s.name;
      const auto saved =
          p.registry.GetValue(RegRoot::LocalMachine, "System\\CurrentControlSet\\Services<Save>\\" + s.name, "Start");
      ASSERT_TRUE(saved.has_value()) << s.name;
      EXPECT_EQ(saved->dword, s.start) << s.name;
    }
    for (const auto& [path, files] : StartupFiles(folder, GetParam().edition)) {
      ASSERT_EQ(files.size(), 1u) << path;
      EXPECT_TRUE(IsIni(files[0].name)) << path << "\\" << files[0].name;
    }
    const auto runOnce =
        p.registry.GetValue(RegRoot::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce", "Zarnix");
    ASSERT_TRUE(runOnce.has_value());
    EXPECT_EQ(runOnce->text, "\"C:\\Program Files\\Zarnix\\Zarnix.exe\" 2");
    EXPECT_EQ(ReadText(machine->StateFolder() / "restart-request"), "restart\n");
    if (!nt) {
      EXPECT_NE(ReadText(winIni).find("\r\nload=\r\n"), std::string::npos) << ReadText(winIni);
      EXPECT_NE(ReadText(winIni).find("\r\nrun=\r\n"), std::string::npos) << ReadText(winIni);
    }
    {
      // The desktop extras are off while the program runs alone.
      EXPECT_EQ(p.registry.GetValue(RegRoot::CurrentUser, "Control Panel\\Desktop", "Wallpaper")->text, "");
    }
  }

  // The machine starts again and runs the program with "2"; with nobody
  // at a display it says where it runs and leaves, which restores.
  const std::string env = "QT_QPA_PLATFORM=offscreen ";
  const std::string run =
      RunCommand(env + Bin("zarnix-machine") + " --machine '" + folder.string() + "' boot --run", status);
  EXPECT_NE(run.find("Running: " + Bin("zarnix") + " --machine " + folder.string() + " 2"), std::string::npos) << run;
  EXPECT_NE(run.find("Your system is running without your normal services"), std::string::npos) << run;
  {
    platform::RegistryFiles registry(folder / "registry");
    for (const RunValue& v : runValues) {
      // The NT family asks for a restart when the program leaves (its
      // services start again only then), and boot --run takes it: that
      // start runs the RunOnce entries and removes them, as Windows does.
      if (nt && v.key.find("RunOnce") != std::string::npos) {
        EXPECT_FALSE(registry.GetValue(v.root, v.key, v.name).has_value()) << v.key << " " << v.name;
        continue;
      }
      const auto back = registry.GetValue(v.root, v.key, v.name);
      ASSERT_TRUE(back.has_value()) << v.key << " " << v.name;
      EXPECT_EQ(back->text, v.value.text);
      EXPECT_FALSE(registry.KeyExists(v.root, v.key + "<Save>")) << v.key;
    }
    EXPECT_FALSE(registry.KeyExists(RegRoot::LocalMachine, "System\\CurrentControlSet\\Services<Save>"));
  }
  EXPECT_EQ(StartupFiles(folder, GetParam().edition), startupBefore);
  // Services start again only after a restart, which the NT family asks
  // for; boot --run starts the machine again and nothing is left pending.
  EXPECT_EQ(run.find("Restart 1 asked for: the machine starts again") != std::string::npos, nt) << run;
  EXPECT_FALSE(fs::exists(machine->StateFolder() / "restart-request")) << run;

  const std::string next = RunCommand(Bin("zarnix-machine") + " --machine '" + folder.string() + "' boot", status);
  EXPECT_EQ(status, 0) << next;
  const auto expected = RegistryTexts(twin);
  const auto actual = RegistryTexts(folder);
  ASSERT_EQ(actual.size(), expected.size());
  for (const auto& [file, text] : expected) EXPECT_EQ(actual.at(file), text) << file;
  EXPECT_EQ(StartupFiles(folder, GetParam().edition), startupBefore);
  if (!nt) EXPECT_EQ(ReadText(winIni), winIniBefore);
}

INSTANTIATE_TEST_SUITE_P(Editions, CleanRestartMachine,
                         ::testing::Values(Edition{"XP", platform::Edition::WinXP},
                                           Edition{"Win98SE", platform::Edition::Win98SE}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zarnix::app::test
