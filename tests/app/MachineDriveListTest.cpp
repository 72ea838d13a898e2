// The window's drive list over a machine's drives: C: to Z:, the volumes
// the edition can read, captions of letter and label; stepping through the
// drives and a global defragment pass over the host folder drive.
#include <QListWidget>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "AppFakes.h"
#include "MachineWindow.h"
#include "app/MachineVolumes.h"
#include "app/Zarn.h"
#include "infra/Settings.h"
#include "tests/TestPaths.h"

namespace zarnix::app {
namespace {

namespace fs = std::filesystem;
using test::Shell;

TEST(DriveCaption, LetterColonBlankAndTheLabelWithTheRestLowerCased) {
  struct Case {
    char letter;
    std::string label;
    std::string caption;
  };
  const Case cases[] = {
      {'D', "DATAVOL", "D: Datavol"},
      {'E', "MyDisk", "E: Mydisk"},
      {'F', "X", "F: X"},
      {'G', "", "G:            "},  // 11 blanks for a volume without a label
      {'h', "A B", "H: A b"},
      {'D', std::string("AB\0CD", 5), "D: Ab"},  // the label ends at its first NUL
  };
  for (const Case& c : cases) EXPECT_EQ(DriveCaption(c.letter, c.label), c.caption) << c.label;
}

bool AddImageDrive(platform::Machine& machine, char letter, const fs::path& image) {
  return machine.Update(
      [&](platform::MachineConfig& c) -> Result<void> {
        platform::DriveBacking b;
        b.kind = platform::BackingKind::Image;
        b.hostPath = fs::absolute(image);
        b.written = b.hostPath.string();
        c.drives[letter] = b;
        return Ok();
      }).ok();
}

class MachineDriveListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Shell("command -v mkfs.fat && command -v mkntfs") != 0) GTEST_SKIP() << "mkfs.fat or mkntfs missing";
    // One folder per test: ctest runs the tests of this file side by side.
    dir = fs::path(ZARNIX_BINARY_DIR) / "test-app-drive-list" /
          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir);
    fs::create_directories(dir);
    ASSERT_EQ(Shell("mkfs.fat -C -F 16 -s 1 -n DATAVOL " + (dir / "d.img").string() + " 8192"), 0);
    ASSERT_EQ(Shell("truncate -s 16M " + (dir / "e.img").string() + " && mkntfs -F -f -q -L NTDATA " +
                    (dir / "e.img").string()),
              0);
    ASSERT_EQ(Shell("head -c 1048576 /dev/zero > " + (dir / "f.img").string()), 0);  // no volume at all
  }

  std::optional<platform::Machine> MakeMachine(platform::Edition edition) {
    std::string error;
    auto machine = test::MachineWithImageDrive(dir / "machine", 'D', dir / "d.img", edition, error);
    EXPECT_TRUE(machine.has_value()) << error;
    if (!machine) return machine;
    EXPECT_TRUE(AddImageDrive(*machine, 'E', dir / "e.img"));
    EXPECT_TRUE(AddImageDrive(*machine, 'F', dir / "f.img"));
    return machine;
  }

  static std::vector<std::string> ListedCaptions(Zarn& w) {
    std::vector<std::string> out;
    auto* list = w.findChild<QListWidget*>("List1");
    for (int i = 0; i < list->count(); ++i) out.push_back(list->item(i)->text().toStdString());
    return out;
  }

  fs::path dir;
};

TEST_F(MachineDriveListTest, ListsTheVolumesTheEditionCanRead) {
  const std::string blanks(11, ' ');
  struct Case {
    platform::Edition edition;
    std::vector<std::string> captions;
  };
  // C: is the machine's host folder; F: holds no volume; NTFS only on the NT family.
  const Case cases[] = {
      {platform::Edition::WinXP, {"C: " + blanks, "D: Datavol", "E: Ntdata"}},
      {platform::Edition::Win98SE, {"C: " + blanks, "D: Datavol"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::EditionName(c.edition));
    fs::remove_all(dir / "machine");
    auto machine = MakeMachine(c.edition);
    ASSERT_TRUE(machine);
    test::MachineWindow mw(*machine);
    ASSERT_TRUE(mw.Load());
    EXPECT_EQ(ListedCaptions(*mw.window), c.captions);
    // The note about NTFS drives belongs to the editions that have them.
    test::MachineWindow again(*machine);
    SaveSetting(again.infra, "FU", true);
    ASSERT_TRUE(again.Load());
    const bool noted = std::any_of(again.messages.shown.begin(), again.messages.shown.end(),
                                   [](const std::string& m) { return m.find("NTFS") != std::string::npos; });
    EXPECT_EQ(noted, platform::IsNtEdition(c.edition));
  }
}

TEST_F(MachineDriveListTest, SteppingAndGlobalDefragPassTheHostFolder) {
  auto machine = MakeMachine(platform::Edition::WinXP);
  ASSERT_TRUE(machine);
  test::MachineWindow mw(*machine);
  ASSERT_TRUE(mw.Load());
  Zarn& w = *mw.window;
  w.SelectAndMap(DriveIndexOf('E'));
  w.NextDrive();
  EXPECT_EQ(w.State().CurrentDrive, DriveIndexOf('D'));  // past Z: and over C:
  w.PreviousDrive();
  EXPECT_EQ(w.State().CurrentDrive, DriveIndexOf('E'));  // back over C:
  w.PreviousDrive();
  EXPECT_EQ(w.State().CurrentDrive, DriveIndexOf('D'));

  // A defragment asked for on the host folder logs no summary for it.
  w.SelectAndMap(DriveIndexOf('C'));
  mw.logStore.text.clear();
  w.RunDefragment();
  EXPECT_EQ(mw.logStore.text.find("Defrag C:"), std::string::npos) << mw.logStore.text;

  mw.logStore.text.clear();
  w.RunGlobalDefrag();
  mw.volumes.End();
  EXPECT_EQ(mw.logStore.text.find("Defrag C:"), std::string::npos) << mw.logStore.text;
  EXPECT_NE(mw.logStore.text.find("Defrag D:"), std::string::npos) << mw.logStore.text;
  EXPECT_NE(mw.logStore.text.find("Defrag E:"), std::string::npos) << mw.logStore.text;
}

}  // namespace
}  // namespace zarnix::app
