// Check disk in the tools window, on a machine whose D: is a FAT image
// damaged at test time: the window's verdict is fsck.fat -n's, Yes to the
// correction leaves a volume fsck.fat calls clean with the untouched files
// as they were, and a drive another program holds gets the schedule
// question, whose Yes puts one entry first in BootExecute that the
// machine's next start runs and drops.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCheckBox>
#include <QListWidget>
#include <QPushButton>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "infra/Infra.h"
#include "platform/check/BootExecute.h"
#include "platform/machine/DriveTable.h"
#include "platform/machine/Machine.h"
#include "platform/registry/MemoryRegistry.h"
#include "platform/registry/RegistryFiles.h"
#include "tests/TestPaths.h"
#include "tests/cli/CliCheckDamage.h"
#include "tests/tools/ToolsQt.h"
#include "tests/tools/ToolsTestMachine.h"
#include "tools/MachineToolDrives.h"
#include "tools/ToolModes.h"
#include "tools/Zudezi.h"
#include "tools/checkdisk/MachineCheckDiskHost.h"
#include "tests/support/ResultAssert.h"

using namespace zarnix;
using namespace zarnix::testing;
using zarnix::tools::test::EnsureQt;
using zarnix::tools::test::ScriptedBoxes;

namespace {

constexpr const char* kProblemsQuestion = "Chkdsk detected significant problems.\rDo you want to correct them now?";
constexpr const char* kInUseQuestion =
    "Chkdsk cannot run because the drive is in use by another\rprocess. Would you like to schedule this drive to be\r"
    "checked the next time the system restarts?";

// A machine whose D: is the given image.
struct CheckMachine {
  fs::path dir;
  std::optional<platform::Machine> machine;
  std::unique_ptr<platform::RegistryFiles> registry;
  platform::VolumeAccess access;
  std::unique_ptr<platform::DriveTable> table;
  std::unique_ptr<tools::MachineToolDrives> drives;

  CheckMachine(const fs::path& folder, const fs::path& image) : dir(folder) {
    auto created = platform::Machine::Create(dir / "machine", platform::Edition::WinXP, 512);
    EXPECT_TRUE(Succeeded(created));
    if (!created) return;
    machine = created.release_value();
    EXPECT_TRUE(Succeeded(machine->Update(
        [&](platform::MachineConfig& c) -> Result<void> {
          platform::DriveBacking b;
          b.kind = platform::BackingKind::Image;
          b.hostPath = image;
          b.written = image.string();
          c.drives['D'] = b;
          return Ok();
        })));
    machine = platform::Machine::Open(dir / "machine").release_value();
    registry = std::make_unique<platform::RegistryFiles>(machine->RegistryFolder());
    table = std::make_unique<platform::DriveTable>(*machine, access);
    drives = std::make_unique<tools::MachineToolDrives>(*table, access, registry.get(), dir / "urlcache",
                                                        std::vector<char>{'C', 'D'}, 0);
  }

  std::unique_ptr<tools::checkdisk::MachineCheckDiskHost> Host(bool* corrected) {
    return std::make_unique<tools::checkdisk::MachineCheckDiskHost>(
        *table, access, registry.get(), 'D', "D: [CHECK]", [corrected] { *corrected = true; });
  }
};

class CheckDiskWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (tools::test::Shell("command -v fsck.fat && command -v mcopy") != 0) GTEST_SKIP() << "dosfstools or mtools missing";
    EnsureQt();
    infra_.services.messageBox = &boxes_;
    infra_.services.registry = &settings_;
  }

  std::unique_ptr<tools::Zudezi> Open(CheckMachine& m, tools::checkdisk::CheckDiskHost* host, const std::string& mode) {
    tools::ZudeziServices sv{*m.drives, infra_};
    sv.checkDisk = host;
    auto w = std::make_unique<tools::Zudezi>(sv, mode);
    w->Activate();
    return w;
  }

  static void Tick(tools::Zudezi& w, bool fix, bool scan) {
    w.findChild<QCheckBox*>("Check1(0)")->setChecked(fix);
    w.findChild<QCheckBox*>("Check1(1)")->setChecked(scan);
  }
  static void ClickOk(tools::Zudezi& w) { w.findChild<QPushButton*>("Command2(0)")->click(); }

  bool Asked(const std::string& text) const {
    for (const auto& a : boxes_.asked)
      if (a.text == text) return true;
    return false;
  }

  Infra infra_;
  ScriptedBoxes boxes_;
  platform::MemoryRegistry settings_;
};

