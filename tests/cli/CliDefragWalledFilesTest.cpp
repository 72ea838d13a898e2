// The default machine's NTFS drive holds large fragmented files whose own
// pieces wall the free space in: no free run holds them, and packing alone
// never opens one. A defragment must still make every file whole and pack
// the volume, keeping every file's content; judged by sleuthkit, ntfsfix
// and $Bitmap only.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/cli/CliRun.h"
#include "platform/defaultmachine/DefaultMachine.h"
#include "tests/cli/CliJson.h"
#include "tests/cli/SleuthkitVolumeChecks.h"

using namespace zarnix;
using namespace zarnix::testing;

namespace {

std::string Defrag(const fs::path& image) {
  const CliRun r = RunCli({"defrag", image.string(), "--edition", "XP", "--json", "--no-map"});
  EXPECT_EQ(r.code, 0) << r.err;
  return r.out;
}

// Free runs of $Bitmap outside the MFT zone's first clusters, as lengths.
std::vector<std::int64_t> FreeRuns(const fs::path& image) {
  const std::string bits = RunCommand("ntfscat " + ShellQuote(image.string()) + " '$Bitmap'");
  std::vector<std::int64_t> runs;
  std::int64_t run = 0;
  for (std::size_t c = 0; c < bits.size() * 8; ++c) {
    const bool used = ((static_cast<unsigned char>(bits[c / 8]) >> (c % 8)) & 1) != 0;
    if (!used) {
      ++run;
    } else if (run > 0) {
      runs.push_back(run);
      run = 0;
    }
  }
  if (run > 0) runs.push_back(run);
  return runs;
}

TEST(CliDefragWalledFiles, FilesNoFreeRunHoldsAreAssembledAndTheVolumePacked) {
  TempDir dir;
  platform::DefaultDriveOptions options;
  options.withFloppy = options.withFat32 = false;
  auto made = platform::CreateDefaultDrives(dir.path(), options);
  ASSERT_TRUE(made.ok()) << made.error().message;
  const std::vector<platform::DefaultDrive>& drives = *made;
  ASSERT_EQ(drives.size(), 1u);
  DiskVolume v;
  v.disk = drives[0].image;
  v.offset = 0;

  const auto entries = AllocatedEntries(v);
  const auto hashes = Hashes(v, entries);
  ASSERT_GT(FragmentedEntries(v, entries, true).size(), 10u);
  ASSERT_GT(FreeRuns(v.disk).size(), 100u) << "the free space starts out in pieces";

  const std::string first = Defrag(v.disk);
  EXPECT_EQ(JsonNumber(first, "fragmentedAfter"), 0) << first;
  EXPECT_EQ(JsonNumber(first, "fragmentedFixed"), 0) << "nothing given up: " << first;

  std::string report;
  EXPECT_EQ(CheckVolume(v, dir.path(), true, report), 0) << report;
  const auto after = AllocatedEntries(v);
  EXPECT_EQ(Hashes(v, after), hashes);
  EXPECT_EQ(FragmentedEntries(v, after, true), std::vector<std::string>{});
  // Packed: a few runs remain (the MFT zone, the metafiles in the middle
  // of the volume, the files strategic placement leaves near the end).
  EXPECT_LT(FreeRuns(v.disk).size(), 12u);

  const std::string second = Defrag(v.disk);
  EXPECT_EQ(JsonNumber(second, "movedFiles"), 0) << second;
}

}  // namespace
