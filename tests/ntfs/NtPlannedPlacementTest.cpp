// The planned placement on NTFS against the standard one, on the same
// volume: files of mixed sizes with small ones between them deleted, files
// larger than any hole written into the holes (each in pieces between
// files that stay) and files written after them. Both placements must end with every file
// whole (istat), its contents unchanged (ntfscat), the volume consistent
// (ntfsfix), free space in one run but for the MFT zone, metafiles and
// the small runs loose packing keeps, and packed as far as the standard one packs it; the planned one
// moves no file more than twice and leaves nothing for a second pass.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <random>

#include "engine/EngineState.h"
#include "engine/EngineStateUi.h"
#include "engine/VolumePass.h"
#include "ntfs/NtDefrag.h"
#include "ntfs/NtfsVolumeBackend.h"
#include "platform/FileBlockDevice.h"
#include "platform/ntctl/NtVolumeOpen.h"
#include "tests/ntfs/NtfsTestSupport.h"
#include "tests/ntfs/NtfsVolumeCheck.h"
#include "tests/support/FakeClock.h"

namespace zarnix::ntfs {
namespace {

using testing::ImageOpener;
using testing::Quote;
using testing::RunTool;
using Contents = std::map<std::string, std::vector<std::uint8_t>>;  // by path in the volume ("/a/b")

struct PlannedCase {
  const char* name;
  int clusterBytes;
  int firstFiles;  // files written first; every other one is deleted
  bool strategic;
};

// Sizes in clusters as a volume of many files has them: mostly a few
// clusters, some tens.
std::size_t DrawClusters(std::mt19937& rng) {
  const unsigned pick = rng() % 100;
  if (pick < 55) return 1 + rng() % 2;
  if (pick < 85) return 3 + rng() % 6;
  return 10 + rng() % 30;
}

bool Build(const std::filesystem::path& image, const PlannedCase& c, Contents& content) {
  std::setlocale(LC_ALL, "C.UTF-8");  // libntfs-3g converts path names by locale
  zarnix::testing::NtfsImageBuilder b(image);
  if (!b.Format(16, c.clusterBytes) || !b.Mount()) return false;
  std::mt19937 rng(7);
  const auto cluster = static_cast<std::size_t>(c.clusterBytes);
  // Files of fewer bytes would stay inside their records.
  const std::size_t least = cluster < 1024 ? 2 : 1;
  bool ok = b.Create("/", "First", true) && b.Create("/", "Refill", true) && b.Create("/", "Late", true);
  auto create = [&](const std::string& folder, const std::string& name) { ok = ok && b.Create(folder, name, false); };
  auto fill = [&](const std::string& path, std::size_t clusters, std::uint32_t seed) {
    std::vector<std::uint8_t> data = zarnix::testing::PatternBytes(clusters * cluster, seed);
    // A cluster at a time: one large write into many small holes fails.
    for (std::size_t at = 0; ok && at < data.size(); at += cluster) {
      ok = b.Append(path, std::vector<std::uint8_t>(data.begin() + static_cast<std::ptrdiff_t>(at),
                                                    data.begin() + static_cast<std::ptrdiff_t>(at + cluster)));
    }
    content[path] = std::move(data);
  };
  // Small files that will be deleted alternate with files that stay.
  std::uint32_t seed = 100;
  std::size_t holes = 0;
  for (int i = 0; i < c.firstFiles; ++i) {
    const std::size_t clusters = i % 2 == 0 ? least + rng() % 3 : least - 1 + DrawClusters(rng);
    if (i % 2 == 0) holes += clusters;
    create("/First", "f" + std::to_string(i));
    fill("/First/f" + std::to_string(i), clusters, ++seed);
  }
  // Files larger than any hole, for about three quarters of them: each
  // will lie in pieces between files that stay. Their records and folder
  // entries are made now, while there is room for them.
  std::vector<std::size_t> refills;
  for (std::size_t sum = 0; sum < holes * 3 / 4;) {
    refills.push_back(3 * (least + 2) + rng() % 20);
    sum += refills.back();
  }
  for (std::size_t i = 0; i < refills.size(); ++i) create("/Refill", "r" + std::to_string(i));
  for (int i = 0; i < 4; ++i) create("/Late", "l" + std::to_string(i));
  // The allocator keeps a file whole while it can: with the rest of the
  // volume taken, the files written next can only go into the holes.
  create("/", "ballast");
  while (ok && b.Append("/ballast", std::vector<std::uint8_t>(65536, 0))) {
  }
  while (ok && b.Append("/ballast", std::vector<std::uint8_t>(cluster, 0))) {
  }
  for (int i = 0; ok && i < c.firstFiles; i += 2) {
    ok = b.Delete("/First", "f" + std::to_string(i));
    content.erase("/First/f" + std::to_string(i));
  }
  for (std::size_t i = 0; i < refills.size(); ++i) fill("/Refill/r" + std::to_string(i), refills[i], ++seed);
  ok = ok && b.Delete("/", "ballast");
  for (int i = 0; i < 4; ++i) fill("/Late/l" + std::to_string(i), 20 + 10 * static_cast<std::size_t>(i), ++seed);
  b.Unmount();
  return ok;
}

class CountingUi final : public engine::EngineUi {
 public:
  void FileMoved(std::int32_t index) override { ++movesPerFile[index]; }
  std::map<std::int32_t, int> movesPerFile;
};

struct Pass {
  int movedFiles = 0;
  int mostMovesOfOneFile = 0;
  std::string mostMovedPath;
  ErrorState errors;
};

Pass Defragment(const std::filesystem::path& image, bool planned, bool strategic) {
  Pass r;
  int err = 0;
  auto file = platform::FileBlockDevice::Open(image, true, {}, err);
  EXPECT_TRUE(file) << image << ": " << err;
  if (!file) return r;
  platform::ntctl::NtVolumeOpenResult opened = platform::ntctl::OpenNtVolume(*file, true);
  EXPECT_TRUE(opened.Volume) << opened.Message;
  if (!opened.Volume) return r;
  platform::FakeClock clock;
  CountingUi ui;
  engine::EngineState s;
  s.Clock = &clock;
  s.Ui = &ui;
  s.IsWinNT = s.IsWinXP = true;
  s.DriveName = "E:";
  s.DriveRoot = "E:\\";
  s.MapCellCount = 200;
  s.PlannedPlacement = planned;
  s.StrategicPlacement = strategic;
  NtfsState n;
  DefragNtfsVolume(s, n, *opened.Volume, nullptr);
  r.movedFiles = s.MovedCount;
  r.errors = s.Errors;
  for (const auto& [index, moves] : ui.movesPerFile) {
    if (moves <= r.mostMovesOfOneFile) continue;
    r.mostMovesOfOneFile = moves;
    r.mostMovedPath = engine::FilePathOf(s, index);
  }
  return r;
}

struct Outcome {
  int fragmented = -1;
  int freeRuns = -1;
};

// A fresh analysis of the volume as it stands.
Outcome Analyse(const std::filesystem::path& image) {
  ImageOpener opener(image);
  platform::FakeClock clock;
  engine::EngineState s;
  s.Clock = &clock;
  s.IsWinNT = s.IsWinXP = true;
  s.DriveName = "E:";
  s.DriveRoot = "E:\\";
  s.MapCellCount = 200;
  s.FullAnalysis = true;
  NtfsState n;
  NtfsVolumeBackend backend(n, opener, false);
  engine::PassServices services;
  services.Backend = &backend;
  engine::VolumePass(s, services);
  EXPECT_FALSE(s.Errors.ErrorOccurred) << s.Errors.ErrorText;
  Outcome o;
  o.fragmented = 0;
  for (std::int32_t i = 1; i <= s.FileTableCount && static_cast<std::size_t>(i) < s.FileTable.size(); ++i) {
    const std::uint32_t f = s.FileTable[static_cast<std::size_t>(i)].Flags;
    o.fragmented += (f & engine::Fragmented) != 0 && (f & engine::Unmovable) == 0;
  }
  o.freeRuns = 0;
  for (std::int32_t k = 1; k <= s.FreeLast; ++k) o.freeRuns += s.FreeLength[static_cast<std::size_t>(k)] > 0;
  return o;
}

// Files of the fixture whose data istat shows in more than one run.
std::vector<std::string> FilesInPieces(const std::filesystem::path& image, const Contents& content) {
  std::vector<std::string> out;
  for (const auto& [inode, path] : testing::FlsPaths(image.string())) {
    if (content.count("/" + path) == 0) continue;
    const std::vector<std::int64_t> clusters = testing::IstatDataClusters(image.string(), inode);
    for (std::size_t i = 1; i < clusters.size(); ++i) {
      if (clusters[i] != clusters[i - 1] + 1) {
        out.push_back(path);
        break;
      }
    }
  }
  return out;
}

std::vector<std::string> ChangedFiles(const std::filesystem::path& image, const Contents& content) {
  std::vector<std::string> out;
  for (const auto& [path, data] : content) {
    const std::string now = RunTool("LC_ALL=C.UTF-8 ntfscat " + Quote(image.string()) + " " + Quote(path));
    if (now != std::string(data.begin(), data.end())) out.push_back(path);
  }
  return out;
}

class NtPlannedPlacement : public ::testing::TestWithParam<PlannedCase> {};

TEST_P(NtPlannedPlacement, EndsLikeTheStandardPlacementMovingEachFileAtMostTwice) {
  const PlannedCase& c = GetParam();
  const std::filesystem::path dir = zarnix::testing::MakeTempDir(std::string("ntplanned-") + c.name);
  // Removed however the test ends.
  const std::unique_ptr<const std::filesystem::path, void (*)(const std::filesystem::path*)> removeDir(
      &dir, [](const std::filesystem::path* d) { std::filesystem::remove_all(*d); });
  const std::filesystem::path planned = dir / "planned.img", standard = dir / "standard.img";
  Contents content;
  ASSERT_TRUE(Build(planned, c, content));
  std::filesystem::copy_file(planned, standard);
  ASSERT_GT(FilesInPieces(planned, content).size(), 3u) << "the fixture must start with files in pieces";
  // Loose packing, the default on XP, leaves free runs of up to 2 clusters.
  constexpr std::int64_t kLooseGaps = 2;
  ASSERT_FALSE(testing::SplitsHeldOnlyByMovableFiles(planned, dir, 0).empty())
      << "the fixture must start with free space split by files that can move";

  const Pass byStandard = Defragment(standard, false, c.strategic);
  ASSERT_FALSE(byStandard.errors.ErrorOccurred) << byStandard.errors.ErrorText;
  const Pass byPlan = Defragment(planned, true, c.strategic);
  ASSERT_FALSE(byPlan.errors.ErrorOccurred) << byPlan.errors.ErrorText;
  EXPECT_GT(byPlan.movedFiles, 0);
  EXPECT_LE(byPlan.mostMovesOfOneFile, 2) << byPlan.mostMovedPath;

  for (const std::filesystem::path& image : {standard, planned}) {
    int status = -1;
    const std::string report = RunTool("ntfsfix -n " + Quote(image.string()) + " 2>&1", &status);
    EXPECT_EQ(status, 0) << image << "\n" << report;
    EXPECT_EQ(ChangedFiles(image, content), std::vector<std::string>{}) << image;
    EXPECT_EQ(FilesInPieces(image, content), std::vector<std::string>{}) << image;
    // Free space in one run but for what stays (the MFT zone and
    // metafiles) and the small runs loose packing keeps.
    EXPECT_EQ(testing::SplitsHeldOnlyByMovableFiles(image, dir, kLooseGaps), std::vector<std::string>{}) << image;
  }
  const Outcome afterStandard = Analyse(standard), afterPlan = Analyse(planned);
  EXPECT_EQ(afterPlan.fragmented, 0);
  EXPECT_EQ(afterStandard.fragmented, 0);
  EXPECT_LE(afterPlan.freeRuns, afterStandard.freeRuns);

  const Pass again = Defragment(planned, true, c.strategic);
  EXPECT_EQ(again.movedFiles, 0);
}

const PlannedCase kCases[] = {
    {"Clusters512", 512, 240, false},
    {"Clusters4096", 4096, 240, false},
    {"Clusters4096Strategic", 4096, 240, true},
};

INSTANTIATE_TEST_SUITE_P(Volumes, NtPlannedPlacement, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PlannedCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace zarnix::ntfs
