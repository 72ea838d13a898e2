// A kill between a move's claim and its switch leaves clusters marked in
// use that no file owns. Every path the program works a volume on finds
// them with the same words and the same way out (check --fix): FAT as
// Windows 98 SE works it (the defragment stops before writing), FAT and
// NTFS as XP works them (the defragment says so before its first move and
// goes on, never touching them).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "cli/CliAnalyze.h"
#include "infra/Report.h"
#include "tests/cli/CliNtfsFixture.h"
#include "tests/cli/CliRun.h"
#include "tests/fat/FatImageFixture.h"
#include "tests/platform/NtfsDamage.h"

using namespace zarnix;
using namespace zarnix::testing;

namespace {

constexpr std::int64_t kLost = 3;

// FAT16 with fragmented files and free clusters at the end; the lost chain
// is a claimed target of three clusters, as a killed move leaves it.
void FatWithFragments(const fs::path& image) {
  FatImage img = FatImage::Create(image, {.fatBits = 16, .clusters = 5000});
  img.MakeDir("/FRAG");
  img.MakeFragmentedFiles("/FRAG", 8, 512);
  img.AddFile("/KEEP.TXT", std::string(3000, 'k'));
}

bool FatLoseClusters(const fs::path& image) {
  const FatImage img(image);
  const std::uint64_t bps = img.LoadLe(11, 2);
  const std::uint64_t fat = img.LoadLe(14, 2) * bps;
  const std::uint64_t size = img.LoadLe(22, 2) * bps;
  const std::uint32_t chain[] = {4900, 4901, 4902};
  static_assert(std::size(chain) == kLost);
  for (std::size_t i = 0; i < std::size(chain); ++i) {
    const std::uint32_t next = i + 1 < std::size(chain) ? chain[i + 1] : 0xFFFF;
    img.PatchLe(fat + 2 * chain[i], next, 2);
    img.PatchLe(fat + size + 2 * chain[i], next, 2);
  }
  return true;
}

void StandardNtfs(const fs::path& image) {
  std::map<std::string, std::vector<std::uint8_t>> files;
  ASSERT_TRUE(BuildCliNtfsImage(image, files));
}

bool NtfsLoseClusters(const fs::path& image) { return MarkFreeClustersInUse(image, kLost) >= 0; }

struct PathCase {
  const char* what;
  void (*build)(const fs::path&);
  bool (*lose)(const fs::path&);
  std::vector<std::string> edition;  // extra arguments
  bool defragStops;                  // Windows 98 SE stops; the NT family goes on
};

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

TEST(CliLostClustersEveryPath, FoundWithTheSameWordsAndGoneAfterCheckFix) {
  const PathCase cases[] = {
      {"FAT under Windows 98 SE", FatWithFragments, FatLoseClusters, {}, true},
      {"FAT under XP", FatWithFragments, FatLoseClusters, {"--edition", "XP"}, false},
      {"NTFS under XP", StandardNtfs, NtfsLoseClusters, {}, false},
  };
  const std::string lostLine = "Lost clusters = " + std::to_string(kLost);
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path image = dir.path() / "v.img";
    c.build(image);
    const std::string hint = "zarnix-cli check " + image.string() + " --fix";

    // A volume as its formatter and its files left it has none.
    const CliRun fresh = RunCli(With({"analyze", image.string(), "--no-map"}, c.edition));
    EXPECT_EQ(fresh.code, cli::kExitOk) << fresh.out << fresh.err;
    EXPECT_EQ(fresh.out.find("Lost clusters"), std::string::npos) << fresh.out;

    ASSERT_TRUE(c.lose(image));
    const CliRun analyzed = RunCli(With({"analyze", image.string(), "--no-map"}, c.edition));
    EXPECT_EQ(analyzed.code, cli::kExitVolumeErrors) << analyzed.out << analyzed.err;
    EXPECT_NE(analyzed.out.find(lostLine), std::string::npos) << analyzed.out;
    EXPECT_NE(analyzed.err.find(report_text::kLostFragments), std::string::npos) << analyzed.err;
    EXPECT_NE(analyzed.err.find(hint), std::string::npos) << analyzed.err;

    const std::vector<std::uint8_t> before = ReadWholeFile(image);
    const CliRun defrag = RunCli(With({"defrag", image.string(), "--no-map"}, c.edition));
    EXPECT_EQ(defrag.code, cli::kExitVolumeErrors) << defrag.out << defrag.err;
    EXPECT_NE(defrag.err.find(report_text::kLostFragments), std::string::npos) << defrag.err;
    EXPECT_NE(defrag.err.find(hint), std::string::npos) << defrag.err;
    if (c.defragStops) {
      EXPECT_TRUE(ReadWholeFile(image) == before) << "a volume with lost clusters was written";
    } else {
      // Said before the first move, and the moves then leave them alone.
      const std::size_t said = defrag.err.find("The defragment goes on");
      EXPECT_NE(said, std::string::npos) << defrag.err;
      EXPECT_TRUE(ReadWholeFile(image) != before) << "the defragment did not go on";
      const CliRun after = RunCli(With({"analyze", image.string(), "--no-map"}, c.edition));
      EXPECT_NE(after.out.find(lostLine), std::string::npos) << after.out;
    }

    const CliRun fixed = RunCli({"check", image.string(), "--fix"});
    EXPECT_EQ(fixed.code, cli::kExitOk) << fixed.out << fixed.err;
    const CliRun clean = RunCli(With({"analyze", image.string(), "--no-map"}, c.edition));
    EXPECT_EQ(clean.code, cli::kExitOk) << clean.out << clean.err;
    EXPECT_EQ(clean.out.find("Lost clusters"), std::string::npos) << clean.out;
    EXPECT_EQ(clean.err.find(report_text::kLostFragments), std::string::npos) << clean.err;
  }
}

}  // namespace
