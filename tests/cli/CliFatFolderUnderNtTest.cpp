// A fragmented folder on a FAT volume defragmented under Windows XP: the
// move loop leaves folders alone there, the folder step makes them whole
// where they stand. After `zarnix-cli defrag --edition XP` the folder is one
// run (sleuthkit's istat), the volume checks clean (fsck.fat -n), the
// folder lists as before (mdir) with every file's content intact (mtype),
// and a fresh analysis lists nothing fragmented.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "tests/cli/CliRun.h"
#include "tests/cli/CliJson.h"
#include "tests/fat/FatImageFixture.h"

using namespace zarnix;
using namespace zarnix::testing;

namespace {

std::vector<std::string> ListedWithTag(const std::string& json, char tag) {
  std::vector<std::string> out;
  const std::regex re(std::string(R"re(\{"tag": ")re") + tag + R"re(", "path": "([^"]*)"\})re");
  for (auto it = std::sregex_iterator(json.begin(), json.end(), re); it != std::sregex_iterator(); ++it) {
    out.push_back((*it)[1]);
  }
  return out;
}

class FatFolderUnderNt : public ::testing::TestWithParam<int> {};

TEST_P(FatFolderUnderNt, DefragmentMakesTheFolderOneRunInPlace) {
  const int bits = GetParam();
  TempDir dir;
  const fs::path image = dir.path() / "v.img";
  FatImage img = FatImage::Create(image, {.fatBits = bits, .clusters = bits == 32 ? 65525 : 5000});
  if (bits == 32) img.PatchLe(img.LoadLe(48, 2) * 512 + 492, 2, 4);  // allocate from the start
  // The folder grows by one 512-byte cluster per 16 entries; a root file
  // written between the rounds lands right behind each of its clusters.
  img.MakeDir("/DIR");
  std::map<std::string, std::string> contents;
  for (int round = 0; round < 4; ++round) {
    const std::string root = "/ROOT" + std::to_string(round) + ".BIN";
    contents[root] = std::string(700, static_cast<char>('r' + round));
    img.AddFile(root, contents[root]);
    for (int k = 0; k < 16; ++k) {
      const std::string name = "/DIR/F" + std::to_string(round) + "_" + std::to_string(k) + ".BIN";
      contents[name] = std::string(300 + 7 * k, static_cast<char>('a' + k));
      img.AddFile(name, contents[name]);
    }
  }
  img.MakeDir("/DIR/SUB");
  contents["/DIR/SUB/INNER.TXT"] = "inside";
  img.AddFile("/DIR/SUB/INNER.TXT", "inside");
  const std::string inode = img.FlsInodes().at("DIR");
  ASSERT_GE(img.IstatRunCount(inode), 3) << "the fixture's folder is not fragmented";
  const std::string listingBefore = img.Mtools("mdir", "-/ -b ::/DIR");
  // The analysis counts the folder once: a fragmented chain, listed as such.
  const CliRun before = RunCli({"analyze", image.string(), "--edition", "XP", "--json", "--no-map"});
  ASSERT_EQ(before.code, 0) << before.err;
  EXPECT_EQ(JsonNumber(before.out, "fragmentedFiles"), 1) << before.out;
  ASSERT_GT(JsonNumber(before.out, "chains"), 0) << before.out;
  EXPECT_EQ(JsonNumber(before.out, "fragmentedPercent"), 100 / JsonNumber(before.out, "chains")) << before.out;
  EXPECT_EQ(ListedWithTag(before.out, '0'), std::vector<std::string>{"C:\\\\DIR"}) << before.out;
  ASSERT_EQ(img.Facts().exitStatus, 0);

  const CliRun first = RunCli({"defrag", image.string(), "--edition", "XP", "--json", "--no-map"});
  ASSERT_EQ(first.code, 0) << first.err << first.out;

  EXPECT_EQ(img.IstatRunCount(inode), 1) << "the folder is still in pieces";
  const FatFacts facts = img.Facts();
  EXPECT_EQ(facts.exitStatus, 0);
  EXPECT_EQ(img.Mtools("mdir", "-/ -b ::/DIR"), listingBefore);
  for (const auto& [path, data] : contents) {
    EXPECT_TRUE(img.Mtools("mtype", ShellQuote("::" + path)) == data) << path << " changed";
  }

  const CliRun analysis = RunCli({"analyze", image.string(), "--edition", "XP", "--json", "--no-map"});
  ASSERT_EQ(analysis.code, 0) << analysis.err;
  EXPECT_TRUE(ListedWithTag(analysis.out, '0').empty()) << analysis.out;
  EXPECT_NE(analysis.out.find("\"fragmentedFiles\": 0"), std::string::npos) << analysis.out;

  // Nothing is left for a second run.
  const CliRun second = RunCli({"defrag", image.string(), "--edition", "XP", "--json", "--no-map"});
  ASSERT_EQ(second.code, 0) << second.err;
  EXPECT_NE(second.out.find("\"movedFiles\": 0"), std::string::npos) << second.out;
}

INSTANTIATE_TEST_SUITE_P(Widths, FatFolderUnderNt, ::testing::Values(16, 32),
                         [](const ::testing::TestParamInfo<int>& i) { return "Fat" + std::to_string(i.param); });

}  // namespace
