// What a crash in the middle of a FAT move leaves, clusters claimed in the
// FAT that no file reaches, stops the next defragment ("lost file
// fragments"); freeing them with the repair routine the check-disk offer
// calls is the one step that lets it run again, with every file unchanged.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/CliAnalyze.h"
#include "tests/cli/CliRun.h"
#include "platform/FileBlockDevice.h"
#include "platform/files/fat/LostClusters.h"
#include "tests/cli/CliJson.h"
#include "tests/fat/FatImageFixture.h"

using namespace zarnix;
using namespace zarnix::testing;
using platform::files::fat::RepairLostClusters;

namespace {

// A FAT16 image whose last data clusters are free, with fragmented files.
FatImage Fat16(const fs::path& path) {
  FatImage img = FatImage::Create(path, {.fatBits = 16, .clusters = 5000});
  img.MakeDir("/FRAG");
  img.MakeFragmentedFiles("/FRAG", 8, 512);
  img.AddFile("/KEEP.TXT", std::string(3000, 'k'));
  return img;
}

// Sets FAT16 entry c in both copies.
void SetEntry(const FatImage& img, std::uint32_t c, std::uint32_t value) {
  const std::uint64_t bps = img.LoadLe(11, 2);
  const std::uint64_t fat = img.LoadLe(14, 2) * bps;
  const std::uint64_t size = img.LoadLe(22, 2) * bps;
  img.PatchLe(fat + 2 * c, value, 2);
  img.PatchLe(fat + size + 2 * c, value, 2);
}

zarnix::Result<platform::files::fat::LostClusterCount> Repair(const fs::path& image, bool fix) {
  int err = 0;
  auto device = platform::FileBlockDevice::Open(image, fix, {}, err);
  EXPECT_NE(device, nullptr) << err;
  return RepairLostClusters(*device, fix);
}

}  // namespace

TEST(CliLostClusters, RepairFreesExactlyTheLostClustersAndTheNextDefragmentRuns) {
  TempDir dir;
  FatImage img = Fat16(dir.path() / "v.img");
  const std::string keep = img.Mtools("mtype", "::/KEEP.TXT");
  const FatFacts pristine = img.Facts();
  ASSERT_EQ(pristine.exitStatus, 0);
  // Two lost chains, as two interrupted moves would leave them: a claimed
  // target of three clusters and one of a single cluster.
  SetEntry(img, 4900, 4901);
  SetEntry(img, 4901, 4902);
  SetEntry(img, 4902, 0xFFFF);
  SetEntry(img, 4950, 0xFFFF);
  ASSERT_NE(img.Facts().exitStatus, 0) << "fsck.fat -n does not see the lost chains";

  const CliRun refused = RunCli({"defrag", img.path().string(), "--no-map"});
  EXPECT_EQ(refused.code, cli::kExitVolumeErrors);
  EXPECT_NE(refused.err.find("Analyze found lost file fragments on this drive."), std::string::npos) << refused.err;

  auto counted = Repair(img.path(), false);
  ASSERT_TRUE(counted) << counted.error().message;
  EXPECT_EQ(counted->clusters, 4u);
  EXPECT_EQ(counted->chains, 2u);
  auto repaired = Repair(img.path(), true);
  ASSERT_TRUE(repaired) << repaired.error().message;
  EXPECT_EQ(repaired->clusters, 4u);
  const FatFacts after = img.Facts();
  EXPECT_EQ(after.exitStatus, 0) << "fsck.fat -n finds more to repair";
  EXPECT_EQ(after.usedClusters, pristine.usedClusters);
  EXPECT_EQ(img.Mtools("mtype", "::/KEEP.TXT"), keep);

  const CliRun defrag = RunCli({"defrag", img.path().string(), "--no-map"});
  EXPECT_EQ(defrag.code, cli::kExitOk) << defrag.err;
  EXPECT_EQ(img.Facts().exitStatus, 0);
  EXPECT_EQ(img.Mtools("mtype", "::/KEEP.TXT"), keep);
  // A clean volume has nothing to repair.
  auto again = Repair(img.path(), false);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->clusters, 0u);
}

// The first cluster of a file, as mtools allocated it ("::/NAME <a-b>").
std::uint32_t FirstClusterOf(const FatImage& img, const std::string& path) {
  const std::string out = img.Mtools("mshowfat", ShellQuote("::" + path));
  const auto lt = out.find('<');
  return lt == std::string::npos ? 0 : static_cast<std::uint32_t>(std::stoul(out.substr(lt + 1)));
}

TEST(CliLostClusters, OtherDamageIsLeftToAFullChecker) {
  TempDir dir;
  FatImage img = Fat16(dir.path() / "v.img");
  SetEntry(img, 4950, 0xFFFF);  // a lost cluster beside the damage
  const std::uint32_t keep = FirstClusterOf(img, "/KEEP.TXT");
  const std::uint32_t other = FirstClusterOf(img, "/FRAG/F1.DAT");
  ASSERT_GE(keep, 2u);
  ASSERT_GE(other, 2u);
  const std::vector<std::uint8_t> pristine = ReadWholeFile(img.path());
  struct Case {
    const char* what;
    std::uint32_t value;  // new FAT entry of KEEP.TXT's first cluster
    const char* reason;
  };
  const Case cases[] = {
      {"a chain into a free cluster", 4960, "broken"},
      {"a chain into another file's cluster", other, "reached twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      std::ofstream f(img.path(), std::ios::binary | std::ios::trunc);
      f.write(reinterpret_cast<const char*>(pristine.data()), static_cast<std::streamsize>(pristine.size()));
    }
    SetEntry(img, keep, c.value);
    const std::vector<std::uint8_t> before = ReadWholeFile(img.path());
    auto r = Repair(img.path(), true);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message.find(c.reason), std::string::npos) << r.error().message;
    EXPECT_TRUE(ReadWholeFile(img.path()) == before) << "a damaged volume was written";
  }
}

