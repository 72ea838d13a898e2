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
#include "MachineProgram.h"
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
#include "tests/support/ResultAssert.h"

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

// The program with the clean restart installed on its window.
struct Program final : WithPreferences<RecordingPreferences>, MachineProgram {
  explicit Program(platform::Machine& m) : MachineProgram(m, prefs) { InstallCleanRestart(*window, prefs, startups); }
};

// The default machine's content but for its drive images, which a clean
// restart does not touch.
bool MakeMachine(const fs::path& folder, platform::Edition edition, std::string& error) {
  auto made = platform::Machine::Create(folder, edition, 512);
  if (!made) {
    error = made.error().message;
    return false;
  }
  platform::DefaultDriveOptions options;
  options.withFloppy = options.withFat32 = options.withNtfs = false;
  std::ostringstream steps;
  auto installed = platform::DefaultDrivesInstaller(options)(*made, steps);
  if (!installed) error = installed.error().message;
  return installed.ok();
}

// The sectors istat lists for a file of a FAT image, in file order.
std::vector<long> SectorsOf(const std::string& image, const std::string& name) {
  std::istringstream listing(test::Output("fls -f fat16 '" + image + "'"));
  std::string line, inode;
  while (std::getline(listing, line)) {
    const std::size_t tab = line.find('\t');
    if (tab != std::string::npos && line.substr(tab + 1) == name) inode = line.substr(4, line.find(':') - 4);
  }
  std::vector<long> sectors;
  if (inode.empty()) return sectors;
  const std::string stat = test::Output("istat -f fat16 '" + image + "' " + inode);
  std::istringstream words(stat.substr(stat.find("Sectors:") + 8));
  long sector = 0;
  while (words >> sector) sectors.push_back(sector);
  return sectors;
}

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
  ASSERT_TRUE(MakeMachine(folder, GetParam().edition, error)) << error;
  // A twin of the untouched machine, started plainly: what the registry
  // must look like at the end.
  const fs::path twin = dir / "twin";
  fs::copy(folder, twin, fs::copy_options::recursive);
  int status = 0;
  const std::string twinBoot = RunCommand(Bin("zarnix-machine") + " --machine '" + twin.string() + "' boot", status);
  ASSERT_EQ(status, 0) << twinBoot;

  auto machine = platform::Machine::Open(folder);
  ASSERT_TRUE(machine) << machine.error().message;
  const auto startupBefore = StartupFiles(folder, GetParam().edition);
  const fs::path winIni = folder / "drives" / "C" / "WINDOWS" / "WIN.INI";
  const std::string winIniBefore = nt ? "" : ReadText(winIni);
  ASSERT_TRUE(nt || winIniBefore.find("load=C:") != std::string::npos);
  std::vector<RunValue> runValues;
  std::vector<Service> services;
  {
    Program p(*machine);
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
  if (!nt) {
    EXPECT_EQ(ReadText(winIni), winIniBefore);
  }
}

