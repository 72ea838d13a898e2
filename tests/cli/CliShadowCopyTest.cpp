// zarnix-cli and the shadow copies of a later Windows: the catalog and the
// store in "\System Volume Information" are found by byte offset from the
// shadow-copy header in $Boot, so a defragment leaves them where they lie,
// whichever way it arranges the rest, and the user's previous versions
// survive it. Judged by vshadowinfo, sleuthkit and ntfsfix.
#include <gtest/gtest.h>

#include <set>

#include "tests/cli/CliJson.h"
#include "tests/cli/CliNtfsFixture.h"
#include "tests/cli/CliRun.h"
#include "tests/cli/SleuthkitVolumeChecks.h"
#include "tests/support/ShadowCopyNtfsImage.h"

using namespace zarnix;
using namespace zarnix::testing;

namespace {

struct ShadowCopies {
  int code = -1;
  std::string listing;  // vshadowinfo's output, errors included
};

ShadowCopies ListShadowCopies(const fs::path& image) {
  ShadowCopies s;
  s.listing = RunCommand("vshadowinfo " + ShellQuote(image.string()) + " 2>&1", &s.code);
  return s;
}

// fls's form of a Windows path: no leading backslash, forward slashes.
std::string FlsPath(const std::string& windowsPath) {
  std::string p = windowsPath.substr(1);
  for (char& c : p) c = c == '\\' ? '/' : c;
  return p;
}

struct ShadowCase {
  const char* name;
  std::vector<std::string> options;
};

void PrintTo(const ShadowCase& c, std::ostream* os) { *os << c.name; }

class CliShadowCopyDefrag : public ::testing::TestWithParam<ShadowCase> {};

TEST_P(CliShadowCopyDefrag, LeavesTheCatalogAndStoresWhereTheyLie) {
  TempDir dir;
  const fs::path image = dir.path() / "vss.img";
  ShadowCopyNtfsImage built;
  ASSERT_TRUE(BuildShadowCopyNtfsImage(image, built));
  const ShadowCopies before = ListShadowCopies(image);
  ASSERT_EQ(before.code, 0) << before.listing;
  ASSERT_NE(before.listing.find("Number of stores:\t1"), std::string::npos) << before.listing;

  const DiskVolume volume{image, 0};
  const auto entries = AllocatedEntries(volume);
  const std::string catalog = FlsPath(built.CatalogPath);
  const std::string store = FlsPath(built.StorePath);
  ASSERT_TRUE(entries.count(catalog) && entries.count(store));
  const auto catalogClusters = AllocationLists(volume, entries.at(catalog).inode, true);
  const auto storeClusters = AllocationLists(volume, entries.at(store).inode, true);
  const auto hashes = Hashes(volume, entries);
  for (const auto& [path, data] : built.UserFiles) ASSERT_TRUE(entries.count(FlsPath(path))) << path;
  ASSERT_GT(FragmentedEntries(volume, entries, true).size(), 2u) << "the user's files should start fragmented";

  std::vector<std::string> args = {"defrag", image.string(), "--no-map"};
  args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
  const CliRun r = RunCli(args);
  ASSERT_EQ(r.code, 0) << r.out << r.err;

  const ShadowCopies after = ListShadowCopies(image);
  EXPECT_EQ(after.code, 0) << after.listing;
  EXPECT_EQ(after.listing, before.listing);
  const auto entriesAfter = AllocatedEntries(volume);
  EXPECT_EQ(AllocationLists(volume, entriesAfter.at(catalog).inode, true), catalogClusters);
  EXPECT_EQ(AllocationLists(volume, entriesAfter.at(store).inode, true), storeClusters);
  EXPECT_EQ(Hashes(volume, entriesAfter), hashes);
  // Every file of the user's is whole, the one that only bears the
  // catalog's name too: only the service's own files stay in pieces.
  const auto fragmented = FragmentedEntries(volume, entriesAfter, true);
  EXPECT_EQ(std::set<std::string>(fragmented.begin(), fragmented.end()), (std::set<std::string>{catalog, store}));
  std::string report;
  EXPECT_EQ(CheckVolume(volume, dir.path(), true, report), 0) << report;
}

INSTANTIATE_TEST_SUITE_P(
    Placements, CliShadowCopyDefrag,
    ::testing::Values(ShadowCase{"Standard", {}}, ShadowCase{"Planned", {"--placement", "planned"}},
                      ShadowCase{"NoStrategic", {"--no-strategic"}}, ShadowCase{"MftTuneup", {"--mft-tuneup"}},
                      ShadowCase{"Windows2000", {"--edition", "2000"}}),
    [](const ::testing::TestParamInfo<ShadowCase>& p) { return std::string(p.param.name); });

TEST(CliShadowCopyAnalyze, CountsTheClustersKeptInPlaceOnlyWhereThereAreAny) {
  TempDir dir;
  const fs::path image = dir.path() / "vss.img";
  ShadowCopyNtfsImage built;
  ASSERT_TRUE(BuildShadowCopyNtfsImage(image, built));
  ASSERT_GT(built.ShadowCopyClusters, 0);
  const std::string line = "Kept in place for shadow copies = " + std::to_string(built.ShadowCopyClusters) + " clusters";

  const CliRun text = RunCli({"analyze", image.string(), "--no-map"});
  ASSERT_EQ(text.code, 0) << text.err;
  EXPECT_NE(text.out.find(line + "\n"), std::string::npos) << text.out;
  const CliRun json = RunCli({"analyze", image.string(), "--json"});
  ASSERT_EQ(json.code, 0) << json.err;
  EXPECT_EQ(JsonNumber(json.out, "shadowCopyClusters"), built.ShadowCopyClusters);

  // A volume without them shows neither.
  const fs::path plain = dir.path() / "plain.img";
  std::map<std::string, std::vector<std::uint8_t>> files;
  ASSERT_TRUE(BuildCliNtfsImage(plain, files));
  const CliRun plainText = RunCli({"analyze", plain.string(), "--no-map"});
  EXPECT_EQ(plainText.out.find("shadow copies"), std::string::npos) << plainText.out;
  const nlohmann::json plainJson = ParseCliJson(RunCli({"analyze", plain.string(), "--json"}).out);
  ASSERT_TRUE(plainJson.is_object());
  EXPECT_FALSE(plainJson.contains("shadowCopyClusters"));
}

}  // namespace
