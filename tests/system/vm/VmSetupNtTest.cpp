// The setup's run on the NT family against a fresh XP machine: which
// restarts it asks for, what each schedules in the registry, what the
// machine's start-up then does with it, and what the undo leaves.
#include <gtest/gtest.h>

#include "infra/Settings.h"
#include "ntfs/PagingFiles.h"
#include "system/vm/ApplyPagingTable.h"
#include "system/vm/VmRenames.h"
#include "tests/infra/InfraFakes.h"
#include "tests/system/vm/VmTestMachine.h"

namespace zarnix::system::vm::test {
namespace {

using platform::RegRoot;
using platform::RegValue;

std::vector<std::string> PagingFiles(platform::Registry& reg) {
  const auto v = reg.GetValue(RegRoot::LocalMachine, ntfs::kMemoryManagementKey, "PagingFiles");
  return v ? v->strings : std::vector<std::string>{};
}

std::string RunOnce(platform::Registry& reg, RegRoot root) {
  const auto v = reg.GetValue(root, kRunOnceKey, "Zarnix");
  return v ? v->text : std::string();
}

std::string Setting(VmMachineFixture& f, const std::string& name) {
  std::string value;
  GetSetting(f.GetInfra(), name, value, "");
  return value;
}

// C:\pagefile.sys 768 1536 in force; the page asked for D: at 64 - 128 MB
// and none on C:; the setup's empty block exists on D:.
class NtSetup : public ::testing::Test {
 public:
  NtSetup() : f(platform::Edition::WinXP) {
    auto& reg = f.Registry();
    reg.CreateKey(RegRoot::LocalMachine, ntfs::kMemoryManagementKey);
    reg.SetValue(RegRoot::LocalMachine, ntfs::kMemoryManagementKey, "PagingFiles",
                 RegValue::Multi({"C:\\pagefile.sys 768 1536"}));
    reg.CreateKey(RegRoot::CurrentUser, kRunOnceKey);
    reg.SetValue(RegRoot::CurrentUser, kRunOnceKey, "Other", RegValue::String("C:\\OTHER.EXE"));
    f.WriteFile("C:\\pagefile.sys", std::string(4096, 'p'));
    f.WriteFile("D:\\data.txt", "keep me");
    Begin();
  }

  // What StartVmSetup leaves before the preparing pass.
  void Begin() {
    SaveListSetting(f.GetInfra(), "PagingIn", {"D:\\pagefile.sys 64 128"});
    SaveListSetting(f.GetInfra(), "PagingOut", {"C:\\pagefile.sys 768 1536"});
    f.WriteFile("D:\\PAGEFILE.NEW", "");
    Start(0);
    f.State().NewPagingMB = 64;
    f.State().NewPagingMaxMB = 128;
    f.Context().FromTools = true;
  }

  // A start of the program on the setup drive at a stage (0: interactive).
  void Start(int stage) {
    f.NewRun();
    SetSetupDrive(f.State(), "D:");
    f.State().VmStage = stage;
    f.Context().AutoRun = stage != 0;
    if (stage != 0) f.State().SetupDrive = Setting(f, "SSD");
  }

