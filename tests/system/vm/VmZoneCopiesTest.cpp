// Windows 9x start-up copies of files Windows holds in the zone: what the
// setup writes after the stage-1 pass, what the machine's next start does
// with it (batch, check, WININIT.INI), and the undo before that start.
#include <gtest/gtest.h>

#include <sstream>

#include "platform/boot/BootDrives.h"
#include "platform/boot/DelayedRenames.h"
#include "platform/boot/StartupBatch.h"
#include "platform/boot/ZoneCopiesAtStartup.h"
#include "platform/files/DriveFiles.h"
#include "system/vm/VmStartupBatch.h"
#include "system/vm/VmZoneCopies.h"
#include "tests/system/vm/VmTestMachine.h"

namespace zarnix::system::vm::test {
namespace {

namespace files = platform::files;

const std::string kZoneUserBatch = "@ECHO OFF\r\nPATH C:\\WINDOWS\r\n";
const std::string kDriver = std::string(5000, 'v') + "end of driver";
constexpr std::uint32_t kHeldAttributes = files::kAttrReadOnly | files::kAttrHidden | files::kAttrSystem;

class ZoneCopies : public ::testing::Test {
 protected:
  ZoneCopies() : f(platform::Edition::Win98SE) {
    SetSetupDrive(f.State(), "D:");
    f.WriteFile("C:\\AUTOEXEC.BAT", kZoneUserBatch);
    f.WriteFile("D:\\DRIVERS\\HELD.VXD", kDriver);
    EXPECT_EQ(Files().SetAttributes("D:\\DRIVERS\\HELD.VXD", kHeldAttributes), 0);
    f.State().ZoneCopies = {"D:\\DRIVERS\\HELD.VXD"};
  }
  FileService& Files() { return *f.GetInfra().services.files; }
  std::uint32_t AttributesOf(const std::string& path) {
    const auto found = Files().Find(path);
    return found.size() == 1 ? found[0].Attributes & kHeldAttributes : 0xFFFFFFFFu;
  }
  // What the machine's start-up does, in its order.
  std::string Boot() {
    platform::BootDrives drives(f.GetMachine());
    std::ostringstream out;
    platform::RunStartupBatch(f.Registry(), drives, out);
    platform::CheckZoneCopiesAtStartup(platform::Edition::Win98SE, f.Registry(), drives, out);
    platform::ApplyWininit(platform::Edition::Win98SE, drives, out);
    return out.str();
  }
  VmMachineFixture f;
};

TEST_F(ZoneCopies, PreparedCopiesAreSwappedInByTheNextStartWithTheirAttributes) {
  ASSERT_TRUE(PrepareZoneCopies(f.GetInfra(), f.Vm(), f.State()));
  EXPECT_TRUE(f.State().ZoneCopiesPending);
  const std::string copy = "D:\\ZARN_REN.TMP\\~ZA0001.TMP";
  EXPECT_EQ(f.ReadFile("C:\\AUTOEXEC.ADD"),
            ":Zarnix\r\ncopy D:\\DRIVERS\\HELD.VXD," + copy + "\r\nATTRIB +R +H +S " + copy + "\r\n");
  EXPECT_EQ(f.ReadFile("C:\\WINDOWS\\WININIT.INI"), "[rename]\r\nD:\\ZARN.TMP=D:\\DRIVERS\\HELD.VXD\r\n"
                                                    "D:\\DRIVERS\\HELD.VXD=" + copy + "\r\n" +
                                                    copy + "=D:\\ZARN.TMP\r\n");
  // Cleared so that COPY sees the file.
  EXPECT_EQ(AttributesOf("D:\\DRIVERS\\HELD.VXD"), 0u);
  EXPECT_TRUE(f.Exists(copy));

  ASSERT_TRUE(SetupAutoexec(f.GetInfra(), f.Vm(), f.State()));
  const std::string log = Boot();
  EXPECT_NE(log.find("Start-up copy of D:\\DRIVERS\\HELD.VXD: whole"), std::string::npos) << log;
  // The path names the copy now, with the attributes the original had; the
  // original waits in the copy folder for the next pass to move it.
  EXPECT_EQ(f.ReadFile("D:\\DRIVERS\\HELD.VXD"), kDriver);
  EXPECT_EQ(AttributesOf("D:\\DRIVERS\\HELD.VXD"), kHeldAttributes);
  EXPECT_EQ(f.ReadFile(copy), kDriver);
  EXPECT_FALSE(f.Exists("D:\\ZARN.TMP"));
  EXPECT_EQ(f.ReadFile("C:\\AUTOEXEC.BAT"), kZoneUserBatch);
}

TEST_F(ZoneCopies, ACopyTheStartUpDidNotFinishLeavesTheOriginalInPlace) {
  ASSERT_TRUE(PrepareZoneCopies(f.GetInfra(), f.Vm(), f.State()));
  ASSERT_TRUE(SetupAutoexec(f.GetInfra(), f.Vm(), f.State()));
  // The batch's COPY never happened (a full drive, say): the copy is still
  // the empty file the setup made.
  std::string batch = f.ReadFile("C:\\AUTOEXEC.BAT");
  const std::size_t line = batch.find("copy D:\\DRIVERS");
  ASSERT_NE(line, std::string::npos);
  batch.erase(line, batch.find('\n', line) + 1 - line);
  f.WriteFile("C:\\AUTOEXEC.BAT", batch);

  const std::string log = Boot();
  EXPECT_NE(log.find("not whole"), std::string::npos) << log;
  EXPECT_EQ(f.ReadFile("D:\\DRIVERS\\HELD.VXD"), kDriver);
  EXPECT_EQ(AttributesOf("D:\\DRIVERS\\HELD.VXD"), kHeldAttributes);
  EXPECT_FALSE(f.Exists("D:\\ZARN.TMP"));
  // The rest of WININIT.INI was carried out: the user's batch is back.
  EXPECT_EQ(f.ReadFile("C:\\AUTOEXEC.BAT"), kZoneUserBatch);
  EXPECT_FALSE(f.Exists("C:\\WINDOWS\\WININIT.INI"));
}

TEST_F(ZoneCopies, UndoBeforeTheStartUpGivesTheAttributesBackAndLeavesNoCopyBehind) {
  ASSERT_TRUE(PrepareZoneCopies(f.GetInfra(), f.Vm(), f.State()));
  // Both places the batch can be in when the setup is abandoned.
  for (const bool batchInstalled : {false, true}) {
    SCOPED_TRACE(batchInstalled ? "after SetupAutoexec" : "AUTOEXEC.ADD only");
    if (batchInstalled) {
      ASSERT_TRUE(PrepareZoneCopies(f.GetInfra(), f.Vm(), f.State()));
      ASSERT_TRUE(SetupAutoexec(f.GetInfra(), f.Vm(), f.State()));
    }
    UndoVmSetup(f.Context(), true);
    EXPECT_EQ(AttributesOf("D:\\DRIVERS\\HELD.VXD"), kHeldAttributes);
    EXPECT_EQ(f.ReadFile("D:\\DRIVERS\\HELD.VXD"), kDriver);
    EXPECT_FALSE(f.Exists("D:\\ZARN_REN.TMP"));
    EXPECT_FALSE(f.Exists("C:\\AUTOEXEC.ADD"));
    EXPECT_FALSE(f.Exists("C:\\WINDOWS\\WININIT.INI"));
    EXPECT_EQ(f.ReadFile("C:\\AUTOEXEC.BAT"), kZoneUserBatch);
  }
}

}  // namespace
}  // namespace zarnix::system::vm::test
