// The virtual memory setup's stage passes on volume images built here by
// the independent tools, run through `zarnix-cli defrag --vm-stage` the way
// the setup runs them across its restarts (the preparing pass, stage 1,
// the finishing defragment), and judged by sleuthkit, fsck.fat and ntfsfix:
// "PAGEFILE.NEW" ends as one run at the zone's start, every other file
// keeps its content.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "tests/cli/CliJson.h"
#include "tests/cli/CliRun.h"
#include "tests/cli/SleuthkitVolumeChecks.h"

namespace zarnix::testing {
namespace {

constexpr std::int64_t kNewPagingMB = 8;

std::string Blob(std::size_t bytes, unsigned seed) {
  std::string s(bytes, '\0');
  std::mt19937 gen(seed);
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// The volume and the Windows the program behaves as: XP (the NT family's
// control operations and placed allocation) or, for Fat16On98, 98 SE (the
// FAT chain written directly).
enum class Kind { Ntfs, Fat32, Fat16, Fat16On98 };

struct Volume {
  fs::path image;
  bool ntfs = false;
  std::string edition = "XP";
  std::int64_t firstDataSector = 0;  // FAT: the sector of cluster 2
  int sectorsPerCluster = 1;
  DiskVolume Disk() const { return {image, 0}; }
};

// Writes a file into the root of an NTFS image with ntfscp.
void NtfsCopy(const fs::path& image, const fs::path& scratch, const std::string& name, const std::string& data) {
  const fs::path src = scratch / "src.bin";
  {
    std::ofstream out(src, std::ios::binary | std::ios::trunc);
    out << data;
  }
  int st = 0;
  RunCommand("ntfscp -q " + ShellQuote(image.string()) + " " + ShellQuote(src.string()) + " " + ShellQuote("/" + name), &st);
  EXPECT_EQ(st, 0) << "ntfscp " << name;
}

std::int64_t FsstatNumber(const DiskVolume& d, const std::string& label) {
  const std::string info = d.Sk("fsstat", "");
  const auto at = info.find(label);
  if (at == std::string::npos) return -1;
  return std::stoll(info.substr(at + label.size()));
}

// Files in the volume's root, some of them deleted again so the rest lie
// scattered, and the empty "PAGEFILE.NEW" the setup creates before its
// first pass. extra: files written first (name, bytes), those named in
// extraGone deleted again at the end.
Volume Build(Kind kind, const fs::path& dir, const std::vector<std::pair<std::string, std::size_t>>& extra = {},
             const std::vector<std::string>& extraGone = {}, std::int64_t fatClusters = 30000) {
  Volume v;
  v.image = dir / "v.img";
  v.ntfs = kind == Kind::Ntfs;
  if (kind == Kind::Fat16On98) v.edition = "98SE";
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& [name, bytes] : extra) files.emplace_back(name, Blob(bytes, 99));
  for (int i = 0; i < 12; ++i) files.emplace_back("F" + std::to_string(i) + ".BIN", Blob(20000 + 90000 * i, i));
  std::vector<std::string> gone = {"F2.BIN", "F5.BIN", "F8.BIN"};
  gone.insert(gone.end(), extraGone.begin(), extraGone.end());
  if (v.ntfs) {
    int st = 0;
    RunCommand("truncate -s 128M " + ShellQuote(v.image.string()) + " && mkntfs -q -F -f -s 512 -c 4096 " +
                   ShellQuote(v.image.string()),
               &st);
    EXPECT_EQ(st, 0) << "mkntfs";
    for (const auto& [name, data] : files) {
      if (std::find(gone.begin(), gone.end(), name) == gone.end()) NtfsCopy(v.image, dir, name, data);
    }
    NtfsCopy(v.image, dir, "PAGEFILE.NEW", "");
    return v;
  }
  FatImage img = FatImage::Create(v.image, kind == Kind::Fat32 ? FatImageSpec{.fatBits = 32, .clusters = 70000}
                                                                 : FatImageSpec{.fatBits = 16, .clusters = fatClusters,
                                                                                .sectorsPerCluster = 4});
  for (const auto& [name, data] : files) img.AddFile("/" + name, data);
  for (const std::string& name : gone) img.Delete("/" + name);
  img.AddFile("/PAGEFILE.NEW", "");
  v.sectorsPerCluster = kind == Kind::Fat32 ? 1 : 4;
  v.firstDataSector = FsstatNumber(v.Disk(), "** Cluster Area: ");
  return v;
}

struct StageResult {
  CliRun run;
  nlohmann::json json;
  std::int64_t ZoneStart() const { return json.contains("vm") ? json["vm"]["zoneStart"].get<std::int64_t>() : -1; }
  int Substage() const { return json.contains("vm") ? json["vm"]["substage"].get<int>() : -1; }
};

StageResult RunStage(const Volume& v, int stage, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"defrag", v.image.string(), "--json", "--no-map", "--edition", v.edition,
                                   "--vm-stage", std::to_string(stage), "--new-paging-mb", std::to_string(kNewPagingMB)};
  args.insert(args.end(), extra.begin(), extra.end());
  StageResult r{RunCli(args), {}};
  r.json = ParseCliJson(r.run.out);
  return r;
}

// The new paging file's allocation in the volume's own units (sectors on
// FAT, clusters on NTFS), from istat. On NTFS its run list: the block is
// allocated but never written, and istat lists clusters only up to the
// initialized size.
std::vector<std::int64_t> NewPagingUnits(const Volume& v) {
  const auto entries = AllocatedEntries(v.Disk());
  const auto it = entries.find("PAGEFILE.NEW");
  if (it == entries.end()) return {};
  if (!v.ntfs) {
    const auto lists = AllocationLists(v.Disk(), it->second.inode, false);
    return lists.empty() ? std::vector<std::int64_t>{} : lists.back();
  }
  std::vector<std::int64_t> units;
  std::istringstream in(v.Disk().Sk("istat -r", std::to_string(it->second.inode)));
  std::string line;
  bool data = false;
  while (std::getline(in, line)) {
    if (line.rfind("Type: ", 0) == 0) data = line.find("$DATA") != std::string::npos;
    long long start = 0, length = 0;
    if (data && std::sscanf(line.c_str(), " Starting address: %lld, length: %lld", &start, &length) == 2) {
      for (long long c = start; c < start + length; ++c) units.push_back(c);
    }
  }
  return units;
}

// fsck.fat -n, or ntfsfix -n and $Bitmap against the records' runs; the
// only clusters used without an owner istat shows may be the unwritten
// part of the new paging file.
::testing::AssertionResult VolumeIsClean(const Volume& v, const fs::path& scratch) {
  std::string report;
  const int status = CheckVolume(v.Disk(), scratch, v.ntfs, report);
  if (status == 0) return ::testing::AssertionSuccess();
  if (!v.ntfs) return ::testing::AssertionFailure() << report;
  const fs::path part = scratch / "partition.img";
  const BitmapCheck bitmap = CheckNtfsBitmap(v.Disk(), part);
  const auto unwritten = static_cast<std::int64_t>(NewPagingUnits(v).size()) - 1;
  if (report.find("processed successfully") != std::string::npos && bitmap.ownedButFree == 0 && bitmap.shared == 0 &&
      bitmap.unowned == unwritten) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << report;
}

// The engine's cluster number of a unit istat lists.
std::int64_t ClusterOf(const Volume& v, std::int64_t unit) {
  return v.ntfs ? unit : (unit - v.firstDataSector) / v.sectorsPerCluster + 2;
}

std::int64_t UnitsPerMB(const Volume& v) {
  return v.ntfs ? 256 : 2048;  // 4 KiB clusters; 512-byte sectors
}

std::map<std::string, std::string> OtherFileHashes(const Volume& v) {
  auto entries = AllocatedEntries(v.Disk());
  entries.erase("PAGEFILE.NEW");
  return Hashes(v.Disk(), entries);
}

// The NTFS record owning a cluster (ifind), -1 when none.
std::int64_t OwnerOf(const Volume& v, std::int64_t cluster) {
  const std::string out = v.Disk().Sk("ifind", "-d " + std::to_string(cluster));
  if (out.empty() || !std::isdigit(static_cast<unsigned char>(out[0]))) return -1;
  return std::stoll(out);
}

class VmStageSequence : public ::testing::TestWithParam<Kind> {};

// The stages as the setup runs them on the NT family with nothing to shrink:
// the preparing pass, stage 1 (which goes on to stage 2 itself), the
// finishing defragment.
TEST_P(VmStageSequence, NewPagingFileEndsAsOneRunAtTheZoneStartAndNoOtherFileChanges) {
  TempDir dir;
  const Volume v = Build(GetParam(), dir.path());
  const auto before = OtherFileHashes(v);
  ASSERT_FALSE(before.empty());
  std::int64_t zoneStart = -1;
  for (const int stage : {-1, 1, 4}) {
    SCOPED_TRACE("stage " + std::to_string(stage));
    const StageResult r = RunStage(v, stage);
    ASSERT_EQ(r.run.code, 0) << r.run.err;
    if (stage != 4) {
      zoneStart = r.ZoneStart();
      EXPECT_EQ(r.Substage(), 0);
    }
    const std::vector<std::int64_t> units = NewPagingUnits(v);
    ASSERT_FALSE(units.empty());
    EXPECT_TRUE(Contiguous(units)) << "PAGEFILE.NEW in pieces";
    EXPECT_GE(static_cast<std::int64_t>(units.size()), kNewPagingMB * UnitsPerMB(v));
    EXPECT_EQ(ClusterOf(v, units.front()), zoneStart);
    EXPECT_EQ(OtherFileHashes(v), before);
    EXPECT_TRUE(VolumeIsClean(v, dir.path()));
  }
  // Where the rules put the zone: on FAT16 nothing is fixed in the data
  // area, so it starts at cluster 2; on FAT32 just past the root folder;
  // on NTFS just past the metafiles that sit beyond the MFT zone.
  if (GetParam() == Kind::Fat16 || GetParam() == Kind::Fat16On98) {
    EXPECT_EQ(zoneStart, 2);
  }
  if (GetParam() == Kind::Fat32) {
    EXPECT_EQ(zoneStart, 3);
  }
  if (GetParam() == Kind::Ntfs) {
    const std::int64_t below = OwnerOf(v, zoneStart - 1);
    EXPECT_TRUE(below == 5 || below == 6 || below == 9 || below == 10) << "cluster below the zone owned by " << below;
  }
}

INSTANTIATE_TEST_SUITE_P(Volumes, VmStageSequence,
                         ::testing::Values(Kind::Ntfs, Kind::Fat32, Kind::Fat16, Kind::Fat16On98),
                         [](const auto& testCase) {
                           switch (testCase.param) {
                             case Kind::Ntfs: return std::string("NtfsUnderXp");
                             case Kind::Fat32: return std::string("Fat32UnderXp");
                             case Kind::Fat16: return std::string("Fat16UnderXp");
                             default: return std::string("Fat16On98");
                           }
                         });

// FAT under the NT family keeps an unfragmented folder where it is: one
// lying where the zone would begin pushes the zone past its end; one lying
// above the zone leaves it at cluster 2.
TEST(VmStage, FoldersThatCannotMovePushTheZoneOnlyWhenInsideIt) {
  for (const bool inside : {true, false}) {
    SCOPED_TRACE(inside ? "folder inside the zone" : "folder above the zone");
    TempDir dir;
    // Above: a 12 MB file holds the start while the folder is made, then goes.
    const Volume v = inside ? Build(Kind::Fat16, dir.path())
                            : Build(Kind::Fat16, dir.path(), {{"HOLD.BIN", std::size_t{12} << 20}}, {}, 30000);
    FatImage img(v.image);
    img.MakeDir("/KEEP");
    if (!inside) img.Delete("/HOLD.BIN");
    const auto entries = AllocatedEntries(v.Disk());
    ASSERT_TRUE(entries.count("KEEP"));
    const auto folderUnits = AllocationLists(v.Disk(), entries.at("KEEP").inode, false);
    ASSERT_FALSE(folderUnits.empty());
    const std::int64_t folderStart = ClusterOf(v, folderUnits.front().front());
    const std::int64_t folderEnd = ClusterOf(v, folderUnits.front().back());
    const std::int64_t zoneClusters = (kNewPagingMB + 2) * 512;  // 2 KiB clusters
    ASSERT_EQ(folderEnd < 2 + zoneClusters, inside) << "the folder is not where the case needs it";
    const auto before = OtherFileHashes(v);

    const StageResult r = RunStage(v, -1);
    ASSERT_EQ(r.run.code, 0) << r.run.err;
    const std::int64_t want = inside ? folderEnd + 1 : 2;
    EXPECT_EQ(r.ZoneStart(), want);
    const std::vector<std::int64_t> units = NewPagingUnits(v);
    ASSERT_FALSE(units.empty());
    EXPECT_TRUE(Contiguous(units));
    EXPECT_EQ(ClusterOf(v, units.front()), want);
    EXPECT_EQ(ClusterOf(v, AllocationLists(v.Disk(), AllocatedEntries(v.Disk()).at("KEEP").inode, false)
                               .front()
                               .front()),
              folderStart)
        << "the folder moved";
    EXPECT_EQ(OtherFileHashes(v), before);
    EXPECT_EQ(img.Facts().exitStatus, 0);
  }
}

// The preparing pass decides what the old paging file needs before the
// zone can be placed; nothing moves when it must first go away.
TEST(VmStage, PreparingPassDecidesTheSubstageOrRunsOutOfRoom) {
  struct Case {
    const char* name;
    std::size_t pagingBytes;
    bool pagingAboveZone;
    std::size_t fillerBytes;
    std::vector<std::string> args;
    int code;
    int substage;
    bool noSpace;
  };
  constexpr std::size_t MB = 1 << 20;
  // A 120 MB volume; the zone takes the requested 8 MB and 2.
  const std::vector<Case> cases = {
      // Larger than the smallest paging file, room enough beside the zone.
      {"larger paging file", 40 * MB, false, 0, {}, 0, 2, false},
      // No larger than the smallest one and clear of the zone: nothing to do first.
      {"small paging file above the zone", 20 * MB, true, 0, {}, 0, 0, false},
      {"small paging file in the zone", 20 * MB, false, 0, {}, 0, 2, false},
      // Too little room beside the zone, but shrinking it would free enough.
      {"attended, shrinkable", 40 * MB, false, 60 * MB, {}, 0, 1, false},
      {"unattended", 40 * MB, false, 60 * MB, {"--unattended"}, 1, 2, true},
      // After the shrink restart it may not be asked for again.
      {"repeated after the shrink", 40 * MB, false, 60 * MB, {"--after-shrink"}, 1, 2, true},
      // Shrinking cannot free what is missing.
      {"paging file smaller than the shortfall", 33 * MB, false, 76 * MB, {}, 1, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::vector<std::pair<std::string, std::size_t>> extra;
    std::vector<std::string> gone;
    if (c.pagingAboveZone) {
      extra.emplace_back("HOLD.BIN", 12 * MB);
      gone.push_back("HOLD.BIN");
    }
    extra.emplace_back("PAGEFILE.SYS", c.pagingBytes);
    if (c.fillerBytes > 0) extra.emplace_back("FILLER.BIN", c.fillerBytes);
    const Volume v = Build(Kind::Fat16, dir.path(), extra, gone, 60000);
    const auto before = OtherFileHashes(v);
    std::vector<std::string> args = {"--paging-file", "C:\\PAGEFILE.SYS", "--min-paging-mb", "32"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const StageResult r = RunStage(v, -1, args);
    EXPECT_EQ(r.run.code, c.code) << r.run.err;
    EXPECT_EQ(r.Substage(), c.substage);
    EXPECT_EQ(r.run.err.find("insufficient free space") != std::string::npos, c.noSpace) << r.run.err;
    if (c.substage == 1 || c.noSpace) {
      EXPECT_EQ(r.json["moves"].get<int>(), 0);
    }
    EXPECT_EQ(OtherFileHashes(v), before);
  }
}

TEST(VmStage, NoNewPagingFileStopsThePass) {
  TempDir dir;
  const Volume v = Build(Kind::Fat16, dir.path());
  FatImage(v.image).Delete("/PAGEFILE.NEW");
  const StageResult r = RunStage(v, -1);
  EXPECT_NE(r.run.code, 0);
  EXPECT_NE(r.run.err.find("NSJJ"), std::string::npos) << r.run.err;
  EXPECT_EQ(r.json["moves"].get<int>(), 0);
}

}  // namespace
}  // namespace zarnix::testing
