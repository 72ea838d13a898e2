// zarnix-cli defrag --mft-tuneup on an NTFS volume whose MFT is in several
// runs behind a movable file (its zone follows the last run, so the first
// lies outside it), and whose folder index grew in pieces between file
// data: afterwards sleuthkit's istat shows the MFT's data and the folder's
// index in one run each (also when that folder is the root), the folder
// lists the same names, ntfsfix finds nothing, every file reads as before,
// and a second tuneup moves nothing.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "tests/cli/CliRun.h"
#include "tests/cli/CliJson.h"
#include "tests/cli/CliSplitMftFixture.h"
#include "tests/fat/FatImageFixture.h"
#include "tests/support/IstatRuns.h"

using namespace zarnix;
using namespace zarnix::testing;

namespace {

using Runs = std::vector<std::pair<std::int64_t, std::int64_t>>;  // (lcn, length)

// The runs istat shows for attribute type `type` of a record.
Runs IstatRuns(const fs::path& image, const std::string& record, int type) {
  return zarnix::testing::IstatAttributeRuns(RunCommand("istat " + ShellQuote(image.string()) + " " + record + " 2>&1"),
                                             type);
}

std::string Describe(const Runs& runs) {
  std::string s;
  for (const auto& [lcn, len] : runs) s += std::to_string(lcn) + "+" + std::to_string(len) + " ";
  return s;
}

std::string ReadBack(const fs::path& image, const std::string& path) {
  std::string p = path;
  for (char& ch : p) ch = ch == '\\' ? '/' : ch;
  return RunCommand("LC_ALL=C.UTF-8 ntfscat " + ShellQuote(image.string()) + " " + ShellQuote(p));
}

// The record number sleuthkit finds for a Windows path.
std::string RecordOf(const fs::path& image, const std::string& windowsPath) {
  std::string p = windowsPath.substr(1);
  for (char& ch : p) ch = ch == '\\' ? '/' : ch;
  const std::string out = RunCommand("ifind -n " + ShellQuote(p) + " " + ShellQuote(image.string()));
  return out.empty() || out[0] < '0' || out[0] > '9' ? std::string() : std::to_string(std::stoll(out));
}

// What analyze --json says of the MFT and its zone: 1 outside, 0 inside,
// -1 not reported.
int MftOutsideZone(const fs::path& image) {
  const CliRun r = RunCli({"analyze", image.string(), "--edition", "XP", "--json", "--no-map"});
  const nlohmann::json j = ParseCliJson(r.out);
  if (!j.is_object() || !j.contains("mftOutsideZone") || !j["mftOutsideZone"].is_boolean()) return -1;
  return j["mftOutsideZone"].get<bool>() ? 1 : 0;
}

int RunDefrag(const fs::path& image, std::string& out, const char* edition) {
  const CliRun r = RunCli({"defrag", image.string(), "--edition", edition, "--json", "--no-map", "--mft-tuneup"});
  out = r.out + r.err;
  return r.code;
}

struct SplitCase {
  int clusterBytes;
  // A second defragment moves nothing.
  bool secondPassIdle;
  // The MFT split further by our own move-file operation, one cluster at a
  // time, before the defragment.
  int scatteredClusters = 0;
  // The file behind the MFT's first run is one the analysis keeps in place:
  // the MFT cannot be gathered and stays exactly as it was.
  bool blockerKeptInPlace = false;
  // The many files go into the root, so the root's own index (record 5)
  // is the one that grew in pieces.
  bool manyInRoot = false;
  const char* edition = "XP";
};

class CliMftCompaction : public ::testing::TestWithParam<SplitCase> {};

TEST_P(CliMftCompaction, MftAndFolderIndexEndInOneRunWithEveryFileIntact) {
  const SplitCase& c = GetParam();
  TempDir dir;
  const fs::path image = dir.path() / "v.img";
  CliSplitMft fixture;
  ASSERT_TRUE(BuildCliSplitMftImage(image, c.clusterBytes, c.blockerKeptInPlace, fixture, c.manyInRoot));
  const std::string folder = c.manyInRoot ? std::string("5") : RecordOf(image, fixture.Folder);
  const std::string blocker = RecordOf(image, fixture.Blocker);
  ASSERT_FALSE(folder.empty());
  ASSERT_FALSE(blocker.empty());
  const Runs mftBefore = IstatRuns(image, "0", 128);
  const Runs indexBefore = IstatRuns(image, folder, 160);
  ASSERT_GE(mftBefore.size(), 2u) << Describe(mftBefore);
  const Runs blockerBefore = IstatRuns(image, blocker, 128);
  ASSERT_FALSE(blockerBefore.empty());
  ASSERT_EQ(blockerBefore[0].first, mftBefore[0].first + mftBefore[0].second) << "nothing stands behind the MFT";
  if (c.scatteredClusters > 0) {
    ASSERT_EQ(ScatterMft(image, c.scatteredClusters), c.scatteredClusters);
    ASSERT_GT(IstatRuns(image, "0", 128).size(), mftBefore.size() + c.scatteredClusters);
  }
  ASSERT_GE(indexBefore.size(), 2u) << Describe(indexBefore);
  const std::string listing = RunCommand("fls " + ShellQuote(image.string()) + " " + folder);
  ASSERT_NE(listing.find("entry-with-a-long-name-0.dat"), std::string::npos) << listing;

  EXPECT_EQ(MftOutsideZone(image), 1);

  std::string out;
  ASSERT_EQ(RunDefrag(image, out, c.edition), 0) << out;
  EXPECT_GT(JsonNumber(out, "movedFiles"), 0) << out;
  // Gathered, the MFT has its zone right behind it again. 2000 moves no
  // part of the MFT: it stays as it was, and only the folder index moves.
  const bool mftStays = c.blockerKeptInPlace || std::string(c.edition) == "2000";
  EXPECT_EQ(MftOutsideZone(image), mftStays ? 1 : 0);

  const Runs mftAfter = IstatRuns(image, "0", 128);
  const Runs indexAfter = IstatRuns(image, folder, 160);
  const Runs blockerAfter = IstatRuns(image, blocker, 128);
  if (mftStays) {
    EXPECT_EQ(mftAfter, mftBefore) << "after: " << Describe(mftAfter);
    if (c.blockerKeptInPlace) {
      EXPECT_EQ(blockerAfter, blockerBefore);
    }
  } else {
    EXPECT_EQ(mftAfter.size(), 1u) << "before: " << Describe(mftBefore) << "after: " << Describe(mftAfter)
                                   << "moved: " << out;
    // Gathered where it stood: the first run (and the records the boot
    // sector names) never moves.
    ASSERT_FALSE(mftAfter.empty());
    EXPECT_EQ(mftAfter[0].first, mftBefore[0].first);
    // The movable file that stood behind it was moved out of the way.
    ASSERT_FALSE(blockerAfter.empty());
    EXPECT_GE(blockerAfter[0].first, mftAfter[0].first + mftAfter[0].second) << Describe(blockerAfter);
  }
  EXPECT_EQ(indexAfter.size(), 1u) << "before: " << Describe(indexBefore) << "after: " << Describe(indexAfter);
  EXPECT_EQ(RunCommand("fls " + ShellQuote(image.string()) + " " + folder), listing);
  int st = -1;
  const std::string report = RunCommand("ntfsfix -n " + ShellQuote(image.string()) + " 2>&1", &st);
  EXPECT_EQ(st, 0) << report;
  for (const auto& [path, data] : fixture.Files) {
    EXPECT_TRUE(ReadBack(image, path) == std::string(data.begin(), data.end())) << path << " changed";
  }

  ASSERT_EQ(RunDefrag(image, out, c.edition), 0) << out;
  if (c.secondPassIdle) {
    EXPECT_EQ(JsonNumber(out, "movedFiles"), 0) << out;
  }
  EXPECT_EQ(IstatRuns(image, "0", 128), mftAfter);
  EXPECT_EQ(IstatRuns(image, folder, 160).size(), 1u);
  EXPECT_EQ(RunCommand("ntfsfix -n " + ShellQuote(image.string()) + " >/dev/null 2>&1; echo $?"), "0\n");
}

INSTANTIATE_TEST_SUITE_P(ClusterSizes, CliMftCompaction,
                         ::testing::Values(SplitCase{512, true}, SplitCase{4096, true}, SplitCase{512, true, 40},
                                           SplitCase{512, true, 0, true}, SplitCase{512, true, 0, false, true},
                                           SplitCase{4096, true, 0, false, true},
                                           SplitCase{512, true, 0, false, true, "2000"}),
                         [](const ::testing::TestParamInfo<SplitCase>& i) {
                           return "Clusters" + std::to_string(i.param.clusterBytes) +
                                  (i.param.scatteredClusters > 0 ? "Scattered" : "") +
                                  (i.param.blockerKeptInPlace ? "BlockerKeptInPlace" : "") +
                                  (i.param.manyInRoot ? "RootIndex" : "") +
                                  (std::string(i.param.edition) == "XP" ? "" : std::string("On") + i.param.edition);
                         });

}  // namespace
