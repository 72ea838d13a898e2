// The Windows 9x side of the setup on a fresh 98 SE machine: the start-up
// batch and its undo, the WININIT.INI lines, and the swap file settings in
// system.ini.
#include <gtest/gtest.h>

#include "infra/Settings.h"
#include "system/vm/ApplyPagingTable.h"
#include "system/vm/VmRenames.h"
#include "system/vm/VmStartupBatch.h"
#include "tests/system/vm/VmTestMachine.h"

namespace zarnix::system::vm::test {
namespace {

const std::string kUserBatch = "@ECHO OFF\r\nPATH C:\\WINDOWS;C:\\DOS\r\nSET BLASTER=A220 I5 D1\r\n";
const std::string kUserWininit = "[rename]\r\nC:\\WINDOWS\\SYSTEM\\DRV.VXD=C:\\WINDOWS\\SYSTEM\\DRV.NEW\r\n";

class Setup9x : public ::testing::Test {
 protected:
  Setup9x() : f(platform::Edition::Win98SE) { SetSetupDrive(f.State(), "C:"); }
  VmMachineFixture f;
};

TEST_F(Setup9x, StartupBatchRunsOnceAndTheUsersBatchComesBackByteForByte) {
  f.WriteFile("C:\\AUTOEXEC.BAT", kUserBatch);
  f.WriteFile("C:\\AUTOEXEC.ADD", ":Zarnix\r\ncopy C:\\WINDOWS\\FIXED.DAT,C:\\ZARN_REN.TMP\\~ZA1.TMP\r\n");
  ASSERT_TRUE(SetupAutoexec(f.GetInfra(), f.Vm(), f.State()));
  const std::string batch = f.ReadFile("C:\\AUTOEXEC.BAT");
  EXPECT_EQ(batch.rfind(":Zarnix\r\ncopy C:\\WINDOWS\\FIXED.DAT", 0), 0u);
  EXPECT_NE(batch.find("SET TMP=C:\\ZARNIX.___\r\n"), std::string::npos);
  EXPECT_EQ(f.ReadFile("C:\\AUTOEXEC.___"), kUserBatch);
  EXPECT_EQ(f.ReadFile("C:\\WINDOWS\\WININIT.INI"),
            "[rename]\r\nNUL=C:\\AUTOEXEC.BAT\r\nC:\\AUTOEXEC.BAT=C:\\AUTOEXEC.___\r\n");
  // The machine's start-up puts the user's batch back.
  f.BootRenames();
  EXPECT_EQ(f.ReadFile("C:\\AUTOEXEC.BAT"), kUserBatch);
  EXPECT_FALSE(f.Exists("C:\\AUTOEXEC.___"));

  // Undone before any restart instead: the same.
  f.WriteFile("C:\\AUTOEXEC.ADD", ":Zarnix\r\n");
  ASSERT_TRUE(SetupAutoexec(f.GetInfra(), f.Vm(), f.State()));
  RestoreAutoexec(f.GetInfra(), f.Vm());
  EXPECT_EQ(f.ReadFile("C:\\AUTOEXEC.BAT"), kUserBatch);
  EXPECT_FALSE(f.Exists("C:\\AUTOEXEC.___"));
  EXPECT_FALSE(f.Exists("C:\\AUTOEXEC.ADD"));
}

TEST_F(Setup9x, OnlyTheProgramsOwnBatchIsEverEmptiedOrDeleted) {
  // The program's own batch with nothing saved: emptied.
  f.WriteFile("C:\\AUTOEXEC.BAT", ":Zarnix\r\nSET TMP=C:\\ZARNIX.___\r\n");
  RestoreAutoexec(f.GetInfra(), f.Vm());
  EXPECT_EQ(f.ReadFile("C:\\AUTOEXEC.BAT"), "");

  // The user's batch with nothing saved: untouched.
  f.WriteFile("C:\\AUTOEXEC.BAT", kUserBatch);
  RestoreAutoexec(f.GetInfra(), f.Vm());
  EXPECT_EQ(f.ReadFile("C:\\AUTOEXEC.BAT"), kUserBatch);

  // An AUTOEXEC.___ of the user's own blocks the move: the setup fails and
  // both files stay as they were.
  f.WriteFile("C:\\AUTOEXEC.___", "user's own backup\r\n");
  EXPECT_FALSE(SetupAutoexec(f.GetInfra(), f.Vm(), f.State()));
  EXPECT_EQ(f.GetInfra().Errors.ErrorText.rfind("Mov1.", 0), 0u);
  EXPECT_EQ(f.ReadFile("C:\\AUTOEXEC.___"), "user's own backup\r\n");
  EXPECT_EQ(f.ReadFile("C:\\AUTOEXEC.BAT"), kUserBatch);
}

TEST_F(Setup9x, UndoWithdrawsOnlyItsOwnRenameLines) {
  f.WriteFile("C:\\WINDOWS\\WININIT.INI", kUserWininit);
  f.WriteFile("C:\\PAGEFILE.NEW", "");
  ASSERT_TRUE(ScheduleRename(f.GetInfra(), f.Vm(), f.State(), "C:\\PAGEFILE.NEW", "C:\\pagefile.sys"));
  // A start-up copy line the volume pass wrote for the drive.
  ASSERT_TRUE(AppendWininitLine(f.GetInfra(), f.Vm(), f.State(), "C:\\ZARN.TMP=C:\\WINDOWS\\FIXED.DAT"));
  EXPECT_EQ(f.ReadFile("C:\\WINDOWS\\WININIT.INI"),
            kUserWininit + "C:\\PAGEFILE.SYS=C:\\PAGEFILE.NEW\r\nC:\\ZARN.TMP=C:\\WINDOWS\\FIXED.DAT\r\n");
  WithdrawOwnRenames(f.GetInfra(), f.Vm(), f.State());
  EXPECT_EQ(f.ReadFile("C:\\WINDOWS\\WININIT.INI"), kUserWininit);

  // With nothing of anyone else's in it the file goes.
  std::filesystem::remove(f.HostPathOf("C:\\WINDOWS\\WININIT.INI"));
  ASSERT_TRUE(ScheduleRename(f.GetInfra(), f.Vm(), f.State(), "C:\\PAGEFILE.NEW", "C:\\pagefile.sys"));
  EXPECT_TRUE(CheckPendingRestart(f.GetInfra(), f.Vm()));
  WithdrawOwnRenames(f.GetInfra(), f.Vm(), f.State());
  EXPECT_FALSE(f.Exists("C:\\WINDOWS\\WININIT.INI"));
}

// Forwards to the machine's files but cannot write SYSTEM.INI.
class ReadOnlySystemIni final : public FileService {
 public:
  explicit ReadOnlySystemIni(FileService& inner) : inner_(inner) {}
  std::vector<FoundEntry> Find(const std::string& p) override { return inner_.Find(p); }
  std::int32_t SetAttributes(const std::string& p, std::uint32_t a) override { return inner_.SetAttributes(p, a); }
  std::int32_t ProbeReadWrite(const std::string& p) override { return inner_.ProbeReadWrite(p); }
  std::int32_t DeleteFile(const std::string& p) override { return inner_.DeleteFile(p); }
  std::int32_t RemoveFolder(const std::string& p) override { return inner_.RemoveFolder(p); }
  std::int32_t CreateEmpty(const std::string& p, bool m) override { return inner_.CreateEmpty(p, m); }
  std::int32_t ReadAll(const std::string& p, std::string& t) override { return inner_.ReadAll(p, t); }
  std::int32_t WriteAll(const std::string& p, const std::string& t) override {
    return p.find("SYSTEM.INI") != std::string::npos ? 5 : inner_.WriteAll(p, t);
  }

