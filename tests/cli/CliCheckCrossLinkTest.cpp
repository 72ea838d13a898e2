// zarnix-cli check --fix on FAT volumes where one file's chain runs into
// another's. fsck.fat alone cuts whichever of the two it meets second where
// they meet, intact or not; with the check each file keeps every byte it
// read through its own chain before the correction, fsck.fat -n calls the
// volume clean afterwards, and the output names the pair. Without free
// space for a copy nothing is copied: the damaged file's chain is ended
// where the two meet, so the cut falls on it, and it is listed with its
// sizes and counted in the summary.
#include <gtest/gtest.h>

#include "cli/CliAnalyze.h"
#include "tests/cli/CliCheckDamage.h"
#include "tests/cli/CliJson.h"
#include "tests/cli/CliRun.h"

using namespace zarnix;
using namespace zarnix::testing;

namespace {

struct CrossLinkCase {
  const char* name;
  int fatBits;
  std::int64_t clusters;
  CrossLinkJoin join;
};

constexpr CrossLinkCase kCases[] = {
    {"Fat12Link", 12, 2000, CrossLinkJoin::Link},   {"Fat12Entry", 12, 2000, CrossLinkJoin::Entry},
    {"Fat16Link", 16, 5000, CrossLinkJoin::Link},   {"Fat16Entry", 16, 5000, CrossLinkJoin::Entry},
    {"Fat32Link", 32, 66000, CrossLinkJoin::Link},  {"Fat32Entry", 32, 66000, CrossLinkJoin::Entry},
    {"Fat16PastItsEnd", 16, 5000, CrossLinkJoin::PastItsEnd},
};

bool AnyLineStartsWith(const nlohmann::json& lines, const std::string& start) {
  for (const auto& line : lines) {
    if (line.get<std::string>().rfind(start, 0) == 0) return true;
  }
  return false;
}

class CliCheckCrossLink : public ::testing::TestWithParam<CrossLinkCase> {};

TEST_P(CliCheckCrossLink, EachFileKeepsTheBytesItReadAndThePairIsNamed) {
  TempDir dir;
  const CrossLinked v(dir.path() / "v.img", GetParam().fatBits, GetParam().clusters);
  const std::string otherReads = v.Join(GetParam().join);
  ASSERT_EQ(v.Read("/OTHER.BIN"), otherReads) << "the damage is not the one meant";
  ASSERT_EQ(v.FsckExit(), 1);

  const CliRun fixed = RunCli({"check", v.Image().path().string(), "--fix", "--json"});
  EXPECT_EQ(fixed.code, cli::kExitOk) << fixed.out << fixed.err;
  const nlohmann::json f = ParseCliJson(fixed.out);
  EXPECT_EQ(f["problemsLeft"], false) << fixed.out;
  EXPECT_TRUE(AnyLineStartsWith(f.value("files", nlohmann::json::array()),
                                "\\DIR\\FILE.TXT and \\OTHER.BIN shared 28 clusters"))
      << fixed.out;
  EXPECT_TRUE(f.value("filesCut", nlohmann::json::array()).empty()) << fixed.out;
  EXPECT_EQ(f["summary"], "The problems were corrected.");

  EXPECT_EQ(v.FsckExit(), 0) << "fsck.fat -n still finds problems";
  EXPECT_TRUE(v.Read("/DIR/FILE.TXT") == CrossLinked::kFile) << "the intact file was changed";
  EXPECT_TRUE(v.Read("/OTHER.BIN") == otherReads) << "the file given copies lost what it read";
}

INSTANTIATE_TEST_SUITE_P(Widths, CliCheckCrossLink, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CrossLinkCase>& i) { return std::string(i.param.name); });

TEST(CliCheckCrossLinkFull, WithoutFreeSpaceNothingIsCopiedAndTheFileFsckCutsIsListed) {
  TempDir dir;
  const CrossLinked v(dir.path() / "v.img", 16, 5000);
  v.FillFreeSpace();
  const std::string otherReads = v.Join(CrossLinkJoin::Link);
  ASSERT_EQ(v.Read("/OTHER.BIN"), otherReads);
  const std::map<std::string, std::uint64_t> sizes = {{"\\OTHER.BIN", CrossLinked::kOther.size()},
                                                       {"\\DIR\\FILE.TXT", CrossLinked::kFile.size()}};

  const CliRun fixed = RunCli({"check", v.Image().path().string(), "--fix", "--json"});
  const nlohmann::json f = ParseCliJson(fixed.out);
  EXPECT_TRUE(AnyLineStartsWith(f.value("files", nlohmann::json::array()),
                                "\\DIR\\FILE.TXT and \\OTHER.BIN share 28 clusters: \\OTHER.BIN needs 2 free clusters "
                                "for its own copy and the volume has 0; nothing was copied, so \\OTHER.BIN's chain now ends "
                                "where the two meet"))
      << fixed.out;
  EXPECT_EQ(v.FsckExit(), 0);
  // The cut falls on the file that was damaged already, never the intact one.
  EXPECT_TRUE(v.Read("/DIR/FILE.TXT") == CrossLinked::kFile) << "the intact file was changed";
  // The summary does not claim a plain correction.
  const std::string summary = f.value("summary", "");
  EXPECT_NE(summary.find("The problems were corrected; "), std::string::npos) << summary;
  EXPECT_NE(summary.find("cut (listed above)"), std::string::npos) << summary;
  // Whatever fsck.fat cut is listed, with the sizes mtools sees.
  const nlohmann::json cuts = f.value("filesCut", nlohmann::json::array());
  EXPECT_FALSE(cuts.empty()) << fixed.out;
  for (const auto& cut : cuts) {
    const std::string path = cut["path"].get<std::string>();
    ASSERT_TRUE(sizes.contains(path)) << path;
    EXPECT_EQ(cut["sizeBefore"], sizes.at(path));
    std::string mtoolsPath = path;
    for (char& ch : mtoolsPath) ch = ch == '\\' ? '/' : ch;
    EXPECT_EQ(cut["sizeAfter"], v.Read(mtoolsPath).size()) << path;
    EXPECT_LT(cut["sizeAfter"].get<std::uint64_t>(), sizes.at(path));
  }
}

}  // namespace
