// The analysis of images built by mkfs.fat and mtools agrees with the
// independent checkers, and leaves the image's bytes unchanged.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "engine/VolumePass.h"
#include "fat/FolderWalkNames.h"
#include "tests/fat/FatAnalysisHarness.h"
#include "tests/fat/FatImageFixture.h"

using namespace zarnix;
using namespace zarnix::testing;

namespace {

// Paths the analysis found, in fls form ("DIR/name"), folder flag.
std::map<std::string, bool> EnginePaths(const engine::EngineState& s) {
  std::map<std::string, bool> out;
  for (std::int32_t i = 1; i <= s.FileTableCount; ++i) {
    std::string p = engine::FilePathOf(s, i);
    // Removes the drive name and the separator after it; with DriveName "C:", "C:\DIR\a.txt"
    // becomes "DIR\a.txt".
    p = p.substr(s.DriveName.size() + 1);
    for (char& c : p) if (c == '\\') c = '/';
    out[p] = (s.FileTable[i].Flags & engine::Folder) != 0;
  }
  return out;
}

std::string Lower(std::string s) {
  // The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values,
  // which is undefined.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The checker cuts names to this many bytes.
constexpr std::size_t kFlsNameLimit = 247;

// Cuts each '/'-separated part to kFlsNameLimit bytes. The loop runs one step past the end so the
// last part is flushed, and no '/' is added after it. For example, a 255-character name becomes
// its first 247 characters.
std::string CutComponents(const std::string& path) {
  std::string out, part;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      out += part.substr(0, kFlsNameLimit);
      if (i < path.size()) out += '/';
      part.clear();
    } else {
      part += path[i];
    }
  }
  return out;
}

// Short-only names: fls shows them in the case their flags ask for, the
// Windows 98 view in upper case. Compare those without regard to case.
std::map<std::string, bool> Lowered(const std::map<std::string, bool>& m) {
  std::map<std::string, bool> out;
  // Keys that differ only in case, or only after the 247th byte of a part, collapse into one key,
  // and the later entry's folder flag wins.
  for (auto& [k, v] : m) out[Lower(CutComponents(k))] = v;
  return out;
}

struct ImageCase {
  const char* name;
  FatImageSpec spec;
  bool populate;
  // Lets gtest print a failing case by its name.
  friend void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.name; }
};

void Populate(const FatImage& img, int clusterBytes) {
  img.MakeDir("/Documents and Settings");
  img.MakeDir("/Documents and Settings/Some User With A Long Name");
  img.AddFile("/Documents and Settings/Some User With A Long Name/notes for the meeting.txt", std::string(700, 'n'));
  // 251 L's plus ".txt" gives 255 characters, the longest name FAT long entries hold.
  const std::string longName(255 - 4, 'L');
  img.AddFile("/" + longName + ".txt", "long");
  img.AddFile("/README.TXT", "short name only");
  img.AddFile("/empty.txt", "");
  for (int d = 0; d < 12; ++d) {
    const std::string dir = "/DIR" + std::to_string(d);
    img.MakeDir(dir);
    img.MakeDir(dir + "/sub folder " + std::to_string(d));
    // The file spans 1, 2 or 3 clusters by d % 3; with 512-byte clusters that is 512, 1024 or 1536
    // bytes.
    img.AddFile(dir + "/sub folder " + std::to_string(d) + "/file " + std::to_string(d) + ".bin",
                std::string(static_cast<std::size_t>(clusterBytes * (d % 3 + 1)), 'q'));
  }
  img.MakeDir("/FRAG");
  img.MakeFragmentedFiles("/FRAG", 8, static_cast<std::size_t>(clusterBytes));
}

class FatAnalyzeAgrees : public ::testing::TestWithParam<ImageCase> {};