 private:
  FileService& inner_;
};

TEST_F(Setup9x, PagingTableGoesToSystemIniOrTheApplyFails) {
  f.WriteFile("C:\\WINDOWS\\SYSTEM.INI", "[boot]\r\nshell=Explorer.exe\r\n[386Enh]\r\nPagingDrive=C:\r\n");
  f.WriteFile("C:\\WIN386.SWP", "old swap");
  SaveListSetting(f.GetInfra(), "PagingIn", {"D:\\pagefile.sys 64 128"});
  SaveListSetting(f.GetInfra(), "PagingOut", {"C:\\WIN386.SWP 0 0"});
  f.State().PagingFilePath = "C:\\WIN386.SWP";
  SetSetupDrive(f.State(), "D:");

  ReadOnlySystemIni refusing(*f.GetInfra().services.files);
  FileService* machineFiles = f.GetInfra().services.files;
  f.GetInfra().services.files = &refusing;
  EXPECT_FALSE(ApplyPagingTable(f.GetInfra(), f.Vm(), f.State(), "PagingOut", 64, 128, "D:\\pagefile.sys", true));
  EXPECT_TRUE(f.GetInfra().Errors.RegistryFault);
  f.GetInfra().services.files = machineFiles;

  f.NewRun();
  f.State().PagingFilePath = "C:\\WIN386.SWP";
  SetSetupDrive(f.State(), "D:");
  ASSERT_TRUE(ApplyPagingTable(f.GetInfra(), f.Vm(), f.State(), "PagingOut", 64, 128, "D:\\pagefile.sys", true));
  const PagingTable now = CurrentPagingTable(f.GetInfra(), f.Vm());
  const PagingEntry& d = now[static_cast<std::size_t>(PagingIndexOfLetter('D'))];
  EXPECT_EQ(d.Kind, kPagingCustom);
  EXPECT_EQ(d.Path, "D:\\pagefile.sys");
  EXPECT_EQ(d.MinMB, 64);
  EXPECT_EQ(d.MaxMB, 128);
  EXPECT_EQ(f.ReadFile("C:\\WINDOWS\\SYSTEM.INI").rfind("[boot]\r\nshell=Explorer.exe\r\n", 0), 0u);
}

// The setup points TMP at its own folder for the restarts; the undo gives
// the machine back the TMP it had, or none at all (not an empty one, nor
// the keys made to hold it).
TEST_F(Setup9x, UndoGivesBackTheTemporaryFolderSettingAsItWas) {
  const struct {
    const char* what;
    const char* before;  // nullptr: the machine has no TMP
  } cases[] = {{"no TMP", nullptr}, {"a TMP of its own", "C:\\WINDOWS\\TEMP"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VmMachineFixture m(platform::Edition::Win98SE);
    SetSetupDrive(m.State(), "C:");
    platform::Registry& reg = m.Registry();
    if (c.before != nullptr) {
      ASSERT_EQ(reg.CreateKey(platform::RegRoot::LocalMachine, kVmEnvironmentKey), platform::kRegOk);
      ASSERT_EQ(reg.SetValue(platform::RegRoot::LocalMachine, kVmEnvironmentKey, "TMP",
                             platform::RegValue::String(c.before)),
                platform::kRegOk);
    }
    const std::string before = m.RegistryDump();
    // What the first stage saves and sets.
    SaveSetting(m.GetInfra(), "TMP", c.before != nullptr ? c.before : "");
    ASSERT_TRUE(SetupAutoexec(m.GetInfra(), m.Vm(), m.State()));
    ASSERT_NE(m.RegistryDump(), before);
    RestoreTempSetting(m.GetInfra(), m.Vm());
    EXPECT_EQ(m.RegistryDump(), before);
  }
}

}  // namespace
}  // namespace zarnix::system::vm::test