TEST_F(CheckDiskWindow, TheScanBoxForcesTheCorrectionBoxAndGivesItsStateBack) {
  TempDir dir;
  const DamagedFat fat(dir.path() / "v.img");
  CheckMachine m(dir.path(), fat.Image().path());
  bool corrected = false;
  auto host = m.Host(&corrected);
  auto w = Open(m, host.get(), tools::kModeCheckDisk);
  EXPECT_EQ(w->Caption(), "Check disk  D: [CHECK]");
  auto* fix = w->findChild<QCheckBox*>("Check1(0)");
  auto* scan = w->findChild<QCheckBox*>("Check1(1)");
  for (bool before : {false, true}) {
    fix->setChecked(before);
    scan->setChecked(true);
    EXPECT_TRUE(fix->isChecked());
    EXPECT_FALSE(fix->isEnabled());
    scan->setChecked(false);
    EXPECT_EQ(fix->isChecked(), before);
    EXPECT_TRUE(fix->isEnabled());
  }
}

class CheckDiskDamage : public CheckDiskWindow, public ::testing::WithParamInterface<FatDamageCase> {};

TEST_P(CheckDiskDamage, ProblemsAreFoundExactlyWhenFsckFindsThemAndYesCorrectsThem) {
  TempDir dir;
  const DamagedFat fat(dir.path() / "v.img");
  const auto untouched = fat.UntouchedContents();
  fat.Apply(GetParam().damage);
  const int oracle = fat.OracleExit(dir.path() / "copy.img");
  CheckMachine m(dir.path(), fat.Image().path());
  bool corrected = false;
  auto host = m.Host(&corrected);
  auto w = Open(m, host.get(), tools::kModeCheckDisk);
  boxes_.answers = {platform::kIdYes};
  Tick(*w, false, false);
  ClickOk(*w);

  EXPECT_EQ(Asked(kProblemsQuestion), oracle == 1);
  EXPECT_EQ(corrected, oracle == 1) << "the main window was told of a correction that was not made, or not told";
  EXPECT_EQ(fat.OracleExit(dir.path() / "copy.img"), 0);
  EXPECT_EQ(fat.UntouchedContents(), untouched);
  // The results stay in the open window, the last line saying how it ended.
  const std::vector<std::string> lines = w->Lines(1);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), oracle == 1 ? "The problems were corrected." : "No problems were found.");
  EXPECT_FALSE(infra_.Errors.CancelRequested);
}

// A correction of cross-linked files says file by file what became of
// them: the pair and what was done, and each file cut with its sizes
// before and after (as mtools reads it afterwards), gathered before the
// verdict; or, when none was cut, that every file kept its size.
TEST_F(CheckDiskWindow, ACrossLinkCorrectionSaysFileByFileWhatWasCut) {
  const std::string heading = "What the correction did to the files:";
  const std::string noneCut = "  No file was cut: every file has the size it had before the correction.";
  for (const bool roomForACopy : {true, false}) {
    SCOPED_TRACE(roomForACopy ? "room for a copy" : "no room for a copy");
    TempDir dir;
    const CrossLinked v(dir.path() / "v.img", 16, 5000);
    if (!roomForACopy) v.FillFreeSpace();
    const std::string otherReads = v.Join(CrossLinkJoin::Link);
    CheckMachine m(dir.path(), v.Image().path());
    bool corrected = false;
    auto host = m.Host(&corrected);
    auto w = Open(m, host.get(), tools::kModeCheckDisk);
    boxes_.answers = {platform::kIdYes};
    Tick(*w, false, false);
    ClickOk(*w);
    ASSERT_TRUE(Asked(kProblemsQuestion));
    EXPECT_TRUE(v.Read("/DIR/FILE.TXT") == CrossLinked::kFile) << "the intact file was changed";

    const std::vector<std::string> lines = w->Lines(1);
    const auto at = std::find(lines.begin(), lines.end(), heading);
    ASSERT_NE(at, lines.end()) << "no account of the files";
    const std::vector<std::string> block(at + 1, lines.end() - 1);
    ASSERT_FALSE(block.empty());
    EXPECT_EQ(block.front().rfind("  \\DIR\\FILE.TXT and \\OTHER.BIN shar", 0), 0u) << block.front();
    if (roomForACopy) {
      EXPECT_TRUE(v.Read("/OTHER.BIN") == otherReads);
      EXPECT_EQ(block.back(), noneCut);
      EXPECT_EQ(lines.back(), "The problems were corrected.");
    } else {
      const std::string after = std::to_string(v.Read("/OTHER.BIN").size());
      const std::string cut = "  \\OTHER.BIN was cut from 2000 to " + after + " bytes.";
      EXPECT_NE(std::find(block.begin(), block.end(), cut), block.end()) << cut;
      EXPECT_EQ(std::find(block.begin(), block.end(), noneCut), block.end());
      EXPECT_EQ(lines.back(), "The problems were corrected; 1 file was cut (listed above).");
    }
  }
}

