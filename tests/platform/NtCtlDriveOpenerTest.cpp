// Opening the NT control operations by drive letter through the machine's
// drive table.
#include <gtest/gtest.h>

#include "platform/machine/DriveTable.h"
#include "platform/machine/Machine.h"
#include "platform/machine/VolumeAccess.h"
#include "platform/ntctl/DriveTableNtVolumeOpener.h"
#include "tests/platform/NtCtlImageBuilder.h"
#include "tests/support/ResultAssert.h"

namespace zarnix::platform::ntctl {
namespace {

TEST(NtCtlDriveOpenerTest, DriveLettersOpenTheirVolumes) {
  const auto tmp = zarnix::testing::MakeTempDir("ntdrive");
  auto machine = Machine::Create(tmp / "m", Edition::WinXP, 256);
  ASSERT_TRUE(machine.ok()) << machine.error().message;
  std::vector<zarnix::testing::NtfsFixtureFile> files;
  ASSERT_TRUE(zarnix::testing::BuildStandardNtfsImage(tmp / "m" / "e.img", files));
  ASSERT_TRUE(Succeeded(machine->Update(
      [](MachineConfig& c) -> Result<void> {
        DriveBacking e;
        e.kind = BackingKind::Image;
        e.written = "e.img";
        c.drives['E'] = e;
        return Ok();
      })));
  VolumeAccess access;
  DriveTable drives(*machine, access);
  DriveTableNtVolumeOpener opener(drives);
  auto opened = opener.OpenVolume("E:", true);
  ASSERT_TRUE(opened.Volume) << opened.Message;
  auto& volume = opened.Volume;
  EXPECT_EQ(volume->FileSystemName(), "NTFS");
  std::unique_ptr<NtFile> f;
  EXPECT_EQ(volume->OpenFile("\\Docs\\streams.txt", kAccessReadAttributes, f), kOk);
  volume.reset();
  const NtVolumeOpenResult folder = opener.OpenVolume("C:", false);  // a host folder, not a volume
  EXPECT_EQ(folder.Volume, nullptr);
  EXPECT_NE(folder.Status, kOk);
  EXPECT_FALSE(folder.Message.empty());
  EXPECT_EQ(opener.OpenVolume("Q:", false).Volume, nullptr);
  std::filesystem::remove_all(tmp);
}

}  // namespace
}  // namespace zarnix::platform::ntctl
