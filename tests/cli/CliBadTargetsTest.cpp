// Targets that cannot be worked: each is refused before any pass with a
// message that names the problem and exit status 2, and its file is left
// as it was, by analyze and defrag alike.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "tests/cli/CliRun.h"
#include "tests/fat/FatImageFixture.h"

using namespace zarnix;
using namespace zarnix::testing;
namespace fs = std::filesystem;

namespace {

// A 16 MB disk image with one MBR partition holding FAT16.
fs::path PartitionedDisk(const fs::path& dir) {
  // The image is 16 MB, with partition 1 starting at sector 2048 (1 MiB) with type 6. mkfs.fat
  // writes FAT16 at the same offset over 14000 blocks of 1 KiB, which fits inside the 15 MiB left.
  const fs::path disk = dir / "disk.img";
  int st = -1;
  RunCommand("truncate -s 16M " + ShellQuote(disk.string()) + " && printf 'label: dos\\nstart=2048, type=6\\n' | sfdisk -q " +
                 ShellQuote(disk.string()) + " && mkfs.fat -F 16 --offset 2048 " + ShellQuote(disk.string()) +
                 " 14000 >/dev/null",
             &st);
  // EXPECT, not ASSERT, so the test still runs and fails later on a broken disk image.
  EXPECT_EQ(st, 0) << "sfdisk or mkfs.fat failed";
  return disk;
}

struct BadTarget {
  const char* name;
  std::function<std::string(const fs::path& dir)> target;  // the TARGET argument
  std::string message;                                      // "%D" stands for the folder
  const char* file;  // the file that must stay unchanged, "" for none
};

// Each BadTarget row becomes one test instance.
class CliBadTargets : public ::testing::TestWithParam<BadTarget> {};

TEST_P(CliBadTargets, RefusedWithTheProblemNamedAndNothingWritten) {
  // PartitionedDisk needs sfdisk, so the whole table is skipped without it.
  if (std::system("command -v sfdisk >/dev/null 2>&1") != 0) GTEST_SKIP() << "sfdisk missing";
  const BadTarget& c = GetParam();
  TempDir dir;
  // Every file is built for every row, so any target can refer to disk.img, empty.img or
  // random.img.
  PartitionedDisk(dir.path());
  std::ofstream(dir.path() / "empty.img").close();
  {
    // The fixed seed gives the same 1 MiB of bytes (1 << 20) on every run.
    std::mt19937 random(7);
    std::ofstream junk(dir.path() / "random.img", std::ios::binary);
    for (int i = 0; i < 1 << 20; ++i) junk.put(static_cast<char>(random()));
  }
  const std::string target = c.target(dir.path());
  std::string message = c.message;
  // Replaces each "%D" with the temporary folder, since the path differs on each run.
  for (auto at = message.find("%D"); at != std::string::npos; at = message.find("%D")) {
    message.replace(at, 2, dir.path().string());
  }
  // An empty file name means no hash is taken or compared.
  const std::string before = *c.file ? Sha256Of(dir.path() / c.file) : std::string();
  // analyze and defrag must each refuse the target with the same text.
  for (const char* command : {"analyze", "defrag"}) {
    SCOPED_TRACE(command);
    const CliRun r = RunCli({command, target, "--no-map"});
    EXPECT_EQ(r.code, 2) << r.err;
    // The whole of stderr must match, including the "zarnix-cli: " prefix and the trailing
    // newline.
    EXPECT_EQ(r.err, "zarnix-cli: " + message + "\n");
    EXPECT_TRUE(r.out.empty()) << r.out;
    if (*c.file) {
      EXPECT_EQ(Sha256Of(dir.path() / c.file), before);
    }
  }
}

// The name field becomes the instance name, so a failure shows which target it was.
INSTANTIATE_TEST_SUITE_P(
    Table, CliBadTargets,
    ::testing::Values(
        BadTarget{"WholePartitionedDisk", [](const fs::path& d) { return (d / "disk.img").string(); },
                  "%D/disk.img is a partitioned disk; name a partition: %D/disk.img:1 (FAT16)", "disk.img"},
        BadTarget{"EmptyFile", [](const fs::path& d) { return (d / "empty.img").string(); },
                  "%D/empty.img is empty: it holds no volume", "empty.img"},
        BadTarget{"RandomBytes", [](const fs::path& d) { return (d / "random.img").string(); },
                  "%D/random.img holds no FAT or NTFS volume", "random.img"},
        BadTarget{"PartitionZero", [](const fs::path& d) { return (d / "disk.img").string() + ":0"; },
                  "%D/disk.img:0: partitions are numbered from 1 (name %D/disk.img alone for a volume image)",
                  "disk.img"},
        BadTarget{"PartitionNotANumber", [](const fs::path& d) { return (d / "disk.img").string() + ":x"; },
                  "%D/disk.img:x: no such file, and \"x\" is no partition number (name one as %D/disk.img:1)",
                  "disk.img"},
        BadTarget{"NoSuchPartition", [](const fs::path& d) { return (d / "disk.img").string() + ":99"; },
                  "%D/disk.img has no partition 99", "disk.img"},
        BadTarget{"MissingFile", [](const fs::path& d) { return (d / "none.img").string(); },
                  "%D/none.img: no such file", ""},
        BadTarget{"Folder", [](const fs::path& d) { return d.string(); }, "%D: a folder, not an image file", ""}),
    [](const ::testing::TestParamInfo<BadTarget>& i) { return std::string(i.param.name); });

}  // namespace
