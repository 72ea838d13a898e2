// What the setup leaves for the machine's next start to carry out: the
// start-up batch line that marks the batch as run, and the paging files of
// drives the new configuration drops.
#include <gtest/gtest.h>

#include <sstream>

#include "infra/Settings.h"
#include "ntfs/PagingFiles.h"
#include "platform/boot/BootDrives.h"
#include "platform/boot/StartupBatch.h"
#include "system/vm/ApplyPagingTable.h"
#include "system/vm/VmStartupBatch.h"
#include "tests/system/vm/VmTestMachine.h"

namespace zarnix::system::vm::test {
namespace {

using platform::RegRoot;
using platform::RegValue;

// The batch is run by DOS, before long names exist: the help file's copy
// must name it by a path without blanks, or the marker file is never made.
TEST(VmStartupBatchLine, HelpFileIsCopiedByItsShortPath) {
  VmMachineFixture f(platform::Edition::Win98SE);
  SetSetupDrive(f.State(), "C:");
  f.Vm().ProgramDir = "C:\\Program Files\\Zarnix\\";
  f.Vm().HelpFile = "C:\\Program Files\\Zarnix\\Zarnix.hlp";
  f.WriteFile("C:\\Program Files\\Zarnix\\Zarnix.hlp", "help");
  ASSERT_TRUE(SetupAutoexec(f.GetInfra(), f.Vm(), f.State()));
  const std::string batch = f.ReadFile("C:\\AUTOEXEC.BAT");
  EXPECT_NE(batch.find("Copy C:\\PROGRA~1\\ZARNIX\\ZARNIX.HLP,C:\\ZARN_DEL.TMP\r\n"), std::string::npos) << batch;

  platform::BootDrives drives(f.GetMachine());
  std::ostringstream out;
  platform::RunStartupBatch(f.Registry(), drives, out);
  EXPECT_EQ(out.str().find("Not run"), std::string::npos) << out.str();
  EXPECT_EQ(f.ReadFile("C:\\ZARN_DEL.TMP"), "help");
}

// The new configuration keeps a paging file only on E:. Every drive that
// had one loses it at the restart, whether its entry named the file or only
// the drive, and not only the drive being set up.
TEST(VmApplyPagingTable, DropsThePagingFileOfEveryDriveLeftOut) {
  VmMachineFixture f(platform::Edition::WinXP);
  SetSetupDrive(f.State(), "E:");
  f.WriteFile("C:\\pagefile.sys", "c");
  f.WriteFile("D:\\pagefile.sys", "d");
  f.WriteFile("D:\\data.txt", "keep me");
  SaveListSetting(f.GetInfra(), "PagingIn", {"E:\\pagefile.sys 64 128"});
  SaveListSetting(f.GetInfra(), "PagingOut", {"C:\\pagefile.sys 768 1536", "D: 0 0"});

  ASSERT_TRUE(ApplyPagingTable(f.GetInfra(), f.Vm(), f.State(), "PagingOut", 0, 0, "", true));
  const auto v = f.Registry().GetValue(RegRoot::LocalMachine, ntfs::kMemoryManagementKey, "PagingFiles");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->strings, std::vector<std::string>{"E:\\pagefile.sys 64 128"});
  // Nothing goes before the restart: the files are in use until then.
  EXPECT_TRUE(f.Exists("C:\\pagefile.sys"));
  EXPECT_TRUE(f.Exists("D:\\pagefile.sys"));
  f.BootRenames();
  EXPECT_FALSE(f.Exists("C:\\pagefile.sys"));
  EXPECT_FALSE(f.Exists("D:\\pagefile.sys"));
  EXPECT_EQ(f.ReadFile("D:\\data.txt"), "keep me");
}

// A drive that keeps its paging file keeps the file, and a drive-only
// entry whose drive has no paging file schedules nothing.
TEST(VmApplyPagingTable, KeepsWhatTheNewConfigurationStillUses) {
  VmMachineFixture f(platform::Edition::WinXP);
  SetSetupDrive(f.State(), "D:");
  f.WriteFile("C:\\pagefile.sys", "c");
  SaveListSetting(f.GetInfra(), "PagingIn", {"C: 0 0", "D:\\pagefile.sys 64 128"});
  SaveListSetting(f.GetInfra(), "PagingOut", {"C:\\pagefile.sys 768 1536", "D: 0 0"});
  ASSERT_TRUE(ApplyPagingTable(f.GetInfra(), f.Vm(), f.State(), "PagingOut", 0, 0, "", true));
  EXPECT_TRUE(f.Registry().ValueNames(RegRoot::LocalMachine, platform::kFileRenameOperationsKey).empty());
  f.BootRenames();
  EXPECT_TRUE(f.Exists("C:\\pagefile.sys"));
}

// An entry that came in naming only its drive ("C: 0 0") and was then given
// a file name by the page is written naming the drive again when that file
// is not on the machine; a named file that exists, an entry that never
// named only its drive, and a run that installs a new path keep the name.
TEST(VmApplyPagingTable, NamesOnlyTheDriveWhenTheNamedFileIsMissing) {
  struct Case {
    const char* what;
    const char* root;        // what an earlier read left in the entry
    const char* fileOnDisk;  // "" for none
    const char* newPath;
    std::vector<std::string> written;
  };
  const Case cases[] = {
      {"drive-only entry, file missing", "C:", "", "", {"C: 64 128"}},
      {"drive-only entry, file there", "C:", "C:\\pagefile.sys", "", {"C:\\pagefile.sys 64 128"}},
      {"entry that always named the file", "", "", "", {"C:\\pagefile.sys 64 128"}},
      {"run that installs a new path", "C:", "", "D:\\pagefile.sys",
       {"C:\\pagefile.sys 64 128", "D:\\pagefile.sys 32 32"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VmMachineFixture f(platform::Edition::WinXP);
    if (*c.fileOnDisk != 0) f.WriteFile(c.fileOnDisk, "c");
    f.State().PagingTableIn[1].Root = c.root;
    SaveListSetting(f.GetInfra(), "PagingIn", {"C:\\pagefile.sys 64 128"});
    SaveListSetting(f.GetInfra(), "PagingOut", {"C:\\pagefile.sys 64 128"});
    ASSERT_TRUE(ApplyPagingTable(f.GetInfra(), f.Vm(), f.State(), "PagingOut", 32, 32, c.newPath, false));
    const auto v = f.Registry().GetValue(RegRoot::LocalMachine, ntfs::kMemoryManagementKey, "PagingFiles");
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->strings, c.written);
  }
}

// Windows 9x: a swap file named in full that is missing leaves system.ini
// with the drive and no file name; one that exists stays named.
TEST(VmApplyPagingTable, SwapFileNamedButMissingLeavesOnlyTheDriveInSystemIni) {
  struct Case {
    const char* what;
    const char* path;
    bool fileThere;
    bool namedInIni;
  };
  const Case cases[] = {
      {"missing swap file", "C:\\WINDOWS\\WIN386.SWP", false, false},
      {"swap file there", "C:\\WINDOWS\\WIN386.SWP", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VmMachineFixture f(platform::Edition::Win98SE);
    f.WriteFile("C:\\WINDOWS\\SYSTEM.INI", "[386Enh]\r\nPagingFile=C:\\OLD.SWP\r\n");
    if (c.fileThere) f.WriteFile(c.path, "s");
    f.State().PagingTableIn[1].Root = "C:";
    f.State().PagingTableIn[1].Path = c.path;
    SaveListSetting(f.GetInfra(), "PagingIn", {std::string(c.path) + " 16 32"});
    ASSERT_TRUE(ApplyPagingTable(f.GetInfra(), f.Vm(), f.State(), "PagingIn", 0, 0, "", false));
    const std::string ini = f.ReadFile("C:\\WINDOWS\\SYSTEM.INI");
    EXPECT_NE(ini.find("PagingDrive=C:"), std::string::npos) << ini;
    EXPECT_EQ(ini.find("PagingFile=C:\\WINDOWS\\WIN386.SWP") != std::string::npos, c.namedInIni) << ini;
    EXPECT_EQ(ini.find("OLD.SWP"), std::string::npos) << ini;
  }
}


// Windows 9x after stage 1: a file a program still holds open below the
// zone's end sends the setup through the start-up batch to stage 3; with
// none it goes straight on to the last stage.
TEST(VmNextStage9x, AFileHeldOpenInTheZoneTakesTheSetupToStageThree) {
  for (const bool held : {true, false}) {
    SCOPED_TRACE(held ? "held open" : "nothing held");
    VmMachineFixture f(platform::Edition::Win98SE);
    SaveListSetting(f.GetInfra(), "PagingIn", {"D:\\pagefile.sys 64 128"});
    SaveListSetting(f.GetInfra(), "PagingOut", {"C:\\WINDOWS\\WIN386.SWP 0 0"});
    f.WriteFile("C:\\WINDOWS\\SYSTEM.INI", "[386Enh]\r\n");
    f.WriteFile("D:\\PAGEFILE.NEW", "");
    SetSetupDrive(f.State(), "D:");
    f.State().VmStage = 1;
    f.State().NewPagingMB = 64;
    f.State().NewPagingMaxMB = 128;
    f.State().HeldOpenInZone = held;
    f.Context().AutoRun = true;
    NextVmStage(f.Context());
    EXPECT_EQ(f.Host().restarts, 1);
    const auto runOnce = f.Registry().GetValue(RegRoot::CurrentUser, kRunOnceKey, "Zarnix");
    ASSERT_TRUE(runOnce.has_value());
    EXPECT_NE(runOnce->text.find(held ? " ^3D" : " ^4D"), std::string::npos) << runOnce->text;
    // The batch runs at the next start only on the way to stage 3.
    EXPECT_EQ(f.Exists("C:\\AUTOEXEC.BAT"), held);
  }
}

}  // namespace
}  // namespace zarnix::system::vm::test