TEST_P(FatAnalyzeAgrees, CountsNamesAndRunsMatchTheCheckers) {
  const ImageCase& c = GetParam();
  TempDir dir;
  FatImage img = FatImage::Create(dir.path() / "v.img", c.spec);
  const int clusterBytes = c.spec.sectorSize * c.spec.sectorsPerCluster;
  if (c.populate) Populate(img, clusterBytes);
  const FatFacts facts = img.Facts();
  // The fixture is checked first so that a later mismatch points at the analysis, not at the
  // image.
  ASSERT_EQ(facts.exitStatus, 0) << "fsck.fat finds the fixture damaged";
  if (c.spec.clusters > 0) {
    // Confirms mkfs.fat hit the exact cluster count, which decides the FAT type at the 4085 and
    // 65525 boundaries.
    ASSERT_EQ(facts.dataClusters, c.spec.clusters) << "fixture geometry";
  }

  // Hashing before and after the analysis shows the pass wrote nothing to the image.
  const std::string before = Sha256Of(img.path());
  auto a = AnalyzeImage(img.path());
  const engine::EngineState& s = a->state;
  EXPECT_EQ(Sha256Of(img.path()), before) << "analysis changed the image";
  ASSERT_FALSE(s.Errors.ErrorOccurred) << s.Errors.ErrorText << " [" << s.Errors.ErrorSource << "]";

  EXPECT_EQ(s.FatBits, facts.fatBits);
  EXPECT_EQ(s.ClusterCount, facts.dataClusters);
  EXPECT_EQ(s.UsedClusters, facts.usedClusters);
  // Checks the free count against the same total: 2000 clusters with 300 used must leave 1700
  // free.
  EXPECT_EQ(s.ClusterCount - s.FreeClusters, facts.usedClusters);

  const auto fls = img.FlsPaths();
  const auto mine = EnginePaths(s);
  {
    const auto ours = Lowered(mine), theirs = Lowered(fls);
    // Compares in both directions: every path the analysis found must be in fls with the same
    // folder flag, and every fls path must be in the analysis.
    for (auto& [k, v] : ours) EXPECT_TRUE(theirs.count(k) && theirs.at(k) == v) << "only the analysis has " << k;
    // Empty files get no FileTable entry.
    for (auto& [k, v] : theirs) EXPECT_TRUE(ours.count(k) || k == "empty.txt") << "only fls has " << k;
  }
  if (c.populate) {
    // Checks the uncut map, so the full 255-character name must survive the folder walk.
    EXPECT_TRUE(mine.count(std::string(251, 'L') + ".txt")) << "255-character name";
  }
  std::int32_t flsFolders = 0, flsFiles = 0;
  for (auto& [p, isDir] : fls) (isDir ? flsFolders : flsFiles) += 1;
  // On FAT32 the engine counts one folder more than fls lists.
  EXPECT_EQ(s.FolderCount, flsFolders + (s.IsFat32 ? 1 : 0));
  // Empty files have no FileTable entry but count as files.
  EXPECT_EQ(s.FileCount, flsFiles);

  // Fragmentation per file as istat sees its sectors.
  const auto inodes = img.FlsInodes();
  std::int32_t fragmentedFiles = 0;
  for (std::int32_t i = 1; i <= s.FileTableCount; ++i) {
    // The 3 characters removed are "C:\", from the drive name the harness sets.
    std::string p = engine::FilePathOf(s, i).substr(3);
    for (char& ch : p) if (ch == '\\') ch = '/';
    auto it = inodes.find(p);
    if (it == inodes.end()) {
      // If there is no exact match, the lookup falls back to a case-blind comparison of cut names;
      // there is no break, so the last matching entry is used.
      for (auto it2 = inodes.begin(); it2 != inodes.end(); ++it2) {
        if (Lower(CutComponents(it2->first)) == Lower(CutComponents(p))) it = it2;
      }
    }
    ASSERT_NE(it, inodes.end()) << p;
    const bool fragmented = (s.FileTable[i].Flags & engine::Fragmented) != 0;
    if (fragmented) ++fragmentedFiles;
    // istat lists sectors only for files; folders are checked by count below.
    if (!(s.FileTable[i].Flags & engine::Folder)) {
      // A file counts as fragmented exactly when istat lists its sectors in more than one run.
      EXPECT_EQ(fragmented, img.IstatRunCount(it->second) > 1) << p;
    }
  }
  if (c.populate) {
    EXPECT_GE(fragmentedFiles, 4) << "fixture made too few fragmented files";
  }
  // Chains the scan found fragmented are the files and folders the walk
  // found fragmented, and on the 9x path the FAT32 root (entry 0) in pieces.
  if (s.IsFat32 && !s.IsWinNT && (s.FileTable[0].Flags & engine::Fragmented)) ++fragmentedFiles;
  // This total includes folders, which were only counted above.
  EXPECT_EQ(s.FragmentedCount, fragmentedFiles);
}

// The cluster counts straddle the type boundaries: 4084 is the largest FAT12, 4085 and 4086 are
// FAT16, 65524 is the largest FAT16 and 65525 the smallest FAT32. The other cases vary sector size
// and sectors per cluster.
INSTANTIATE_TEST_SUITE_P(
    Images, FatAnalyzeAgrees,
    ::testing::Values(
        ImageCase{"fat12_small", {.fatBits = 12, .clusters = 2000, .sectorSize = 512, .sectorsPerCluster = 1}, true},
        ImageCase{"fat12_4084", {.fatBits = 12, .clusters = 4084}, false},
        ImageCase{"fat16_4085", {.fatBits = 16, .clusters = 4085}, false},
        ImageCase{"fat16_4086", {.fatBits = 16, .clusters = 4086}, true},
        ImageCase{"fat16_65524", {.fatBits = 16, .clusters = 65524}, false},
        ImageCase{"fat32_65525", {.fatBits = 32, .clusters = 65525}, true},
        ImageCase{"fat16_4k_sectors", {.fatBits = 16, .clusters = 5000, .sectorSize = 4096}, true},
        ImageCase{"fat32_4k_sectors", {.fatBits = 32, .clusters = 70000, .sectorSize = 4096}, false},
        ImageCase{"fat16_8_sectors_per_cluster", {.fatBits = 16, .clusters = 6000, .sectorSize = 512,
                                                  .sectorsPerCluster = 8}, true}),
    [](const ::testing::TestParamInfo<ImageCase>& i) { return std::string(i.param.name); });

