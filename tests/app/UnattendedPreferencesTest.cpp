// The program's unattended runs work by the preferences saved on the
// machine: a batch run ("zarnix 0") keeps the excluded files of a FAT32 and
// an NTFS drive where they are, makes the others whole and, with
// "BatchOff", shuts the machine down; a daily schedule makes `dudozav c`
// start the scheduled run, which logs it and stores today's date. Run as
// programs, the way cron or a user's shell starts them.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>

#include <QAbstractButton>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>

#include "AppFakes.h"
#include "infra/DriveFilesService.h"
#include "infra/Infra.h"
#include "infra/Settings.h"
#include "infra/WinVersion.h"
#include "platform/MessageBoxService.h"
#include "platform/machine/DriveTable.h"
#include "platform/machine/Machine.h"
#include "platform/machine/VolumeAccess.h"
#include "platform/registry/RegistryFiles.h"
#include "prefs/Settings.h"
#include "prefs/SettingsContext.h"
#include "prefs/SettingsPages.h"
#include "tools/MachineToolDrives.h"
#include "tests/TestPaths.h"
#include "tests/fat/FatImageFixture.h"
#include "tests/support/ShellRun.h"
#include "tests/support/PreferenceNtfsImages.h"
#include "tests/support/TextFiles.h"

namespace {

namespace fs = std::filesystem;
using zarnix::testing::FatImage;
using zarnix::testing::Ran;
using zarnix::testing::RunCommand;
using zarnix::testing::RunShell;
using zarnix::testing::ShellQuote;

const std::string kSettings = "HKLM\\Software\\Halvorn\\Zarnix\\Settings";

using zarnix::testing::ReadText;

// The sectors istat lists for a file of the FAT image (by fls path).
std::string FatSectors(const FatImage& img, const std::string& path) {
  const auto inodes = img.FlsInodes();
  const auto it = inodes.find(path);
  if (it == inodes.end()) return {};
  const std::string text = RunCommand("istat " + ShellQuote(img.path().string()) + " " + it->second);
  const auto at = text.find("Sectors:");
  return at == std::string::npos ? std::string() : text.substr(at);
}

// The clusters of a file's unnamed data on the NTFS image, in file order.
std::vector<long long> NtfsClusters(const fs::path& image, const std::string& path) {
  const std::string found = RunCommand("ifind -n " + ShellQuote(path) + " " + ShellQuote(image.string()));
  if (found.empty() || found[0] < '0' || found[0] > '9') return {};
  std::istringstream lines(RunCommand("istat " + ShellQuote(image.string()) + " " + std::to_string(std::stoll(found))));
  std::vector<long long> clusters;
  std::string line;
  bool inside = false;
  const std::regex numbers("^[0-9 ]+$");
  while (std::getline(lines, line)) {
    if (line.rfind("Type: ", 0) == 0) {
      inside = line.find("$DATA (128-") != std::string::npos;
      continue;
    }
    inside = inside && std::regex_match(line, numbers);
    if (!inside) continue;
    std::istringstream cells(line);
    long long c = 0;
    while (cells >> c) clusters.push_back(c);
  }
  return clusters;
}

int RunCount(const std::vector<long long>& clusters) {
  int runs = 0;
  for (std::size_t i = 0; i < clusters.size(); ++i) runs += (i == 0 || clusters[i] != clusters[i - 1] + 1) ? 1 : 0;
  return runs;
}

// FAT32 volume: two-cluster files fragmented over one-cluster holes, and a
// file just over 1 MB in two pieces.
void BuildFat(FatImage& img) {
  for (const char* dir : {"/My Documents", "/My Documents/Reports 2003", "/PICS", "/OTHER"}) img.MakeDir(dir);
  const std::vector<std::string> small = {"/My Documents/Reports 2003/Summary 2003.doc", "/PICS/Holiday.jpg",
                                          "/OTHER/Plain.dat"};
  const auto fromStart = [&img] { img.PatchLe(img.LoadLe(48, 2) * img.LoadLe(11, 2) + 492, 2, 4); };
  for (std::size_t i = 0; i < 4 * small.size(); ++i) img.AddFile("/SP" + std::to_string(i) + ".DAT", std::string(512, 's'));
  for (std::size_t i = 0; i < 4 * small.size(); i += 2) img.Delete("/SP" + std::to_string(i) + ".DAT");
  fromStart();
  for (const auto& f : small) img.AddFile(f, std::string(1023, 'f'));
  img.AddFile("/HOLE.DAT", std::string(512, 'h'));
  img.AddFile("/WALL.DAT", std::string(512, 'w'));
  img.Delete("/HOLE.DAT");
  fromStart();
  img.AddFile("/HUGE.BIN", std::string(2100 * 512, 'H'));
}

// Message boxes of the page, answered OK and kept for the failure text.
class NotedBoxes final : public zarnix::platform::MessageBoxService {
 public:
  std::int32_t Show(const std::string& text, const std::string&, std::int32_t) override {
    shown += text + "\n";
    return zarnix::platform::kIdOk;
  }
  std::string shown;
};

// Saves the size limit and the exclusions the way a user does: the Defrag
// preferences page of the program, its second step, each entry typed and
// added (which checks a path on the machine's drive), then Apply.
void SaveExclusionsThroughThePage(const fs::path& machineFolder, int limitMB, const std::vector<std::string>& entries) {
  using namespace zarnix;
  app::test::EnsureQtApplication();
  auto machine = platform::Machine::Open(machineFolder);
  ASSERT_TRUE(machine) << machine.error().message;
  platform::RegistryFiles registry(machine->RegistryFolder());
  platform::VolumeAccess access;
  platform::DriveTable table(*machine, access);
  tools::MachineToolDrives drives(table, access, &registry, machineFolder / "state" / "urlcache", {'C', 'D', 'E'}, 0);
  const auto filesOf = [&drives](char letter) -> platform::files::DriveFiles* {
    auto opened = drives.Files(letter, false);
    return opened.ok() ? *opened : nullptr;
  };
  DriveFilesService files(filesOf);
  NotedBoxes boxes;
  Infra infra;
  infra.services.registry = &registry;
  infra.services.messageBox = &boxes;
  infra.services.files = &files;
  infra.services.pathNames = &files;
  std::int16_t minor = 0;
  GetWinVersion(infra, machine->Version(), minor);
  for (int index : {1, 2, 3}) {
    infra.System.DriveVisible[static_cast<std::size_t>(index)] = true;
    infra.System.DriveCaptions[static_cast<std::size_t>(index)] =
        std::string("&") + SystemState::LetterOfIndex(index) + ":";
  }
  ReadStartupSettings(infra, true);

  prefs::SettingsContext context(infra);
  context.driveFileSystem = [](int index) { return std::string(index == 2 ? "FAT32" : index == 3 ? "NTFS" : ""); };
  context.driveFiles = filesOf;
  prefs::Settings dialog(context, prefs::SettingsPages());
  ASSERT_TRUE(dialog.Activate("Defrag preferences"));
  dialog.show();
  const auto find = [&dialog](const char* name) {
    QWidget* w = dialog.findChild<QWidget*>(name);
    EXPECT_NE(w, nullptr) << "no control " << name;
    return w;
  };
  const auto click = [&find](const char* name) {
    if (auto* b = qobject_cast<QAbstractButton*>(find(name))) b->click();
  };
  const auto type = [&find](const char* name, const std::string& text) {
    auto* edit = qobject_cast<QLineEdit*>(find(name));
    ASSERT_NE(edit, nullptr);
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, QString::fromStdString(text));
  };
  click("DefragCmd(0)");  // Next ->
  click("DefragChk(1)");  // Exclusions by file size
  type("Txt(5)", std::to_string(limitMB));
  for (const std::string& entry : entries) {
    type("Txt(6)", entry);
    click("DefragCmd(3)");  // Add
  }
  auto* list = qobject_cast<QListWidget*>(find("List(2)"));
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->count(), static_cast<int>(entries.size())) << "the page refused an entry: " << boxes.shown;
  click("DefragCmd(0)");  // Apply
  EXPECT_FALSE(context.results.CancelRequested) << boxes.shown;
  drives.Release();
}

class UnattendedPreferencesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (RunShell("command -v mkfs.fat && command -v mkntfs && command -v istat && command -v ntfsfix").status != 0) {
      GTEST_SKIP() << "dosfstools, ntfs-3g or sleuthkit missing";
    }
    bin_ = zarnix::test::BinaryDir() / "bin";
    for (const char* p : {"zarnix", "zarnix-machine", "dudozav"}) {
      if (!fs::exists(bin_ / p)) GTEST_SKIP() << p << " not built";
    }
    dir_ = zarnix::test::BinaryDir() / "test-app-preferences" /
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    machine_ = dir_ / "m";
    ASSERT_EQ(Tool("init").status, 0);
    fs::create_directories(machine_ / "drives" / "C" / "Program Files" / "Zarnix");
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  Ran Tool(const std::string& arguments) {
    return RunShell(ShellQuote((bin_ / "zarnix-machine").string()) + " --machine " + ShellQuote(machine_.string()) +
                 " " + arguments);
  }
  void RegAdd(const std::string& key, const std::string& name, const std::string& type, const std::string& data) {
    const Ran r = Tool("reg add " + ShellQuote(key) + " /v " + ShellQuote(name) + " /t " + type + " /d " +
                       ShellQuote(data) + " /f");
    ASSERT_EQ(r.status, 0) << r.output;
  }
  // Without any display, as from cron.
  Ran Program(const std::string& program, const std::string& arguments) {
    return RunShell("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + ShellQuote((bin_ / program).string()) +
                 " --machine " + ShellQuote(machine_.string()) + " " + arguments);
  }
  std::string Log() const { return ReadText(machine_ / "drives" / "C" / "Program Files" / "Zarnix" / "Zarnix.log"); }

  fs::path bin_, dir_, machine_;
};