  VmMachineFixture f;
};

TEST_F(NtSetup, RunsThroughItsRestartsAndTheStartUpInstallsTheNewPagingFile) {
  const std::string before = f.RegistryDump();
  // Interactive: the preparing pass, then the first restart.
  EXPECT_TRUE(RunVmStages(f.Context()));
  EXPECT_EQ(f.Host().passes, std::vector<int>{-1});
  EXPECT_EQ(f.Host().restarts, 1);
  EXPECT_EQ(f.Host().startupsSuspended, 1);
  EXPECT_EQ(RunOnce(f.Registry(), RegRoot::CurrentUser), "\"C:\\PROGRA~1\\ZARNIX\\Zarnix.exe\" ^1D");
  // The program's entry runs first; the other entry stays.
  EXPECT_EQ(f.Registry().ValueNames(RegRoot::CurrentUser, kRunOnceKey),
            (std::vector<std::string>{"Zarnix", "Other"}));
  EXPECT_EQ(Setting(f, "SSD"), "D:\\");
  // System Restore watches a FAT or folder drive: off for the setup.
  EXPECT_EQ(f.Host().restoreSwitches, std::vector<std::string>{"D:\\ off"});
  EXPECT_EQ(Setting(f, "SR"), "D:\\");
  EXPECT_EQ(PagingFiles(f.Registry()), std::vector<std::string>{"C:\\pagefile.sys 768 1536"});

  // Stage 1 after the restart: its pass, then the last restart.
  Start(1);
  ASSERT_TRUE(ResumeVmStage(f.Context()));
  EXPECT_EQ(f.State().NewPagingMB, 64);
  EXPECT_EQ(f.State().NewPagingMaxMB, 128);
  NextVmStage(f.Context());
  EXPECT_EQ(f.Host().restarts, 1);
  EXPECT_EQ(RunOnce(f.Registry(), RegRoot::CurrentUser), "\"C:\\PROGRA~1\\ZARNIX\\Zarnix.exe\" ^4D");
  EXPECT_EQ(PagingFiles(f.Registry()), std::vector<std::string>{"D:\\pagefile.sys 64 128"});
  // The last restart's clean-up keeps the block and its rename.
  EXPECT_TRUE(f.Exists("D:\\PAGEFILE.NEW"));
  EXPECT_EQ(f.Registry().ValueNames(RegRoot::LocalMachine, platform::kFileRenameOperationsKey).size(), 2u);
  EXPECT_EQ(Setting(f, "SSD"), "");

  const std::string boot = f.BootRenames();
  EXPECT_TRUE(f.Exists("D:\\pagefile.sys")) << boot;
  EXPECT_FALSE(f.Exists("D:\\PAGEFILE.NEW"));
  EXPECT_FALSE(f.Exists("C:\\pagefile.sys"));
  EXPECT_EQ(f.ReadFile("D:\\data.txt"), "keep me");
  EXPECT_TRUE(f.Registry().ValueNames(RegRoot::LocalMachine, platform::kFileRenameOperationsKey).empty());

  // Stage 4: System Restore back on, the setup over.
  Start(4);
  FinishVmSetup(f.Context());
  EXPECT_TRUE(f.Context().StayOpen);
  EXPECT_EQ(f.Host().restoreSwitches, std::vector<std::string>{"D:\\ on"});
  EXPECT_EQ(Setting(f, "SR"), "");
  (void)before;
}

TEST_F(NtSetup, TemporaryPagingFileGoesOnToTheNextStageAndIsRenamedAtTheRestart) {
  f.Host().substage = 2;
  f.State().PagingFilePath = "D:\\pagefile.sys";
  f.WriteFile("D:\\pagefile.sys", std::string(8192, 'o'));
  f.WriteFile("D:\\PAGEFILE.TMP", std::string(1024, 't'));
  EXPECT_TRUE(RunVmStages(f.Context()));
  EXPECT_EQ(f.Host().restarts, 1);
  EXPECT_EQ(RunOnce(f.Registry(), RegRoot::CurrentUser), "\"C:\\PROGRA~1\\ZARNIX\\Zarnix.exe\" ^1D");
  EXPECT_EQ(PagingFiles(f.Registry()), std::vector<std::string>{"D:\\pagefile.sys 32 32"});
  f.BootRenames();
  EXPECT_EQ(f.ReadFile("D:\\pagefile.sys"), std::string(1024, 't'));
  EXPECT_FALSE(f.Exists("D:\\PAGEFILE.TMP"));
  EXPECT_TRUE(f.Exists("D:\\PAGEFILE.NEW"));
}

TEST_F(NtSetup, EveryWayTheSetupStopsTakesEverythingBack) {
  // A rename of someone else waits as well: it must survive the undo.
  auto& reg = f.Registry();
  reg.CreateKey(RegRoot::LocalMachine, platform::kFileRenameOperationsKey);
  reg.SetValue(RegRoot::LocalMachine, platform::kFileRenameOperationsKey, "Zarnix.zap C:",
               RegValue::Multi({"\\??\\C:\\Zarnix.zap", ""}));
  const std::string before = f.RegistryDump();
  struct Case {
    const char* what;
    std::function<void(NtSetup&)> arrange;
  };
  const Case cases[] = {
      {"pass stopped", [](NtSetup& t) { t.f.Host().passStops = true; }},
      {"temporary file not placed",
       [](NtSetup& t) {
         t.f.Host().substage = 2;
         t.f.Host().tempSwapPlaced = false;
       }},
      {"a program did not close and the user said no",
       [](NtSetup& t) {
         t.f.Host().appsClose = false;
         t.f.Boxes().QueueAnswer(platform::kIdNo);
       }},
      {"LAN users not disconnected", [](NtSetup& t) { t.f.Host().lanDisconnects = false; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Begin();
    f.WriteFile("D:\\PAGEFILE.TMP", "x");
    c.arrange(*this);
    EXPECT_FALSE(RunVmStages(f.Context()));
    EXPECT_EQ(f.Host().restarts, 0);
    EXPECT_FALSE(f.Exists("D:\\PAGEFILE.NEW"));
    EXPECT_FALSE(f.Exists("D:\\PAGEFILE.TMP"));
    EXPECT_TRUE(f.Exists("C:\\pagefile.sys"));
    EXPECT_EQ(Setting(f, "SSD"), "");
    EXPECT_EQ(RunOnce(f.Registry(), RegRoot::CurrentUser), "");
    // Registry as before, except "PagingFiles" which holds what was asked for.
    EXPECT_EQ(PagingFiles(f.Registry()), std::vector<std::string>{"D:\\pagefile.sys 64 128"});
    reg.SetValue(RegRoot::LocalMachine, ntfs::kMemoryManagementKey, "PagingFiles",
                 RegValue::Multi({"C:\\pagefile.sys 768 1536"}));
    EXPECT_EQ(f.RegistryDump(), before);
  }
}

// A restart stage whose pass ended cancelled (the zone found no room, or
// a fault stopped it) schedules nothing: the setup is taken back, the log
// says the stage ended and why, and the run is marked failed.
TEST_F(NtSetup, StageThatEndsCancelledIsReportedAndFailsTheRun) {
  struct Case {
    const char* what;
    bool noSpace;
    bool error;
    const char* logged;
  };
  const Case cases[] = {
      {"no room for the zone", true, false, "There is insufficient free space on this"},
      {"a fault in the pass", false, true, "Source=V.SPX"},
      {"stopped without a condition", false, false, "ended at stage 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Begin();
    ASSERT_TRUE(RunVmStages(f.Context()));
    Start(1);
    testing::MemoryLogStore log;
    f.GetInfra().Log.LogFile = "C:\\PROGRA~1\\ZARNIX\\Zarnix.log";
    f.GetInfra().services.logStore = &log;
    ASSERT_TRUE(ResumeVmStage(f.Context()));
    ErrorState& err = f.GetInfra().Errors;
    err.CancelRequested = true;
    err.NoSpace = c.noSpace;
    if (c.error) ErrTrap(err, "V", 5);
    NextVmStage(f.Context());
    const std::string text = log.ReadAll(f.GetInfra().Log.LogFile);
    EXPECT_TRUE(f.Context().StageFailed);
    EXPECT_TRUE(f.Context().QuitRequested);
    EXPECT_NE(text.find("Virtual memory setup of D: ended at stage 1"), std::string::npos) << text;
    EXPECT_NE(text.find(c.logged), std::string::npos) << text;
    EXPECT_EQ(f.Host().restarts, 0);
    EXPECT_EQ(RunOnce(f.Registry(), RegRoot::CurrentUser), "");
    EXPECT_FALSE(f.Exists("D:\\PAGEFILE.NEW"));
    EXPECT_EQ(Setting(f, "SSD"), "");
    // The report took the errors: nothing is left for a later report.
    EXPECT_FALSE(err.CancelRequested || err.NoSpace || err.ErrorOccurred);
  }
}

TEST_F(NtSetup, ResumedStageTakesTheAskedSizeAndEndsWhenThereIsNone) {
  // The page asked for 64 - 128 on D:; before the setup D: had none.
  Start(1);
  ASSERT_TRUE(ResumeVmStage(f.Context()));
  EXPECT_EQ(f.State().NewPagingMB, 64);

  // A "PagingIn" without a size for the drive ends the setup.
  Begin();
  SaveListSetting(f.GetInfra(), "PagingIn", {"C:\\pagefile.sys 768 1536"});
  SaveSetting(f.GetInfra(), "SSD", "D:\\");
  Start(1);
  EXPECT_FALSE(ResumeVmStage(f.Context()));
  EXPECT_EQ(f.Host().restarts, 0);
  EXPECT_FALSE(f.Exists("D:\\PAGEFILE.NEW"));
  EXPECT_EQ(Setting(f, "SSD"), "");
}

TEST_F(NtSetup, RepeatedPreparingPassNeverAsksForTheShrinkRestartAgain) {
  f.Host().substage = 1;
  f.State().PagingFilePath = "D:\\pagefile.sys";
  f.WriteFile("D:\\pagefile.sys", std::string(8192, 'o'));
  EXPECT_TRUE(RunVmStages(f.Context()));
  EXPECT_EQ(RunOnce(f.Registry(), RegRoot::CurrentUser), "\"C:\\PROGRA~1\\ZARNIX\\Zarnix.exe\" ^0D");
  // The big paging file goes at the restart; Windows makes a small one.
  EXPECT_EQ(PagingFiles(f.Registry()), std::vector<std::string>{"D:\\pagefile.sys 32 32"});
  f.BootRenames();
  EXPECT_FALSE(f.Exists("D:\\pagefile.sys"));

  Start(-1);
  f.Host().substage = 1;
  EXPECT_FALSE(RunVmStages(f.Context()));
  EXPECT_TRUE(f.GetInfra().Errors.NoSpace);
  EXPECT_EQ(f.Host().restarts, 0);
  EXPECT_EQ(RunOnce(f.Registry(), RegRoot::CurrentUser), "");
  EXPECT_FALSE(f.Exists("D:\\PAGEFILE.NEW"));
}

TEST_F(NtSetup, PendingRestartBlocksANewSetup) {
  EXPECT_FALSE(CheckPendingRestart(f.GetInfra(), f.Vm()));
  VmSetupState s;
  SetSetupDrive(s, "D");
  ASSERT_TRUE(ScheduleRename(f.GetInfra(), f.Vm(), s, "D:\\data.txt", ""));
  EXPECT_TRUE(CheckPendingRestart(f.GetInfra(), f.Vm()));
  ASSERT_FALSE(f.Boxes().ShownBoxes().empty());
  EXPECT_EQ(f.Boxes().ShownBoxes().back().text, "You must restart your system before\rbeginning this operation.");
}

}  // namespace
}  // namespace zarnix::system::vm::test
