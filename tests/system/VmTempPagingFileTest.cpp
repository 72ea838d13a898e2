// The temporary paging file of the virtual memory setup on images built by
// the independent tools: placed whole in the drive's highest free space,
// never inside the reserved zone, nothing else touched; refused (and
// removed again) when the room above the zone is too small.
#include <gtest/gtest.h>

#include "engine/EngineState.h"
#include "platform/FileBlockDevice.h"
#include "system/VmTempPagingFile.h"
#include "tests/fat/FatImageFixture.h"
#include "tests/system/EraseImageChecks.h"

namespace zarnix::testing {
namespace {

struct Drive {
  fs::path image;
  bool ntfs = false;
  platform::Edition edition = platform::Edition::WinXP;
};

enum class Kind { NtfsUnderXp, Fat32UnderXp, Fat32On98 };

Drive MakeDrive(const fs::path& dir, Kind kind) {
  const bool ntfs = kind == Kind::NtfsUnderXp;
  Drive d{dir / "v.img", ntfs, kind == Kind::Fat32On98 ? platform::Edition::Win98SE : platform::Edition::WinXP};
  const std::string q = ShellQuote(d.image.string());
  int rc = -1;
  if (ntfs) {
    RunCommand("truncate -s 64M " + q + " && mkntfs -F -f -q -c 4096 " + q, &rc);
    EXPECT_EQ(rc, 0);
  } else {
    FatImage::Create(d.image, {.fatBits = 32, .clusters = 70000, .sectorsPerCluster = 1});
  }
  for (int i = 0; i < 8; ++i) {
    const fs::path src = dir / "src";
    std::ofstream(src, std::ios::binary) << std::string(5000 + 200000 * i, static_cast<char>('k' + i));
    const std::string name = "N" + std::to_string(i) + ".BIN";
    if (ntfs) {
      RunCommand("ntfscp -f " + q + " " + ShellQuote(src.string()) + " " + name, &rc);
    } else {
      RunCommand("MTOOLS_SKIP_CHECK=1 mcopy -i " + q + " " + ShellQuote(src.string()) + " ::/" + name, &rc);
    }
    EXPECT_EQ(rc, 0);
  }
  return d;
}

// The engine's cluster numbers of the temporary paging file: its NTFS run
// list (the block is never written, so istat's cluster list would stop at
// the initialized size), or its FAT sectors turned into clusters.
std::vector<std::int64_t> TempFileClusters(const Drive& d) {
  const std::string q = ShellQuote(d.image.string());
  const std::string fls = RunCommand("fls " + q);
  const auto at = fls.find("PAGEFILE.TMP");
  if (at == std::string::npos) return {};
  const auto lineStart = fls.rfind('\n', at);
  std::istringstream head(fls.substr(lineStart == std::string::npos ? 0 : lineStart + 1));
  std::string type, address;
  head >> type >> address;
  const std::string inode = address.substr(0, address.find_first_of("-:"));
  std::vector<std::int64_t> clusters;
  std::istringstream in(RunCommand("istat " + std::string(d.ntfs ? "-r " : "") + q + " " + inode));
  std::string line;
  if (d.ntfs) {
    while (std::getline(in, line)) {
      long long start = 0, length = 0;
      if (std::sscanf(line.c_str(), " Starting address: %lld, length: %lld", &start, &length) == 2) {
        for (long long c = start; c < start + length; ++c) clusters.push_back(c);
      }
    }
    return clusters;
  }
  const std::string info = RunCommand("fsstat " + q);
  const auto area = info.find("** Cluster Area: ");
  if (area == std::string::npos) return {};
  const std::int64_t firstData = std::stoll(info.substr(area + 17));
  bool sectors = false;
  while (std::getline(in, line)) {
    if (line.rfind("Sectors:", 0) == 0) {
      sectors = true;
      continue;
    }
    std::istringstream ls(line);
    std::int64_t s = 0;
    while (sectors && ls >> s) clusters.push_back(s - firstData + 2);  // one sector per cluster
  }
  return clusters;
}

bool PlaceTempFile(const Drive& d, const engine::VmStagePlan& plan, engine::EngineState& s) {
  int err = 0;
  auto device = platform::FileBlockDevice::Open(d.image, true, {}, err);
  EXPECT_TRUE(device) << err;
  if (!device) return false;
  return system::MoveToTempSwap(*device, 'E', plan, d.edition, s);
}

class TempPagingFile : public ::testing::TestWithParam<Kind> {};

TEST_P(TempPagingFile, IsPlacedWholeAtTheTopAboveTheZone) {
  TempDir dir;
  const Drive d = MakeDrive(dir.path(), GetParam());
  const auto before = FileHashes(d.image);
  engine::VmStagePlan plan;
  plan.MinPagingMB = 8;
  plan.ReservedZoneEnd = d.ntfs ? 4000 : 20000;
  engine::EngineState s;
  ASSERT_TRUE(PlaceTempFile(d, plan, s)) << s.Errors.ErrorText;
  const std::vector<std::int64_t> clusters = TempFileClusters(d);
  const std::int64_t clustersPerMB = d.ntfs ? 256 : 2048;
  ASSERT_EQ(static_cast<std::int64_t>(clusters.size()), 8 * clustersPerMB);
  EXPECT_GE(*std::min_element(clusters.begin(), clusters.end()), plan.ReservedZoneEnd);
  for (std::size_t i = 1; i < clusters.size(); ++i) ASSERT_EQ(clusters[i], clusters[i - 1] + 1) << "in pieces at " << i;
  auto after = FileHashes(d.image);
  after.erase("PAGEFILE.TMP");
  EXPECT_EQ(ChangedFiles(before, after), std::vector<std::string>{});
  EXPECT_EQ(CheckVolume(d.image).first, 0) << CheckVolume(d.image).second;
}

TEST_P(TempPagingFile, TooLittleRoomAboveTheZoneLeavesNoFileAndIsNoSuccess) {
  TempDir dir;
  const Drive d = MakeDrive(dir.path(), GetParam());
  const auto before = FileHashes(d.image);
  engine::VmStagePlan plan;
  plan.MinPagingMB = 32;
  // Most of the drive lies below the zone's end.
  plan.ReservedZoneEnd = d.ntfs ? 12000 : 60000;
  engine::EngineState s;
  EXPECT_FALSE(PlaceTempFile(d, plan, s));
  EXPECT_TRUE(s.Errors.NoSpace);
  EXPECT_TRUE(TempFileClusters(d).empty());
  EXPECT_EQ(ChangedFiles(before, FileHashes(d.image)), std::vector<std::string>{});
  EXPECT_EQ(CheckVolume(d.image).first, 0) << CheckVolume(d.image).second;
}

INSTANTIATE_TEST_SUITE_P(Drives, TempPagingFile,
                         ::testing::Values(Kind::NtfsUnderXp, Kind::Fat32UnderXp, Kind::Fat32On98),
                         [](const auto& testCase) {
                           switch (testCase.param) {
                             case Kind::NtfsUnderXp: return std::string("NtfsUnderXp");
                             case Kind::Fat32UnderXp: return std::string("Fat32UnderXp");
                             default: return std::string("Fat32On98");
                           }
                         });

}  // namespace
}  // namespace zarnix::testing
