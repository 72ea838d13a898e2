// NTFS volumes whose records claim clusters wrongly: another file's, past
// the end of the volume, or clusters $Bitmap calls free. The analysis must
// call each a structural error, and a defragment and an erase of the free
// space must stop before writing anything (the image byte for byte as it
// was, every file as it was).
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "cli/CliAnalyze.h"
#include "tests/cli/CliRun.h"
#include "tests/platform/NtfsDamage.h"
#include "tests/cli/CliNtfsFixture.h"
#include "tests/fat/FatImageFixture.h"

using namespace zarnix;
using namespace zarnix::testing;

namespace {

// The standard volume, built once for every case.
const fs::path& PristineImage(std::map<std::string, std::vector<std::uint8_t>>& files) {
  static TempDir dir;
  static std::map<std::string, std::vector<std::uint8_t>> built;
  static const fs::path image = [] {
    const fs::path p = dir.path() / "pristine.img";
    EXPECT_TRUE(BuildCliNtfsImage(p, built));
    return p;
  }();
  files = built;
  return image;
}

std::string NtfsCat(const fs::path& image, const std::string& windowsPath) {
  std::string p = windowsPath;
  for (char& c : p) c = c == '\\' ? '/' : c;
  return RunCommand("LC_ALL=C.UTF-8 ntfscat " + ShellQuote(image.string()) + " " + ShellQuote(p) + " 2>/dev/null");
}

struct DamageCase {
  const char* name;
  const char* expected;  // the structural error's own text
  std::function<bool(const fs::path&)> damage;
};

}  // namespace

TEST(CliNtfsDamage, ClaimsThatCollideOrLeaveTheVolumeStopTheDefragmentAndTheEraseBeforeAnyWrite) {
  std::map<std::string, std::vector<std::uint8_t>> files;
  const fs::path& pristine = PristineImage(files);
  ASSERT_GT(RunCountOf(pristine, "/frag1.bin"), 1);
  ASSERT_EQ(RunCountOf(pristine, "/contig.bin"), 1);
  const std::int64_t contig = FirstClusterOf(pristine, "/contig.bin");
  const std::int64_t clusters = ClusterCountOf(pristine);
  ASSERT_GT(contig, 0);
  ASSERT_GT(clusters, 0);

  const DamageCase cases[] = {
      {"fragmented file's last run into another file's first run", "Crosslinked files",
       [&](const fs::path& p) { return RepointLastRun(p, "/frag1.bin", contig); }},
      {"single-run file into another", "Crosslinked files",
       [&](const fs::path& p) { return RepointLastRun(p, "/Long file name.text", contig + 2); }},
      {"run past the end of the volume", "Allocation error",
       [&](const fs::path& p) { return RepointLastRun(p, "/frag2.bin", clusters - 1, 4); }},
      {"run of absurd length", "Allocation error",
       [&](const fs::path& p) { return RepointLastRun(p, "/frag2.bin", FirstClusterOf(p, "/frag2.bin") + 1, 0x7FFFFFF0); }},
      {"live file's clusters free in $Bitmap", "Allocation error",
       [&](const fs::path& p) { return ClearBitmapUnder(p, "/contig.bin", 8); }},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path image = dir.path() / "damaged.img";
    fs::copy_file(pristine, image);
    ASSERT_TRUE(c.damage(image));
    const std::vector<std::uint8_t> before = ReadWholeFile(image);
    std::map<std::string, std::string> contents;
    for (const auto& [path, data] : files) contents[path] = NtfsCat(image, path);
    // The file the damage collides with is intact, as the fixture wrote it.
    EXPECT_EQ(contents["\\contig.bin"], std::string(files["\\contig.bin"].begin(), files["\\contig.bin"].end()));

    const CliRun analyze = RunCli({"analyze", image.string(), "--no-map"});
    EXPECT_EQ(analyze.code, cli::kExitVolumeErrors) << analyze.out << analyze.err;
    EXPECT_NE(analyze.err.find("Structural errors have been detected on this drive."), std::string::npos)
        << analyze.err;
    EXPECT_NE(analyze.err.find(c.expected), std::string::npos) << analyze.err;

    const CliRun defrag = RunCli({"defrag", image.string(), "--no-map"});
    EXPECT_EQ(defrag.code, cli::kExitVolumeErrors) << defrag.out << defrag.err;
    EXPECT_NE(defrag.err.find(c.expected), std::string::npos) << defrag.err;
    EXPECT_TRUE(ReadWholeFile(image) == before) << "the image changed";
    for (const auto& [path, data] : contents) EXPECT_EQ(NtfsCat(image, path), data) << path;

    // An erase of the free space makes the same checks first and refuses
    // the same way: it would otherwise fill clusters a record claims.
    const CliRun erase = RunCli({"erase", image.string()});
    EXPECT_EQ(erase.code, defrag.code) << erase.out << erase.err;
    EXPECT_EQ(erase.err.substr(0, erase.err.find('\n')), defrag.err.substr(0, defrag.err.find('\n'))) << erase.err;
    EXPECT_NE(erase.err.find(c.expected), std::string::npos) << erase.err;
    EXPECT_TRUE(ReadWholeFile(image) == before) << "the erase changed the image";
    for (const auto& [path, data] : contents) EXPECT_EQ(NtfsCat(image, path), data) << path;
  }
}

TEST(CliNtfsDamage, BootSectorWithoutItsSignatureIsRefused) {
  std::map<std::string, std::vector<std::uint8_t>> files;
  const fs::path& pristine = PristineImage(files);
  TempDir dir;
  const fs::path image = dir.path() / "ntfs.img";
  fs::copy_file(pristine, image);
  {
    std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(510);
    f.write("\0\0", 2);
  }
  const std::vector<std::uint8_t> before = ReadWholeFile(image);
  // The analysis reports a volume it cannot read; the defragment, a target
  // it cannot open for writing.
  const std::pair<const char*, int> commands[] = {{"analyze", cli::kExitVolumeErrors}, {"defrag", cli::kExitUsage}};
  for (const auto& [command, code] : commands) {
    SCOPED_TRACE(command);
    const CliRun r = RunCli({command, image.string(), "--no-map"});
    EXPECT_EQ(r.code, code) << r.err;
    EXPECT_NE(r.err.find("not a usable NTFS volume: no boot sector signature"), std::string::npos) << r.err;
  }
  EXPECT_TRUE(ReadWholeFile(image) == before);
}
