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

std::string DefragWalled(const fs::path& image) {
  const CliRun r = RunCli({"defrag", image.string(), "--edition", "XP", "--json", "--no-map"});
  EXPECT_EQ(r.code, 0) << r.err;
  return r.out;
}

struct FreeRun {
  std::int64_t start = 0;
  std::int64_t length = 0;
};

// Free runs of $Bitmap.
std::vector<FreeRun> FreeRuns(const fs::path& image) {
  const std::string bits = RunCommand("ntfscat " + ShellQuote(image.string()) + " '$Bitmap'");
  std::vector<FreeRun> runs;
  FreeRun run;
  for (std::size_t c = 0; c < bits.size() * 8; ++c) {
    const bool used = ((static_cast<unsigned char>(bits[c / 8]) >> (c % 8)) & 1) != 0;
    if (!used) {
      if (run.length == 0) run.start = static_cast<std::int64_t>(c);
      ++run.length;
    } else if (run.length > 0) {
      runs.push_back(run);
      run = {};
    }
  }
  if (run.length > 0) runs.push_back(run);
  return runs;
}

std::int64_t NtfsinfoField(const std::string& info, const std::string& label) {
  const std::size_t at = info.find(label + ": ");
  return at == std::string::npos ? -1 : std::stoll(info.substr(at + label.size() + 2));
}

// The MFT zone as the volume reports it, [start, end): behind the MFT's
// last cluster (istat), an eighth of the volume long (ntfsinfo's zone, which
// starts at the MFT's first cluster).
std::pair<std::int64_t, std::int64_t> MftZone(const DiskVolume& v) {
  const auto lists = AllocationLists(v, 0, true);
  if (lists.empty() || lists[0].empty()) return {-1, -1};
  const std::string info = RunCommand("ntfsinfo -m " + ShellQuote(v.disk.string()) + " 2>/dev/null");
  const std::int64_t length =
      NtfsinfoField(info, "MFT Zone End") - NtfsinfoField(info, "LCN of Data Attribute for FILE_MFT");
  const std::int64_t start = lists[0].back() + 1;
  return {start, start + length};
}

// Free runs that lie outside the MFT zone.
std::size_t FreeRunsOutsideZone(const DiskVolume& v) {
  const auto [zoneStart, zoneEnd] = MftZone(v);
  std::size_t count = 0;
  for (const FreeRun& r : FreeRuns(v.disk)) count += r.start + r.length <= zoneStart || r.start >= zoneEnd;
  return count;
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
  ASSERT_GT(FreeRunsOutsideZone(v), 100u) << "the free space starts out in pieces";

  const std::string first = DefragWalled(v.disk);
  EXPECT_EQ(JsonNumber(first, "fragmentedAfter"), 0) << first;
  EXPECT_EQ(JsonNumber(first, "fragmentedFixed"), 0) << "nothing given up: " << first;

  std::string report;
  EXPECT_EQ(CheckVolume(v, dir.path(), true, report), 0) << report;
  const auto after = AllocatedEntries(v);
  EXPECT_EQ(Hashes(v, after), hashes);
  EXPECT_EQ(FragmentedEntries(v, after, true), std::vector<std::string>{});
  // Packed: a few runs remain outside the MFT zone (the metafiles in the
  // middle of the volume, the files strategic placement leaves near the
  // end). The zone follows the MFT's last piece, and the MFT itself (its
  // first run outside the zone) stays in pieces: gathering it is the MFT
  // tuneup's work, not a defragment's.
  const auto [zoneStart, zoneEnd] = MftZone(v);
  ASSERT_GT(zoneEnd, zoneStart);
  EXPECT_LT(FreeRunsOutsideZone(v), 12u);

  const std::string second = DefragWalled(v.disk);
  EXPECT_EQ(JsonNumber(second, "movedFiles"), 0) << second;
}

}  // namespace
