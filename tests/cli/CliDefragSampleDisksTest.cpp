// zarnix-cli defrag on copies of the two forensics sample disks (a FAT32 and
// an NTFS partition, each at sector 2048 of an MBR disk), judged only by
// the independent tools: sleuthkit for contents (icat), fragmentation
// (istat) and allocation (fsstat), fsck.fat / ntfsfix for consistency.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/cli/CliRun.h"
#include "tests/cli/CliJson.h"
#include "tests/cli/SleuthkitVolumeChecks.h"
#include "tests/fat/FatImageFixture.h"

using namespace zarnix;
using namespace zarnix::testing;

namespace {

struct SampleCase {
  const char* name;
  const char* xz;
  bool ntfs;
};

CliRun Defrag(const DiskVolume& s) {
  return RunCli({"defrag", s.disk.string() + ":1", "--no-strategic", "--json", "--no-map"});
}

class CliDefragSampleDisk : public ::testing::TestWithParam<SampleCase> {};

TEST_P(CliDefragSampleDisk, MakesEveryMovableFileWholeKeepsContentsAndASecondRunMovesNothing) {
  const SampleCase& c = GetParam();
  const fs::path xz = fs::path("/usr/share/forensics-samples") / c.xz;
  if (!fs::exists(xz)) GTEST_SKIP() << xz << " is not installed";
  TempDir dir;
  DiskVolume s;
  s.disk = dir.path() / "disk.img";
  ASSERT_EQ(RunCommand("xz -dc " + ShellQuote(xz.string()) + " > " + ShellQuote(s.disk.string()) + "; echo $?"),
            "0\n");
  s.offset = FirstPartitionStart(s.disk);
  ASSERT_GT(s.offset, 0);

  const auto entries = AllocatedEntries(s);
  ASSERT_GT(entries.size(), 10u);
  const auto hashes = Hashes(s, entries);
  ASSERT_FALSE(FragmentedEntries(s, entries, c.ntfs).empty()) << "the sample starts with something fragmented";

  std::string report;
  ASSERT_EQ(CheckVolume(s, dir.path(), c.ntfs, report), 0) << "the sample as shipped:\n" << report;

  const CliRun first = Defrag(s);
  ASSERT_EQ(first.code, 0) << first.err << first.out;
  EXPECT_GT(JsonNumber(first.out, "movedFiles"), 0) << first.out;

  EXPECT_EQ(CheckVolume(s, dir.path(), c.ntfs, report), 0) << report;
  const auto after = AllocatedEntries(s);
  EXPECT_EQ(after.size(), entries.size());
  EXPECT_EQ(Hashes(s, after), hashes);
  EXPECT_EQ(FragmentedEntries(s, after, c.ntfs), std::vector<std::string>{});
  if (!c.ntfs) {
    // Nothing on this volume is unmovable: the data is one block from the
    // start of the data area, the free space one run after it.
    const auto ranges = FatAllocatedRanges(s);
    EXPECT_EQ(ranges.size(), 1u) << ::testing::PrintToString(ranges);
  }

  const CliRun second = Defrag(s);
  ASSERT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(JsonNumber(second.out, "movedFiles"), 0) << second.out;
  EXPECT_EQ(CheckVolume(s, dir.path(), c.ntfs, report), 0) << report;
}

INSTANTIATE_TEST_SUITE_P(Samples, CliDefragSampleDisk,
                         ::testing::Values(SampleCase{"Fat32", "fs.vfat.xz", false},
                                           SampleCase{"Ntfs", "fs.ntfs.xz", true}),
                         [](const ::testing::TestParamInfo<SampleCase>& i) { return std::string(i.param.name); });

}  // namespace
