#include <gtest/gtest.h>

#include <sstream>

#include "MachineToolFixture.h"

namespace zarnix::platform {
namespace {

using namespace zarnix::platform::testing;

class MachineToolTest : public MachineToolFixture {};

TEST_F(MachineToolTest, SampleDisksBecomeDrivesWithTheirFileSystems) {
  const fs::path vfat = SampleDisk("fs.vfat");
  const fs::path ntfs = SampleDisk("fs.ntfs");
  if (vfat.empty() || ntfs.empty()) GTEST_SKIP() << "forensic samples not installed";
  ASSERT_EQ(Tool({"init"}).code, 0);
  MachineToolResult d = Tool({"add-drive", "D:", vfat.string() + ":1"});
  ASSERT_EQ(d.code, 0) << d.err;
  MachineToolResult e = Tool({"add-drive", "e", ntfs.string() + ":1"});
  ASSERT_EQ(e.code, 0) << e.err;
  MachineToolResult show = Tool({"show"});
  ASSERT_EQ(show.code, 0) << show.err;
  // Both samples carry no label ("NO NAME" in the FAT boot sector).
  EXPECT_NE(show.out.find("\nD: " + vfat.string() + ":1 FAT32\n"), std::string::npos) << show.out;
  EXPECT_NE(show.out.find("\nE: " + ntfs.string() + ":1 NTFS\n"), std::string::npos) << show.out;
  EXPECT_NE(show.out.find("\nC: drives/C host folder\n"), std::string::npos) << show.out;
  EXPECT_NE(show.out.find("Windows XP (5.1.2600 Service Pack 2), 512 MB"), std::string::npos) << show.out;

  // Without a partition number the tool names the partitions to choose from.
  MachineToolResult whole = Tool({"add-drive", "F", vfat.string()});
  EXPECT_EQ(whole.code, 1);
  EXPECT_NE(whole.err.find("partitioned disk; name a partition: " + vfat.string() + ":1 (FAT32)"),
            std::string::npos)
      << whole.err;
}

TEST_F(MachineToolTest, ImageInsideTheMachineIsKeptRelativeAndShowsItsLabel) {
  ASSERT_EQ(Tool({"init", "--edition", "98se", "--memory", "64"}).code, 0);
  const fs::path image = tmp_ / "m" / "images" / "data.img";
  fs::create_directories(image.parent_path());
  ASSERT_TRUE(MakeFatImage(image, 2048, 12, "DATA"));
  MachineToolResult add = Tool({"--machine", (tmp_ / "m").string(), "add-drive", "G", image.string()});
  ASSERT_EQ(add.code, 0) << add.err;
  EXPECT_EQ(add.out, "G: images/data.img FAT12 \"DATA\"\n");
  MachineToolResult show = Tool({"show"});
  EXPECT_NE(show.out.find("Windows 98SE (4.10.2222 A), 64 MB"), std::string::npos) << show.out;
  EXPECT_NE(show.out.find("\nG: images/data.img FAT12 \"DATA\"\n"), std::string::npos) << show.out;
  // A host folder can be a drive as well.
  fs::create_directories(tmp_ / "share");
  MachineToolResult folder = Tool({"add-drive", "H:", (tmp_ / "share").string()});
  EXPECT_EQ(folder.code, 0) << folder.err;
  EXPECT_EQ(Tool({"remove-drive", "g"}).code, 0);
  show = Tool({"show"});
  EXPECT_EQ(show.out.find("G:"), std::string::npos) << show.out;
  EXPECT_TRUE(fs::exists(image)) << "removing a drive keeps its image";
}

TEST_F(MachineToolTest, BadRequestsFailClearlyAndChangeNothing) {
  ASSERT_EQ(Tool({"init"}).code, 0);
  const fs::path good = tmp_ / "good.img";
  ASSERT_TRUE(MakeFatImage(good, 1024, 12, ""));
  ASSERT_EQ(Tool({"add-drive", "D", good.string()}).code, 0);
  const fs::path blank = tmp_ / "blank.img";
  MakeSparseFile(blank, 1 << 20);
  const fs::path looped = tmp_ / "looped.img";
  ASSERT_TRUE(MakeFatImage(looped, 1024, 12, ""));
  fs::create_directories(context_.hostPaths.sysBlock / "loop0" / "loop");
  std::ofstream(context_.hostPaths.sysBlock / "loop0" / "loop" / "backing_file") << looped.string() << "\n";
  const std::string iniBefore = [&] {
    std::ifstream in(tmp_ / "m" / "machine.ini");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }();

  struct Case {
    std::vector<std::string> args;
    int code;
    const char* message;
  };
  const Case cases[] = {
      {{"add-drive", "E", (tmp_ / "nothere.img").string()}, 1, "No such file or folder"},
      {{"add-drive", "D", good.string()}, 1, "Drive D: is already in use"},
      {{"add-drive", "E", blank.string()}, 1, "holds no FAT or NTFS volume"},
      {{"add-drive", "E", looped.string()}, 1, "attached to loop device loop0"},
      {{"add-drive", "B:", good.string()}, 2, "Bad drive letter"},
      {{"add-drive", "EE", good.string()}, 2, "Bad drive letter"},
      {{"add-drive", "E", good.string() + ":1"}, 1, "no partition table"},
      {{"add-drive", "E"}, 2, "zarnix-machine: PATH is required"},
      {{"remove-drive", "Q"}, 1, "Drive Q: is not in use"},
      {{"remove-drive", "C"}, 1, "cannot be removed"},
      {{"init"}, 1, "already exists"},
      {{"init", "--edition", "Vista"}, 2, "Unknown edition"},
      {{"init", "--memory", "0"}, 2, "--memory"},
      {{"init", "--default"}, 1, "default drives not available"},
      {{"show", "--edition", "XP"}, 2, "zarnix-machine: The following arguments were not expected: --edition XP"},
      {{"frobnicate"}, 2, "zarnix-machine: unknown command \"frobnicate\""},
      {{"show", "--bogus"}, 2, "zarnix-machine: The following argument was not expected: --bogus"},
      {{}, 2, "zarnix-machine: A subcommand is required"},
      // A name the tab-separated session file cannot hold.
      {{"lan", "add", "", "ann"}, 2, "zarnix-machine: the computer name is empty\n"},
      {{"lan", "add", "\\\\", "ann"}, 2, "zarnix-machine: the computer name is empty\n"},
      {{"lan", "add", "PC1", ""}, 2, "zarnix-machine: the user name is empty\n"},
      {{"lan", "add", "PC\t1", "ann"}, 2, "zarnix-machine: the computer name holds a tab or line break\n"},
      {{"lan", "add", "PC1", "ann\nbob"}, 2, "zarnix-machine: the user name holds a tab or line break\n"},
      {{"lan", "remove", "PC1", ""}, 2, "zarnix-machine: the user name is empty\n"},
      {{"lan", "remove", "PC1", "a\tb"}, 2, "zarnix-machine: the user name holds a tab or line break\n"},
  };
  for (const auto& c : cases) {
    MachineToolResult r = Tool(c.args);
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_EQ(r.code, c.code) << joined << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << joined << ": " << r.err;
  }
  std::ifstream in(tmp_ / "m" / "machine.ini");
  std::stringstream after;
  after << in.rdbuf();
  EXPECT_EQ(after.str(), iniBefore);
  EXPECT_FALSE(fs::exists(tmp_ / "m" / "state" / "lansessions.txt"));

  context_.location = {};
  EXPECT_EQ(Tool({"show"}).code, 2);
  EXPECT_EQ(Tool({"--machine", (tmp_ / "none").string(), "show"}).code, 1);
}

TEST_F(MachineToolTest, DefaultHookRunsOnAFreshMachine) {
  bool called = false;
  context_.createDefaultDrives = [&](Machine& m, std::ostream& out) -> Result<void> {
    called = m.Drive('C') != nullptr;
    out << "default drives made\n";
    return Ok();
  };
  MachineToolResult r = Tool({"init", "--default"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(called);
  EXPECT_NE(r.out.find("default drives made"), std::string::npos);
}

}  // namespace
}  // namespace zarnix::platform