TEST(FatAnalyzeForensicsSample, PartitionedSampleImageAgreesWithTheCheckers) {
  const std::filesystem::path xz = "/usr/share/forensics-samples/fs.vfat.xz";
  if (!std::filesystem::exists(xz)) GTEST_SKIP() << "sample image not installed";
  TempDir dir;
  const auto disk = dir.path() / "fs.vfat";
  int st = 0;
  RunCommand("xz -dc " + ShellQuote(xz.string()) + " > " + ShellQuote(disk.string()), &st);
  ASSERT_EQ(st, 0);
  const std::int64_t start = FirstPartitionStart(disk);
  // Start is a sector number on the disk; it is turned into a byte offset for the analysis at a
  // 512-byte sector size.
  ASSERT_GT(start, 0);
  const std::string before = Sha256Of(disk);
  auto a = AnalyzeImage(disk, static_cast<std::uint64_t>(start) * 512);
  const engine::EngineState& s = a->state;
  EXPECT_EQ(Sha256Of(disk), before);
  ASSERT_FALSE(s.Errors.ErrorOccurred) << s.Errors.ErrorText;

  // fsck.fat works on the partition cut out of the disk.
  const auto part = dir.path() / "part.img";
  // Copies FirstDataSector plus ClusterCount 512-byte blocks from the partition start, so fsck.fat
  // gets the volume without the partition table.
  RunCommand("dd if=" + ShellQuote(disk.string()) + " of=" + ShellQuote(part.string()) + " bs=512 skip=" +
                 std::to_string(start) + " count=" + std::to_string(s.ClusterCount + s.FirstDataSector) +
                 " status=none",
             &st);
  const FatFacts facts = FatImage(part).Facts();
  EXPECT_EQ(s.ClusterCount, facts.dataClusters);
  EXPECT_EQ(s.UsedClusters, facts.usedClusters);
  // fsck.fat reports one total for files and folders; the engine's sum must exceed it by one
  // folder.
  EXPECT_EQ(s.FileCount + s.FolderCount - 1, 22) << "fsck.fat counts files and folders together";

  const auto fls = FatImage(disk).FlsPaths(start);
  // Here the maps must match exactly, with no allowance for the empty file.
  EXPECT_EQ(Lowered(EnginePaths(s)), Lowered(fls));
  const auto inodes = FatImage(disk).FlsInodes(start);
  for (std::int32_t i = 1; i <= s.FileTableCount; ++i) {
    // Folders are skipped because istat lists sectors only for files.
    if (s.FileTable[i].Flags & engine::Folder) continue;
    std::string p = engine::FilePathOf(s, i).substr(3);
    for (char& ch : p) if (ch == '\\') ch = '/';
    ASSERT_TRUE(inodes.count(p)) << p;
    EXPECT_EQ((s.FileTable[i].Flags & engine::Fragmented) != 0,
              FatImage(disk).IstatRunCount(inodes.at(p), start) > 1)
        << p;
  }
}

TEST(FatQuickMap, LogsFreeSpaceAndChainsWithoutWalking) {
  TempDir dir;
  FatImage img = FatImage::Create(dir.path() / "q.img", {.fatBits = 12, .clusters = 1500});
  img.MakeDir("/DIR");
  img.AddFile("/DIR/one.txt", std::string(1200, '1'));
  img.AddFile("/two.txt", std::string(10, '2'));
  img.AddFile("/empty.txt", "");
  // Both runs read the same image: one builds the quick map without walking folders, the other
  // does the full walk.
  auto quick = AnalyzeImage(img.path(), 0, /*fullAnalysis=*/false);
  auto full = AnalyzeImage(img.path(), 0, /*fullAnalysis=*/true);
  ASSERT_FALSE(quick->state.Errors.ErrorOccurred) << quick->state.Errors.ErrorText;
  // One chain per file or folder that owns clusters: DIR, one.txt, two.txt.
  EXPECT_EQ(quick->state.ChainCount, 3);
  // In the full analysis, the chains match the FileTable entries one for one.
  EXPECT_EQ(quick->state.ChainCount, full->state.FileTableCount);
  ASSERT_EQ(quick->ui.log.size(), 3u);
  EXPECT_EQ(quick->ui.log[1].rfind("Free space = ", 0), 0u);
  EXPECT_EQ(quick->ui.log[2], "Files and folders = 3");
  EXPECT_EQ(quick->state.FileTableCount, 0) << "the quick map walks no folders";
  // The full analysis counts empty.txt among the files even though it has no chain.
  EXPECT_EQ(full->ui.log[2], "Files = 3, Folders = 1");
}

}  // namespace