TEST_F(CheckDiskWindow, NoToTheCorrectionChangesNothingAndClosesTheWindow) {
  TempDir dir;
  const DamagedFat fat(dir.path() / "v.img");
  fat.Apply(FatDamage::CrossLink);
  CheckMachine m(dir.path(), fat.Image().path());
  const std::vector<std::uint8_t> before = ReadWholeFile(fat.Image().path());
  bool corrected = false;
  auto host = m.Host(&corrected);
  auto w = Open(m, host.get(), tools::kModeCheckDisk);
  boxes_.answers = {platform::kIdNo};
  ClickOk(*w);
  EXPECT_TRUE(Asked(kProblemsQuestion));
  EXPECT_FALSE(corrected);
  EXPECT_TRUE(ReadWholeFile(fat.Image().path()) == before);
  EXPECT_TRUE(infra_.Errors.CancelRequested) << "the window did not close";
}

// Another program: holds the image's exclusive lock until it is killed.
class LockHolder {
 public:
  explicit LockHolder(const fs::path& image, const fs::path& ready) {
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = open(image.c_str(), O_RDONLY);
      if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
      std::ofstream(ready).put('1');
      pause();
      _exit(0);
    }
    for (int i = 0; i < 200 && !fs::exists(ready); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ~LockHolder() { Release(); }
  void Release() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

TEST_F(CheckDiskWindow, ADriveInUseIsScheduledOnceFirstAndTheNextStartChecksItAndDropsTheEntry) {
  TempDir dir;
  const DamagedFat fat(dir.path() / "v.img");
  fat.Apply(FatDamage::LostCluster);
  CheckMachine m(dir.path(), fat.Image().path());
  const std::string session = platform::check::kSessionManagerKey;
  // Windows' own entry is there; the value itself is created if missing (next test).
  ASSERT_EQ(m.registry->CreateKey(platform::RegRoot::LocalMachine, session), platform::kRegOk);
  ASSERT_EQ(m.registry->SetValue(platform::RegRoot::LocalMachine, session, "BootExecute",
                                 platform::RegValue::Multi({"autocheck autochk *"})),
            platform::kRegOk);
  LockHolder holder(fat.Image().path(), dir.path() / "ready");
  bool corrected = false;
  auto host = m.Host(&corrected);
  for (int round = 0; round < 2; ++round) {
    boxes_.asked.clear();
    boxes_.answers = {platform::kIdYes};
    auto w = Open(m, host.get(), tools::kModeCheckDisk);
    Tick(*w, true, false);
    ClickOk(*w);
    EXPECT_TRUE(Asked(kInUseQuestion)) << "round " << round;
    EXPECT_TRUE(infra_.Errors.CancelRequested) << "the window stayed open after scheduling";
    ClearErrors(infra_.Errors);
  }
  const auto value = m.registry->GetValue(platform::RegRoot::LocalMachine, session, "BootExecute");
  ASSERT_TRUE(value);
  EXPECT_EQ(value->strings, (std::vector<std::string>{"autocheck autochk /p \\??\\D:", "autocheck autochk *"}));
  EXPECT_FALSE(corrected);

  // Without the correction box the drive in use cannot be checked at all.
  boxes_.asked.clear();
  {
    auto w = Open(m, host.get(), tools::kModeCheckDisk);
    ClickOk(*w);
    EXPECT_TRUE(Asked("Chkdsk cannot proceed."));
  }

  holder.Release();
  const std::string boot = tools::test::Output((zarnix::test::BinaryDir() / "bin" / "zarnix-machine").string() +
                                               " --machine " + (dir.path() / "machine").string() + " boot 2>&1");
  EXPECT_NE(boot.find("Scheduled check of D:"), std::string::npos) << boot;
  EXPECT_NE(boot.find("The problems were corrected."), std::string::npos) << boot;
  EXPECT_EQ(fat.OracleExit(dir.path() / "copy.img"), 0);
  platform::RegistryFiles reread(m.machine->RegistryFolder());
  const auto after = reread.GetValue(platform::RegRoot::LocalMachine, session, "BootExecute");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->strings, (std::vector<std::string>{"autocheck autochk *"}));
}

TEST_F(CheckDiskWindow, AScheduleThatCannotBeWrittenIsReported) {
  TempDir dir;
  const DamagedFat fat(dir.path() / "v.img");
  CheckMachine m(dir.path(), fat.Image().path());
  LockHolder holder(fat.Image().path(), dir.path() / "ready");
  // A machine whose registry cannot be reached.
  tools::checkdisk::MachineCheckDiskHost host(*m.table, m.access, nullptr, 'D', "D: [CHECK]", nullptr);
  boxes_.answers = {platform::kIdYes};
  auto w = Open(m, &host, tools::kModeCheckDisk);
  Tick(*w, true, false);
  ClickOk(*w);
  ASSERT_TRUE(Asked(kInUseQuestion));
  bool reported = false;
  for (const auto& a : boxes_.asked) reported = reported || a.text.rfind("The check of D: could not be scheduled", 0) == 0;
  EXPECT_TRUE(reported);
}

TEST(CheckDiskSchedule, AMissingValueIsCreatedAndAFullListIsRefused) {
  platform::MemoryRegistry registry;
  Result<bool> added = platform::check::ScheduleBootCheck(registry, 'e');
  ASSERT_TRUE(added) << added.error().message;
  EXPECT_TRUE(*added);
  const auto value = registry.GetValue(platform::RegRoot::LocalMachine, platform::check::kSessionManagerKey, "BootExecute");
  ASSERT_TRUE(value);
  EXPECT_EQ(value->strings, (std::vector<std::string>{"autocheck autochk /p \\??\\E:"}));

  std::vector<std::string> full(platform::check::kBootExecuteMaxEntries, "autocheck other");
  ASSERT_EQ(registry.SetValue(platform::RegRoot::LocalMachine, platform::check::kSessionManagerKey, "BootExecute",
                              platform::RegValue::Multi(full)),
            platform::kRegOk);
  EXPECT_FALSE(platform::check::ScheduleBootCheck(registry, 'E'));
  // An entry after the first empty one is not part of the list Windows reads.
  ASSERT_EQ(registry.SetValue(platform::RegRoot::LocalMachine, platform::check::kSessionManagerKey, "BootExecute",
                              platform::RegValue::Multi({"autocheck autochk *", "", "autocheck autochk /p \\??\\E:"})),
            platform::kRegOk);
  EXPECT_EQ(platform::check::ScheduledCheckLetters(registry), std::vector<char>{});
  ASSERT_TRUE(platform::check::ScheduleBootCheck(registry, 'E'));
  EXPECT_EQ(platform::check::ScheduledCheckLetters(registry), std::vector<char>{'E'});
}

INSTANTIATE_TEST_SUITE_P(Damage, CheckDiskDamage, ::testing::ValuesIn(kFatDamageCases),
                         [](const ::testing::TestParamInfo<FatDamageCase>& i) { return std::string(i.param.name); });

}  // namespace
