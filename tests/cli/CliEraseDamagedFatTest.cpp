// zarnix-cli erase on damaged FAT volumes, on both FAT paths (the Windows
// 98 SE device and the NT family's control operations): the erase makes
// the checks a defragment makes before its first write and refuses what
// the defragment refuses, with its exit status and message, leaving the
// image byte for byte as it was. The worst case is a chain that runs into
// a cluster the FAT calls free: that cluster is file data, and an erase
// that trusted the FAT would overwrite it.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "cli/CliAnalyze.h"
#include "tests/cli/CliCheckDamage.h"
#include "tests/cli/CliRun.h"

using namespace zarnix;
using namespace zarnix::testing;

namespace {

// The run's closing message: its last "zarnix-cli: IMAGE: " line, without
// that prefix (a defragment under NT may warn before its first move too).
std::string EndMessage(const std::string& err, const fs::path& image) {
  const std::string prefix = "zarnix-cli: " + image.string() + ": ";
  std::string last;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(prefix, 0) == 0) last = line.substr(prefix.size());
  }
  return last;
}

// Byte offset of a root folder entry of a FAT16 volume, by its 8.3 name.
std::uint64_t RootEntry(const FatImage& img, const std::string& name83) {
  const std::uint64_t bps = img.LoadLe(11, 2);
  const std::uint64_t fatBytes = img.LoadLe(22, 2) * bps;
  const std::uint64_t root = img.LoadLe(14, 2) * bps + 2 * fatBytes;
  const std::vector<std::uint8_t> bytes = img.Bytes();
  for (std::uint64_t at = root; at < root + 32 * img.LoadLe(17, 2); at += 32) {
    if (std::string(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + 11)) ==
        name83) {
      return at;
    }
  }
  ADD_FAILURE() << name83 << " is not in the root folder";
  return root;
}

// Sets a FAT16 entry in both FATs.
void SetFatEntry(const FatImage& img, std::uint64_t cluster, std::uint64_t value) {
  const std::uint64_t bps = img.LoadLe(11, 2);
  const std::uint64_t fat = img.LoadLe(14, 2) * bps;
  const std::uint64_t fatBytes = img.LoadLe(22, 2) * bps;
  img.PatchLe(fat + 2 * cluster, value, 2);
  img.PatchLe(fat + fatBytes + 2 * cluster, value, 2);
}

// The file as mtools reads it, however far it gets along a broken chain.
std::string TypeFile(const fs::path& image, const std::string& path) {
  return RunCommand("MTOOLS_SKIP_CHECK=1 mtype -i " + ShellQuote(image.string()) + " " + ShellQuote("::" + path));
}

struct DamageCase {
  const char* name;
  std::function<void(const DamagedFat&)> damage;
};

}  // namespace

TEST(CliEraseDamagedFat, TheEraseRefusesWhatTheDefragmentRefusesAndWritesNothing) {
  const DamageCase cases[] = {
      {"lost cluster", [](const DamagedFat& v) { v.Apply(FatDamage::LostCluster); }},
      {"cross-linked files", [](const DamagedFat& v) { v.Apply(FatDamage::CrossLink); }},
      {"chain running into a cluster the FAT calls free",
       [](const DamagedFat& v) {
         // GONE.TXT's first cluster is free, and still holds its content
         // (its deleted entry, "?ONE    TXT", still names it); A.TXT's
         // first link is pointed at it.
         const FatImage& img = v.Image();
         const std::uint64_t a = img.LoadLe(RootEntry(img, "A       TXT") + 26, 2);
         const std::uint64_t freed = img.LoadLe(RootEntry(img, "\xE5" "ONE    TXT") + 26, 2);
         ASSERT_NE(freed, 0u);
         SetFatEntry(img, a, freed);
       }},
  };
  for (const char* edition : {"98SE", "XP"}) {
    for (const DamageCase& c : cases) {
      SCOPED_TRACE(std::string(edition) + ": " + c.name);
      TempDir dir;
      const DamagedFat volume(dir.path() / "v.img");
      volume.Image().AddFile("/GONE.TXT", std::string(4000, 'g'));
      volume.Image().Delete("/GONE.TXT");
      c.damage(volume);
      const fs::path& image = volume.Image().path();
      const std::vector<std::uint8_t> before = ReadWholeFile(image);
      const std::string a = TypeFile(image, "/A.TXT");
      const std::map<std::string, std::string> untouched = volume.UntouchedContents();

      // What the defragment does with the same volume (on a copy).
      const fs::path copy = dir.path() / "defrag.img";
      fs::copy_file(image, copy);
      const CliRun defrag = RunCli({"defrag", copy.string(), "--no-map", "--edition", edition});
      const bool refused = defrag.code != cli::kExitOk;
      // The 98 SE defragment refuses all three; the NT family's finds
      // lost clusters no reason to stop.
      if (std::string(edition) == "98SE") {
        EXPECT_TRUE(refused) << defrag.out;
      }

      const CliRun erase = RunCli({"erase", image.string(), "--edition", edition});
      EXPECT_EQ(erase.code, defrag.code) << erase.out << erase.err << defrag.err;
      EXPECT_EQ(EndMessage(erase.err, image), EndMessage(defrag.err, copy)) << erase.err << defrag.err;
      if (refused) {
        EXPECT_TRUE(ReadWholeFile(image) == before) << "the erase wrote";
      }
      EXPECT_EQ(TypeFile(image, "/A.TXT"), a);
      EXPECT_EQ(volume.UntouchedContents(), untouched);
    }
  }
}