TEST_F(UnattendedPreferencesTest, ABatchRunKeepsTheExclusionsOfBothDrivesAndShutsTheMachineDown) {
  const fs::path fatImage = dir_ / "d.img";
  FatImage fat = FatImage::Create(fatImage, {.fatBits = 32, .clusters = 65525});
  BuildFat(fat);
  const fs::path ntfsImage = dir_ / "e.img";
  ASSERT_TRUE(zarnix::testing::BuildExclusionNtfsImage(ntfsImage));
  ASSERT_EQ(Tool("add-drive D: " + ShellQuote(fatImage.string())).status, 0);
  ASSERT_EQ(Tool("add-drive E: " + ShellQuote(ntfsImage.string())).status, 0);

  // An extension, a folder typed in other letters than its name on each
  // drive, and the size limit of 1 MB, saved through the preferences page.
  SaveExclusionsThroughThePage(machine_, 1,
                               {"\".jpg\"", "d:\\my documents\\REPORTS 2003", "E:\\MY DOCUMENTS\\reports 2003\\"});
  if (HasFatalFailure()) return;
  RegAdd(kSettings, "BatchDefrag", "REG_SZ", "D,E");
  RegAdd(kSettings, "BatchOff", "REG_DWORD", "1");

  const std::vector<std::string> fatKept = {"My Documents/Reports 2003/Summary 2003.doc", "PICS/Holiday.jpg",
                                            "HUGE.BIN"};
  const std::vector<std::string> ntfsKept = {"My Documents/Reports 2003/Summary 2003.doc", "Pics/Holiday.jpg",
                                             "huge.bin"};
  std::map<std::string, std::string> fatBefore;
  std::map<std::string, std::vector<long long>> ntfsBefore;
  for (const auto& f : fatKept) fatBefore[f] = FatSectors(fat, f);
  for (const auto& f : ntfsKept) ntfsBefore[f] = NtfsClusters(ntfsImage, f);
  for (const auto& [f, clusters] : ntfsBefore) ASSERT_GE(RunCount(clusters), 2) << f;
  ASSERT_EQ(fat.IstatRunCount(fat.FlsInodes().at("OTHER/Plain.dat")), 2);
  ASSERT_GE(RunCount(NtfsClusters(ntfsImage, "Other/Plain.dat")), 2);

  const Ran run = Program("zarnix", "0");
  EXPECT_EQ(run.status, 0) << run.output << Log();

  for (const auto& [f, sectors] : fatBefore) EXPECT_EQ(FatSectors(fat, f), sectors) << "D:/" << f << " was moved";
  for (const auto& [f, clusters] : ntfsBefore) {
    EXPECT_EQ(NtfsClusters(ntfsImage, f), clusters) << "E:/" << f << " was moved";
  }
  EXPECT_EQ(fat.IstatRunCount(fat.FlsInodes().at("OTHER/Plain.dat")), 1) << Log();
  EXPECT_EQ(RunCount(NtfsClusters(ntfsImage, "Other/Plain.dat")), 1) << Log();
  EXPECT_EQ(RunCount(NtfsClusters(ntfsImage, "Pics/Note.txt")), 1) << Log();
  EXPECT_EQ(fat.Facts().exitStatus, 0) << "fsck.fat -n finds damage on D:";
  EXPECT_EQ(RunShell("ntfsfix -n " + ShellQuote(ntfsImage.string())).status, 0) << "ntfsfix -n finds damage on E:";
  EXPECT_EQ(ReadText(machine_ / "state" / "restart-request"), "shutdown\n");
}

TEST_F(UnattendedPreferencesTest, ADailyScheduleStartsTheScheduledRunWhichStoresToday) {
  const fs::path fatImage = dir_ / "d.img";
  FatImage fat = FatImage::Create(fatImage, {.fatBits = 32, .clusters = 65525});
  BuildFat(fat);
  ASSERT_EQ(Tool("add-drive D: " + ShellQuote(fatImage.string())).status, 0);
  RegAdd(kSettings, "Interval", "REG_DWORD", "1");
  RegAdd(kSettings, "AutoDefrag", "REG_SZ", "D");
  RegAdd(kSettings, "Date", "REG_SZ", "");

  const Ran check = Program("dudozav", "c");
  EXPECT_EQ(check.status, 0) << check.output << Log();
  EXPECT_NE(check.output.find("Starting: "), std::string::npos) << check.output;
  EXPECT_NE(Log().find("Scheduled defrag D:"), std::string::npos) << Log();
  EXPECT_EQ(fat.IstatRunCount(fat.FlsInodes().at("OTHER/Plain.dat")), 1) << "the scheduled run defragmented nothing";

  char today[16];
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  std::strftime(today, sizeof today, "%m/%d/%Y", &parts);
  zarnix::platform::RegistryFiles registry(machine_ / "registry");
  const auto date =
      registry.GetValue(zarnix::platform::RegRoot::LocalMachine, "Software\\Halvorn\\Zarnix\\Settings", "Date");
  ASSERT_TRUE(date.has_value());
  EXPECT_EQ(date->text, today);
  // Checked again the same day, nothing is due.
  const Ran again = Program("dudozav", "c");
  EXPECT_NE(again.output.find("Not due"), std::string::npos) << again.output;
}

}  // namespace
