// zarnix-cli check judged against the checkers themselves: on FAT images
// damaged at test time its verdict is fsck.fat -n's on a copy, --fix
// leaves a volume fsck.fat -n calls clean with the untouched files as they
// were; a partition is checked on its own bytes and corrected in place;
// on NTFS it finds what ntfsfix finds and what ntfsfix misses.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "cli/CliAnalyze.h"
#include "tests/cli/CliCheckDamage.h"
#include "tests/cli/CliJson.h"
#include "tests/cli/CliRun.h"
#include "tests/platform/NtfsDamage.h"

using namespace zarnix;
using namespace zarnix::testing;

namespace {

// Each instance takes one entry of kFatDamageCases, so the same test runs once on a clean volume
// and once per kind of damage.
class CliCheckFat : public ::testing::TestWithParam<FatDamageCase> {};

TEST_P(CliCheckFat, VerdictIsTheCheckersAndFixLeavesItCleanWithUntouchedFilesKept) {
  TempDir dir;
  const DamagedFat fat(dir.path() / "v.img");
  // Read before Apply, so the reference is the undamaged contents; DamagedFat's damage never
  // reaches these files, so a correct repair must leave them equal.
  const auto untouched = fat.UntouchedContents();
  fat.Apply(GetParam().damage);
  // OracleExit runs fsck.fat -n on copy.img and deletes that copy afterwards, so the image under
  // test is never handed to fsck.fat itself; 1 means problems found, 0 means clean.
  const int oracle = fat.OracleExit(dir.path() / "copy.img");
  // On the Clean case the oracle's verdict is simply used; for every damage case it must be 1,
  // otherwise the expectations below would compare the command against a verdict of no damage.
  if (GetParam().damage != FatDamage::None) {
    ASSERT_EQ(oracle, 1) << "the damage is not damage to fsck.fat";
  }

  const std::vector<std::uint8_t> before = ReadWholeFile(fat.Image().path());
  const CliRun looked = RunCli({"check", fat.Image().path().string(), "--json"});
  // The exit code follows the oracle: fsck.fat's 1 maps to kExitVolumeErrors, anything else to
  // kExitOk.
  EXPECT_EQ(looked.code, oracle == 1 ? cli::kExitVolumeErrors : cli::kExitOk) << looked.out << looked.err;
  const nlohmann::json j = ParseCliJson(looked.out);
  EXPECT_EQ(j["problemsFound"], oracle == 1) << looked.out;
  EXPECT_EQ(j["corrected"], false);
  // A whole-file byte comparison, so even a rewrite with identical bytes passes but any changed
  // byte fails.
  EXPECT_TRUE(ReadWholeFile(fat.Image().path()) == before) << "a check without --fix wrote the volume";

  const CliRun fixed = RunCli({"check", fat.Image().path().string(), "--fix", "--json"});
  // With --fix the command exits kExitOk once the damage is corrected, even though problems were
  // found.
  EXPECT_EQ(fixed.code, cli::kExitOk) << fixed.out << fixed.err;
  const nlohmann::json f = ParseCliJson(fixed.out);
  // corrected is true only where there was damage; on the Clean case nothing may be reported as
  // corrected.
  EXPECT_EQ(f["corrected"], oracle == 1) << fixed.out;
  EXPECT_EQ(f["problemsLeft"], false) << fixed.out;
  // The copy path is reused, which works because the earlier OracleExit call removed its copy.
  EXPECT_EQ(fat.OracleExit(dir.path() / "copy.img"), 0) << "fsck.fat -n still finds problems";
  EXPECT_EQ(fat.UntouchedContents(), untouched);
}

// Cases are named from FatDamageCase::name, for example
// Damage/CliCheckFat.VerdictIs...Kept/CrossLink.
INSTANTIATE_TEST_SUITE_P(Damage, CliCheckFat, ::testing::ValuesIn(kFatDamageCases),
                         [](const ::testing::TestParamInfo<FatDamageCase>& i) { return std::string(i.param.name); });

// An MBR disk image: 1 MiB of partition table and gap, then the volume as
// partition 1, then 1 MiB of a pattern that belongs to no partition.
fs::path DiskAround(const fs::path& volume, const fs::path& disk) {
  // The volume is copied whole into the middle of the disk, so its bytes start exactly 1 MiB in.
  const std::vector<std::uint8_t> bytes = ReadWholeFile(volume);
  // The first 1 MiB is 2048 sectors of 512 bytes, all zero except the partition table written
  // below.
  std::vector<std::uint8_t> out(1 << 20, 0);
  // Integer division drops any tail shorter than a sector from the partition's length.
  const std::uint32_t sectors = static_cast<std::uint32_t>(bytes.size() / 512);
  // 446 is where the MBR's first 16-byte partition entry begins.
  std::uint8_t* e = out.data() + 446;
  // Byte 4 of the entry is the partition type; 0x06 is the FAT16 type code.
  e[4] = 0x06;
  // Sector 2048 times 512 bytes is 1 MiB, the size of the zeroed head, so the partition starts
  // right where the volume bytes are appended.
  const std::uint32_t start = 2048;
  // Bytes 8 to 11 hold the start sector and 12 to 15 the sector count, little-endian: 2048 (0x800)
  // becomes 00 08 00 00.
  for (int i = 0; i < 4; ++i) {
    e[8 + i] = static_cast<std::uint8_t>(start >> (8 * i));
    e[12 + i] = static_cast<std::uint8_t>(sectors >> (8 * i));
  }
  // The 0x55 0xAA signature in the last two bytes of sector 0 marks the MBR as valid.
  out[510] = 0x55;
  out[511] = 0xAA;
  out.insert(out.end(), bytes.begin(), bytes.end());
  // A byte pattern (i*7+3 truncated to 8 bits) rather than zeros, so any write past the
  // partition's end changes bytes that are easy to tell apart.
  for (int i = 0; i < (1 << 20); ++i) out.push_back(static_cast<std::uint8_t>(i * 7 + 3));
  // The temporary stream is flushed and closed at the end of this statement, before the path is
  // returned.
  std::ofstream(disk, std::ios::binary).write(reinterpret_cast<const char*>(out.data()),
                                              static_cast<std::streamsize>(out.size()));
  return disk;
}

// The target "disk.img:1" addresses partition 1, so the check must find and correct the volume at
// its 1 MiB offset while leaving the table, the gap and the trailing pattern alone.
TEST(CliCheckPartition, APartitionIsCheckedAndCorrectedOnItsOwnBytesOnly) {
  TempDir dir;
  const DamagedFat fat(dir.path() / "v.img");
  const auto untouched = fat.UntouchedContents();
  fat.Apply(FatDamage::CrossLink);
  const fs::path disk = DiskAround(fat.Image().path(), dir.path() / "disk.img");
  const std::vector<std::uint8_t> before = ReadWholeFile(disk);

  // A plain check on the partition must report the cross-link and write nothing to the disk.
  const CliRun looked = RunCli({"check", disk.string() + ":1"});
  EXPECT_EQ(looked.code, cli::kExitVolumeErrors) << looked.out << looked.err;
  EXPECT_TRUE(ReadWholeFile(disk) == before);

  const CliRun fixed = RunCli({"check", disk.string() + ":1", "--fix"});
  EXPECT_EQ(fixed.code, cli::kExitOk) << fixed.out << fixed.err;
  const std::vector<std::uint8_t> after = ReadWholeFile(disk);
  ASSERT_EQ(after.size(), before.size());
  // The trailing 1 MiB pattern begins here; the volume occupies the bytes from 1 MiB up to this
  // offset.
  const std::size_t volumeEnd = before.size() - (1 << 20);
  EXPECT_TRUE(std::equal(after.begin(), after.begin() + (1 << 20), before.begin())) << "the table or gap changed";
  EXPECT_TRUE(std::equal(after.begin() + static_cast<std::ptrdiff_t>(volumeEnd), after.end(),
                         before.begin() + static_cast<std::ptrdiff_t>(volumeEnd)))
      << "bytes after the partition changed";
  // The corrected volume, cut out of the disk, is clean to fsck.fat.
  const fs::path cut = dir.path() / "cut.img";
  // The volume's bytes are cut out as offset 1 MiB, length volumeEnd minus 1 MiB, so fsck.fat sees
  // the corrected volume on its own.
  std::ofstream(cut, std::ios::binary)
      .write(reinterpret_cast<const char*>(after.data()) + (1 << 20), static_cast<std::streamsize>(volumeEnd - (1 << 20)));
  int status = -1;
  RunCommand("fsck.fat -n " + ShellQuote(cut.string()), &status);
  EXPECT_EQ(status, 0);
  // FatImage(cut) wraps the existing file so mtools can read the untouched files back from it.
  EXPECT_EQ(UntouchedContentsOf(FatImage(cut)), untouched);
}

TEST(CliCheckPartition, TheForensicsSampleDisksPartitionIsJudgedOnItsOwnBytes) {
  const fs::path xz = "/usr/share/forensics-samples/fs.vfat.xz";
  // The sample disk is optional on the host; without it the test is skipped rather than failed.
  if (!fs::exists(xz)) GTEST_SKIP() << xz << " is not installed";
  TempDir dir;
  const fs::path disk = dir.path() / "disk.img";
  // Appending "; echo $?" makes the captured output xz's exit status, so "0\n" means the
  // decompression succeeded.
  ASSERT_EQ(RunCommand("xz -dc " + ShellQuote(xz.string()) + " > " + ShellQuote(disk.string()) + "; echo $?"), "0\n");
  // The start is in 512-byte sectors, as dd's bs=512 skip below expects; 0 or less means no
  // partition was found.
  const std::int64_t start = FirstPartitionStart(disk);
  ASSERT_GT(start, 0);
  // The oracle: fsck.fat -n on the partition's bytes cut out with dd.
  const fs::path cut = dir.path() / "part.img";
  // Without a count, dd copies from the partition's start to the end of the disk, so the cut holds
  // the partition and anything after it.
  RunCommand("dd if=" + ShellQuote(disk.string()) + " of=" + ShellQuote(cut.string()) +
             " bs=512 skip=" + std::to_string(start) + " status=none");
  int oracle = -1;
  RunCommand("fsck.fat -n " + ShellQuote(cut.string()), &oracle);
  // Only fsck.fat's two verdicts are accepted, so the expected exit code below maps onto one of
  // the command's two codes.
  ASSERT_TRUE(oracle == 0 || oracle == 1);
  // The whole disk is no FAT volume to the checker; the partition is.
  int whole = -1;
  // fsck.fat on the whole disk must not call it clean, which shows a verdict matching the oracle's
  // can only come from reading the partition's own bytes.
  RunCommand("fsck.fat -n " + ShellQuote(disk.string()), &whole);
  EXPECT_NE(whole, 0);

  const std::vector<std::uint8_t> before = ReadWholeFile(disk);
  const CliRun r = RunCli({"check", disk.string() + ":1", "--json"});
  EXPECT_EQ(r.code, oracle == 1 ? cli::kExitVolumeErrors : cli::kExitOk) << r.out << r.err;
  // The shipped sample's partition is expected to be identified as FAT32.
  EXPECT_EQ(ParseCliJson(r.out)["fileSystem"], "FAT32") << r.out;
  EXPECT_TRUE(ReadWholeFile(disk) == before);
}

// A 24 MiB NTFS volume with a live file of several clusters.
fs::path MakeNtfs(const fs::path& dir) {
  const fs::path image = dir / "n.img";
  const fs::path content = dir / "live.bin";
  {
    std::ofstream out(content, std::ios::binary);
    // 200000 bytes of a repeating pattern (i*13 truncated to a char), so the file spans many
    // clusters and a misplaced cluster changes its bytes.
    for (int i = 0; i < 200000; ++i) out.put(static_cast<char>(i * 13));
  }
  int status = -1;
  // The three steps are joined with &&, so status is nonzero if any of them fails: truncate makes
  // the 24 MiB file, mkntfs -F formats a plain file, -f skips zeroing, -q keeps it quiet, and
  // ntfscp -f copies live.bin into the root.
  RunCommand("truncate -s 24M " + ShellQuote(image.string()) + " && mkntfs -F -f -q " + ShellQuote(image.string()) +
                 " && ntfscp -f " + ShellQuote(image.string()) + " " + ShellQuote(content.string()) + " live.bin",
             &status);
  // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value;
  // the caller's checks then fail on a broken image.
  EXPECT_EQ(status, 0);
  return image;
}

// ntfsfix -n only reports; the tests read exit 0 as clean and 1 as problems found.
int NtfsfixOnly(const fs::path& image) {
  int status = -1;
  RunCommand("ntfsfix -n " + ShellQuote(image.string()), &status);
  return status;
}

TEST(CliCheckNtfs, ADamagedMirrorIsFoundAndCorrected) {
  TempDir dir;
  const fs::path image = MakeNtfs(dir.path());
  // The fresh volume must pass first, so a later failure can only come from the damage below.
  ASSERT_EQ(RunCli({"check", image.string()}).code, cli::kExitOk);
  // Record 0's copy in $MFTMirr gets garbage in its attribute area.
  const std::vector<std::uint8_t> boot = ReadWholeFile(image);
  // Bytes per sector, a little-endian 16-bit field at offset 11 of the NTFS boot sector.
  const std::uint64_t bps = boot[11] | (boot[12] << 8);
  std::uint64_t mirror = 0;
  // Offset 0x38 of the boot sector holds $MFTMirr's first cluster as an 8-byte little-endian
  // number, read here from the high byte down.
  for (int i = 7; i >= 0; --i) mirror = (mirror << 8) | boot[0x38 + i];
  // Cluster times bytes per sector times sectors per cluster (byte 13) gives the mirror's byte
  // offset; 0x100 lands inside record 0's attribute area. FatImage serves only to patch bytes.
  FatImage(image).Patch(mirror * bps * boot[13] + 0x100, std::vector<std::uint8_t>(16, 0xAA));
  // ntfsfix must see this damage, or the test would not show the check agreeing with it.
  ASSERT_EQ(NtfsfixOnly(image), 1);

  const CliRun found = RunCli({"check", image.string()});
  EXPECT_EQ(found.code, cli::kExitVolumeErrors) << found.out;
  const CliRun fixed = RunCli({"check", image.string(), "--fix", "--json"});
  EXPECT_EQ(fixed.code, cli::kExitOk) << fixed.out << fixed.err;
  // After the correction ntfsfix must find the mirror consistent again.
  EXPECT_EQ(NtfsfixOnly(image), 0);
}

TEST(CliCheckNtfs, ClustersOfALiveFileFreeInBitmapAreFoundThoughNtfsfixMissesThem) {
  TempDir dir;
  const fs::path image = MakeNtfs(dir.path());
  // Must be positive, because the expected message below is built from this cluster number.
  const std::int64_t first = FirstClusterOf(image, "/live.bin");
  ASSERT_GT(first, 0);
  // The clusters stay owned by live.bin but are marked free in $Bitmap.
  ASSERT_TRUE(ClearBitmapUnder(image, "/live.bin", 3));
  // The point of the test is damage ntfsfix cannot see; if it does, the premise is gone.
  ASSERT_EQ(NtfsfixOnly(image), 0) << "ntfsfix sees this damage after all";

  const CliRun found = RunCli({"check", image.string(), "--json"});
  EXPECT_EQ(found.code, cli::kExitVolumeErrors) << found.out << found.err;
  const nlohmann::json j = ParseCliJson(found.out);
  // The range is inclusive: 3 clusters starting at 100 read "Clusters 100-102".
  const std::string expected = "Clusters " + std::to_string(first) + "-" + std::to_string(first + 2);
  bool named = false;
  // find(...) == 0 requires a line to start with the range, not merely to contain it somewhere.
  for (const auto& line : j["lines"]) named = named || line.get<std::string>().find(expected) == 0;
  EXPECT_TRUE(named) << found.out;
  EXPECT_NE(found.out.find("owned but free: 3"), std::string::npos) << found.out;
  // ntfsfix cannot correct it, and the check says so rather than claim it did.
  const CliRun fixed = RunCli({"check", image.string(), "--fix", "--json"});
  // ntfsfix cannot undo this, so --fix must still exit with kExitVolumeErrors and report
  // problemsLeft.
  EXPECT_EQ(fixed.code, cli::kExitVolumeErrors) << fixed.out;
  EXPECT_EQ(ParseCliJson(fixed.out)["problemsLeft"], true);
  EXPECT_NE(fixed.out.find("it does not correct"), std::string::npos) << fixed.out;
}

TEST(CliCheckNtfs, ARunPointedAtAnotherFilesClustersIsOwnedTwiceAndLeavesItsOwnUnowned) {
  TempDir dir;
  const fs::path image = MakeNtfs(dir.path());
  const fs::path other = dir.path() / "other.bin";
  // 40000 bytes span several clusters, so other.bin has a first cluster to point at.
  std::ofstream(other, std::ios::binary) << std::string(40000, 'o');
  int status = -1;
  RunCommand("ntfscp -f " + ShellQuote(image.string()) + " " + ShellQuote(other.string()) + " other.bin", &status);
  ASSERT_EQ(status, 0);
  // Both files copied in and still clean, so the errors found later come only from the repointing.
  ASSERT_EQ(RunCli({"check", image.string()}).code, cli::kExitOk);
  const std::int64_t target = FirstClusterOf(image, "/other.bin");
  ASSERT_GT(target, 0);
  // live.bin's last run is redirected to 2 clusters starting at other.bin's first cluster, so
  // those 2 clusters gain a second owner.
  ASSERT_TRUE(RepointLastRun(image, "/live.bin", target, 2));

  const CliRun found = RunCli({"check", image.string(), "--json"});
  EXPECT_EQ(found.code, cli::kExitVolumeErrors) << found.out << found.err;
  bool twice = false, unowned = false;
  const nlohmann::json j = ParseCliJson(found.out);
  for (const auto& line : j["lines"]) {
    const std::string text = line.get<std::string>();
    // For a target of 300 the line must start "Clusters 300-301 owned by records ".
    twice = twice || (text.find("Clusters " + std::to_string(target) + "-" + std::to_string(target + 1) +
                                " owned by records ") == 0);
    // The run's former clusters are still marked used in $Bitmap but no record claims them.
    unowned = unowned || text.find("owned by no record") != std::string::npos;
  }
  EXPECT_TRUE(twice) << found.out;
  EXPECT_TRUE(unowned) << "the run's old clusters stay marked in $Bitmap with nobody claiming them\n" << found.out;
}

TEST(CliCheckInUse, AnImageAnotherProgramHoldsCannotBeCorrectedNow) {
  TempDir dir;
  const DamagedFat fat(dir.path() / "v.img");
  fat.Apply(FatDamage::LostCluster);
  const fs::path ready = dir.path() / "locked";
  // The child stands in for another program holding the image; the parent runs the check while the
  // lock is held.
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    // Another program: it holds the image's exclusive lock until killed.
    const int fd = open(fat.Image().path().c_str(), O_RDONLY);
    // _exit leaves without running the parent's exit handlers and test teardown in the child.
    if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
    // The ready file is written only after the lock is held; the temporary stream closes at the
    // end of the statement.
    std::ofstream(ready).put('1');
    // pause blocks until a signal, here the SIGKILL below.
    pause();
    _exit(0);
  }
  // Polls for up to 200 times 20 ms, that is 4 seconds, for the child to report the lock taken.
  for (int i = 0; i < 200 && !fs::exists(ready); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(fs::exists(ready));
  const std::vector<std::uint8_t> before = ReadWholeFile(fat.Image().path());
  const CliRun r = RunCli({"check", fat.Image().path().string(), "--fix"});
  // The holder is killed only after the check has run, so the check met the lock; killing releases
  // it.
  kill(holder, SIGKILL);
  // Reaps the child so no zombie is left.
  waitpid(holder, nullptr, 0);
  // A volume held by another program is reported with kExitUsage and an "in use" message, and not
  // a single byte is written.
  EXPECT_EQ(r.code, cli::kExitUsage) << r.out << r.err;
  EXPECT_NE(r.err.find("in use"), std::string::npos) << r.err;
  EXPECT_TRUE(ReadWholeFile(fat.Image().path()) == before);
}

// A host without the checker's package: the message names the package to
// install. PATH holds only an empty folder while the command runs.
TEST(CliCheckMissingChecker, TheMissingCheckersPackageIsNamed) {
  TempDir dir;
  const DamagedFat fat(dir.path() / "v.img");
  const fs::path noTools = dir.path() / "no-tools";
  fs::create_directory(noTools);
  // getenv's pointer may be invalidated by setenv, so the old value is copied into a string before
  // PATH changes.
  const char* saved = std::getenv("PATH");
  // An unset PATH is restored as an empty one.
  const std::string path = saved != nullptr ? saved : "";
  // With only an empty folder on PATH, fsck.fat cannot be found.
  setenv("PATH", noTools.c_str(), 1);
  const CliRun r = RunCli({"check", fat.Image().path().string()});
  // PATH is restored right after the run so the rest of the tests find their tools again.
  setenv("PATH", path.c_str(), 1);
  EXPECT_NE(r.code, cli::kExitOk) << r.out;
  // Errors carry the program's name as a prefix.
  EXPECT_TRUE(r.err.starts_with("zarnix-cli: ")) << r.err;
  EXPECT_NE(r.err.find("fsck.fat could not be run; it comes with the package dosfstools (apt-get install dosfstools)"),
            std::string::npos)
      << r.err;
}

}  // namespace