// A loop of clusters that no file reaches has no head to find (each of its
// clusters is pointed to by the one before), yet fsck.fat reclaims it like
// any lost chain: the analysis must report it and a defragment must stop
// before writing, until the repair frees it.
TEST(CliLostClusters, UnownedLoopsAreLostFragmentsToo) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> loop;  // each points to the next, the last to the first
  };
  const Case cases[] = {
      {"two clusters", {4900, 4901}},
      {"three clusters", {4920, 4921, 4922}},
      {"three clusters out of order", {4940, 4944, 4942}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    FatImage img = Fat16(dir.path() / "v.img");
    const std::string keep = img.Mtools("mtype", "::/KEEP.TXT");
    for (std::size_t i = 0; i < c.loop.size(); ++i) SetEntry(img, c.loop[i], c.loop[(i + 1) % c.loop.size()]);
    const std::string fsck = RunCommand("fsck.fat -n " + ShellQuote(img.path().string()));
    EXPECT_NE(fsck.find("Reclaimed " + std::to_string(c.loop.size()) + " unused clusters"), std::string::npos) << fsck;

    const CliRun analyze = RunCli({"analyze", img.path().string(), "--no-map"});
    EXPECT_EQ(analyze.code, cli::kExitVolumeErrors) << analyze.out << analyze.err;
    EXPECT_NE((analyze.out + analyze.err).find("Analyze found lost file fragments on this drive."), std::string::npos)
        << analyze.out << analyze.err;

    const std::vector<std::uint8_t> before = ReadWholeFile(img.path());
    const CliRun refused = RunCli({"defrag", img.path().string(), "--no-map"});
    EXPECT_EQ(refused.code, cli::kExitVolumeErrors);
    EXPECT_NE(refused.err.find("Analyze found lost file fragments on this drive."), std::string::npos) << refused.err;
    EXPECT_TRUE(ReadWholeFile(img.path()) == before) << "a volume with lost fragments was written";

    auto repaired = Repair(img.path(), true);
    ASSERT_TRUE(repaired) << repaired.error().message;
    EXPECT_EQ(repaired->clusters, c.loop.size());
    const CliRun defrag = RunCli({"defrag", img.path().string(), "--no-map"});
    EXPECT_EQ(defrag.code, cli::kExitOk) << defrag.err;
    EXPECT_EQ(img.Facts().exitStatus, 0);
    EXPECT_EQ(img.Mtools("mtype", "::/KEEP.TXT"), keep);
  }
}

// The way out from the command line: check finds the lost clusters (and
// changes nothing), check --fix has the checker correct them (it keeps
// their data as recovered files, as a full checker does), fsck.fat then
// finds nothing and the next defragment runs.
TEST(CliLostClusters, CheckFindsCheckFixCorrectsAndTheNextDefragmentRuns) {
  TempDir dir;
  FatImage img = Fat16(dir.path() / "v.img");
  const std::string keep = img.Mtools("mtype", "::/KEEP.TXT");
  SetEntry(img, 4900, 4901);
  SetEntry(img, 4901, 0xFFFF);
  SetEntry(img, 4950, 0xFFFF);
  ASSERT_NE(img.Facts().exitStatus, 0) << "fsck.fat -n does not see the lost chains";

  const CliRun refused = RunCli({"defrag", img.path().string(), "--no-map"});
  EXPECT_EQ(refused.code, cli::kExitVolumeErrors);
  EXPECT_NE(refused.err.find("Analyze found lost file fragments on this drive."), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("zarnix-cli check " + img.path().string() + " --fix"), std::string::npos) << refused.err;

  const std::vector<std::uint8_t> before = ReadWholeFile(img.path());
  const CliRun found = RunCli({"check", img.path().string()});
  EXPECT_EQ(found.code, cli::kExitVolumeErrors);
  EXPECT_NE(found.out.find("Problems were found; nothing was changed."), std::string::npos) << found.out;
  EXPECT_TRUE(ReadWholeFile(img.path()) == before) << "check without --fix wrote the volume";

  const CliRun fixed = RunCli({"check", img.path().string(), "--fix", "--json"});
  EXPECT_EQ(fixed.code, cli::kExitOk) << fixed.err;
  const nlohmann::json j = ParseCliJson(fixed.out);
  EXPECT_EQ(j["problemsFound"], true) << fixed.out;
  EXPECT_EQ(j["corrected"], true) << fixed.out;
  EXPECT_EQ(j["problemsLeft"], false) << fixed.out;
  EXPECT_EQ(img.Facts().exitStatus, 0) << "fsck.fat -n finds more to repair";

  const CliRun clean = RunCli({"check", img.path().string()});
  EXPECT_EQ(clean.code, cli::kExitOk);
  EXPECT_NE(clean.out.find("No problems were found."), std::string::npos) << clean.out;
  const CliRun defrag = RunCli({"defrag", img.path().string(), "--no-map"});
  EXPECT_EQ(defrag.code, cli::kExitOk) << defrag.err;
  EXPECT_EQ(img.Mtools("mtype", "::/KEEP.TXT"), keep);
  EXPECT_EQ(img.Facts().exitStatus, 0);
}
