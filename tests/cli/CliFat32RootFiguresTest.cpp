// The FAT32 root folder in pieces on the 98 SE path, which writes the
// volume itself: it counts in the figures before the pass; it ends whole
// when a free run holds it, before the placement or only after the
// placement packed the free space; and where no run can hold it, the log
// says so and the summary counts it kept in place instead of calling the
// volume whole. In every case fsck.fat is clean and every file unchanged.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/cli/CliJson.h"
#include "tests/cli/CliRun.h"
#include "tests/fat/FatImageFixture.h"

using namespace zarnix;
using namespace zarnix::testing;

namespace {

enum class FreeSpace {
  Plenty,         // a run holds the root from the start
  HolesOnly,      // only one-cluster holes until the placement packs them
  LessThanRoot,   // fewer free clusters than the root has
};

struct RootCase {
  const char* Name;
  FreeSpace Free;
  bool EndsWhole;
};

class Fat32RootFigures : public ::testing::TestWithParam<RootCase> {};

bool HasLine(const nlohmann::json& j, const std::string& start) {
  for (const auto& m : j["messages"]) {
    if (m.get<std::string>().rfind(start, 0) == 0) return true;
  }
  return false;
}

TEST_P(Fat32RootFigures, RootEndsWholeOrIsCountedAndSaid) {
  const RootCase c = GetParam();
  TempDir dir;
  const fs::path image = dir.path() / "v.img";
  FatImage img = FatImage::Create(image, {.fatBits = 32, .clusters = 65525});
  const std::uint64_t fsinfoHint = img.LoadLe(48, 2) * 512 + 492;
  img.PatchLe(fsinfoHint, 2, 4);  // allocate from the start
  std::map<std::string, std::string> contents;
  auto add = [&](const std::string& path, std::size_t bytes, char fill) {
    contents[path] = std::string(bytes, fill);
    img.AddFile(path, contents[path]);
  };
  // A 512-byte cluster holds 16 entries: each round grows the root by one
  // cluster behind the one-cluster files of the round before.
  for (int round = 0; round < 3; ++round) {
    for (int k = 0; k < 16; ++k) {
      add("/R" + std::to_string(round) + "_" + std::to_string(k) + ".BIN", 300 + 7 * static_cast<std::size_t>(k),
          static_cast<char>('A' + (k + round) % 26));
    }
  }
  // The filler's entry is made empty first, so the root grows no more
  // when it is written at its full size, from the first free cluster to
  // the end of the volume in one piece.
  if (c.Free == FreeSpace::HolesOnly) {
    for (int k = 0; k < 24; ++k) add("/H" + std::to_string(k) + ".BIN", 100, static_cast<char>('a' + k));
  }
  if (c.Free != FreeSpace::Plenty) {
    img.AddFile("/FILL.BIN", "");  // its entry, no cluster yet
    const FatFacts facts = img.Facts();
    ASSERT_EQ(facts.exitStatus, 0);
    const std::int64_t free = facts.dataClusters - facts.usedClusters;
    img.PatchLe(fsinfoHint, 2, 4);
    // Two clusters stay free (fewer than the root has), or none at all.
    add("/FILL.BIN", static_cast<std::size_t>(free - (c.Free == FreeSpace::LessThanRoot ? 2 : 0)) * 512, 'f');
    // Every other one-cluster file deleted: free space in holes of one cluster.
    for (int k = 0; c.Free == FreeSpace::HolesOnly && k < 24; k += 2) {
      img.Delete("/H" + std::to_string(k) + ".BIN");
      contents.erase("/H" + std::to_string(k) + ".BIN");
    }
  }
  const int rootRunsBefore = img.IstatRunCount("2");
  ASSERT_GT(rootRunsBefore, 1) << "the fixture's root is not in pieces";
  ASSERT_EQ(img.Facts().exitStatus, 0);
  if (c.Free != FreeSpace::Plenty) {
    const auto inodes = img.FlsInodes();
    ASSERT_TRUE(inodes.count("FILL.BIN"));
    ASSERT_EQ(img.IstatRunCount(inodes.at("FILL.BIN")), 1) << "the filler is in pieces";
  }

  // The root is the only chain in pieces: the analysis counts it.
  auto analysedFragmented = [&] {
    const CliRun a = RunCli({"analyze", image.string(), "--edition", "98SE", "--json"});
    EXPECT_EQ(a.code, 0) << a.err;
    return JsonNumber(a.out, "fragmentedFiles");
  };
  EXPECT_EQ(analysedFragmented(), 1);

  const CliRun run = RunCli({"defrag", image.string(), "--edition", "98SE", "--json", "--no-map"});
  ASSERT_EQ(run.code, 0) << run.err << run.out;
  const nlohmann::json j = ParseCliJson(run.out);

  EXPECT_EQ(img.Facts().exitStatus, 0) << img.Mtools("mdir", "-/ -b ::/");
  for (const auto& [path, data] : contents) {
    EXPECT_TRUE(img.Mtools("mtype", ShellQuote("::" + path)) == data) << path << " changed";
  }
  const int rootRunsAfter = img.IstatRunCount("2");
  const bool said = HasLine(j, "Kept in place, no free run holds it: ");
  if (c.EndsWhole) {
    EXPECT_EQ(rootRunsAfter, 1) << run.out;
    EXPECT_FALSE(said) << run.out;
    EXPECT_TRUE(HasLine(j, "Fragmented files = 0")) << run.out;
    EXPECT_EQ(JsonNumber(run.out, "fragmentedFixed"), 0);
    EXPECT_EQ(analysedFragmented(), 0);
    const CliRun second = RunCli({"defrag", image.string(), "--edition", "98SE", "--json", "--no-map"});
    ASSERT_EQ(second.code, 0) << second.err;
    EXPECT_TRUE(HasLine(ParseCliJson(second.out), "Fragmented files = 0")) << second.out;
  } else {
    EXPECT_EQ(rootRunsAfter, rootRunsBefore);
    EXPECT_TRUE(said) << run.out;
    EXPECT_TRUE(HasLine(j, "Fragmented files = 1")) << run.out;
    EXPECT_EQ(JsonNumber(run.out, "fragmentedFixed"), 1) << run.out;
    EXPECT_EQ(analysedFragmented(), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(FreeSpaceCases, Fat32RootFigures,
                         ::testing::Values(RootCase{"RunFree", FreeSpace::Plenty, true},
                                           RootCase{"RunOnlyAfterPacking", FreeSpace::HolesOnly, true},
                                           RootCase{"NoRunCanHoldIt", FreeSpace::LessThanRoot, false}),
                         [](const ::testing::TestParamInfo<RootCase>& i) { return std::string(i.param.Name); });

}  // namespace