// Combined with a batch run: the program comes back with "0", works the
// batch drives, brings the startups back and restarts the machine itself.
TEST_P(CleanRestartMachine, WithBatchDefragTheDrivesAreWorkedAndTheMachineRestartsByItself) {
  if (test::Shell("command -v mkfs.fat && command -v mcopy && command -v istat") != 0) GTEST_SKIP() << "tools missing";
  const fs::path dir = fs::path(ZARNIX_BINARY_DIR) / "test-app-clean-restart-batch" / GetParam().name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path folder = dir / "machine";
  const bool nt = platform::IsNtEdition(GetParam().edition);
  std::string error;
  ASSERT_TRUE(MakeMachine(folder, GetParam().edition, error)) << error;
  // D: a small FAT16 image whose one big file lies in the holes between
  // small ones.
  const std::string image = (dir / "d.img").string();
  const std::string m = "MTOOLS_SKIP_CHECK=1 ";
  ASSERT_EQ(test::Shell("mkfs.fat -C -F 16 -s 1 '" + image + "' 8192"), 0);
  for (int i = 0; i < 20; ++i) {
    std::ofstream(dir / "small.bin", std::ios::binary) << std::string(512, static_cast<char>('a' + i));
    ASSERT_EQ(test::Shell(m + "mcopy -i '" + image + "' '" + (dir / "small.bin").string() + "' ::F" + std::to_string(i) + ".DAT"), 0);
  }
  for (int i = 0; i < 20; i += 2) ASSERT_EQ(test::Shell(m + "mdel -i '" + image + "' ::F" + std::to_string(i) + ".DAT"), 0);
  {
    const std::vector<std::uint8_t> big = test::Pattern(4000, 7);
    std::ofstream(dir / "big.bin", std::ios::binary).write(reinterpret_cast<const char*>(big.data()), 4000);
  }
  ASSERT_EQ(test::Shell(m + "mcopy -i '" + image + "' '" + (dir / "big.bin").string() + "' ::BIG.DAT"), 0);
  const std::vector<long> scattered = SectorsOf(image, "BIG.DAT");
  ASSERT_EQ(scattered.size(), 8u);
  ASSERT_NE(scattered.back() - scattered.front(), 7) << "the fixture must start fragmented";
  auto machine = platform::Machine::Open(folder);
  ASSERT_TRUE(machine) << machine.error().message;
  ASSERT_TRUE(Succeeded(machine->Update(
      [&](platform::MachineConfig& c) -> Result<void> {
        platform::DriveBacking b;
        b.kind = platform::BackingKind::Image;
        b.hostPath = image;
        b.written = image;
        c.drives['D'] = b;
        return Ok();
      })));
  std::vector<RunValue> runValues;
  {
    Program p(*machine);
    runValues = RunTypeValues(p.registry, nt);
    SaveSetting(p.infra, "BatchDefrag", std::string("D:"));
    ASSERT_TRUE(p.window->Load(""));
    p.prefs.accept = true;
    p.prefs.results.CombineWithBatch = true;
    p.Item("Tools1(0)")->trigger();
    ASSERT_TRUE(p.window->State().Closing);
    const auto runOnce =
        p.registry.GetValue(RegRoot::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce", "Zarnix");
    ASSERT_TRUE(runOnce.has_value());
    EXPECT_EQ(runOnce->text, "\"C:\\Program Files\\Zarnix\\Zarnix.exe\" 0");
  }
  int status = 0;
  const std::string run = RunCommand(
      "QT_QPA_PLATFORM=offscreen " + Bin("zarnix-machine") + " --machine '" + folder.string() + "' boot --run", status);
  EXPECT_NE(run.find("Zarnix.exe\" 0"), std::string::npos) << run;
  EXPECT_NE(run.find("Start-up ended by a restart request"), std::string::npos) << run;
  // The restart the program asked for is taken by boot --run itself: the
  // machine starts again and nothing is left pending.
  EXPECT_NE(run.find("Restart 1 asked for: the machine starts again"), std::string::npos) << run;
  EXPECT_FALSE(fs::exists(machine->StateFolder() / "restart-request")) << run;
  const std::string log = ReadText(folder / "drives" / "C" / "Program Files" / "Zarnix" / "Zarnix.log");
  EXPECT_NE(log.find("Defrag D:"), std::string::npos) << log;
  const std::vector<long> worked = SectorsOf(image, "BIG.DAT");
  ASSERT_EQ(worked.size(), 8u);
  EXPECT_EQ(worked.back() - worked.front(), 7) << "BIG.DAT is in one piece";
  EXPECT_EQ(test::Shell("fsck.fat -n '" + image + "'"), 0);
  EXPECT_EQ(test::Output(m + "mtype -i '" + image + "' ::BIG.DAT"), ReadText(dir / "big.bin"));
  platform::RegistryFiles registry(folder / "registry");
  for (const RunValue& v : runValues) {
    // That start ran the restored RunOnce entries and removed them, as Windows does.
    const bool once = v.key.find("RunOnce") != std::string::npos;
    EXPECT_EQ(registry.GetValue(v.root, v.key, v.name).has_value(), !once) << v.key << " " << v.name;
  }
  EXPECT_FALSE(registry.KeyExists(RegRoot::LocalMachine, "System\\CurrentControlSet\\Services<Save>"));
}

INSTANTIATE_TEST_SUITE_P(Editions, CleanRestartMachine,
                         ::testing::Values(Edition{"XP", platform::Edition::WinXP},
                                           Edition{"Win98SE", platform::Edition::Win98SE}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace zarnix::app::test
