// A disk image with a GUID partition table, built at test time: its FAT
// partition named as IMAGE:N (directly, and as a machine's drive) is
// analyzed with the same figures as the same volume as a bare image, and the
// whole disk is refused with the partitions to name.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/cli/CliJson.h"
#include "tests/cli/CliRun.h"
#include "tests/fat/FatImageFixture.h"

using namespace zarnix;
using namespace zarnix::testing;
namespace fs = std::filesystem;

namespace {

TEST(CliGptDisk, APartitionAnalyzesLikeTheBareVolume) {
  if (std::system("command -v sgdisk >/dev/null 2>&1") != 0) GTEST_SKIP() << "sgdisk missing";
  TempDir dir;
  FatImage vol = FatImage::Create(dir.path() / "vol.img", {.fatBits = 16, .clusters = 5000});
  vol.MakeDir("/FRAG");
  vol.MakeFragmentedFiles("/FRAG", 5, 512);
  vol.AddFile("/KEEP.TXT", std::string(3000, 'k'));
  const auto volBytes = fs::file_size(vol.path());

  // Partition 2 (the one analyzed) after a small partition 1, so a reader
  // that took the first entry, or the protective MBR entry, would be caught.
  const fs::path disk = dir.path() / "gpt.img";
  const std::uint64_t firstSector = 4096;
  const std::uint64_t sectors = (volBytes + 511) / 512;
  int st = -1;
  RunCommand("truncate -s " + std::to_string((firstSector + sectors + 2048) * 512) + " " + ShellQuote(disk.string()) +
                 " && sgdisk -n 1:2048:4095 -t 1:8300 -n 2:" + std::to_string(firstSector) + ":" +
                 std::to_string(firstSector + sectors - 1) + " -t 2:0700 " + ShellQuote(disk.string()) +
                 " >/dev/null && dd if=" + ShellQuote(vol.path().string()) + " of=" + ShellQuote(disk.string()) +
                 " bs=512 seek=" + std::to_string(firstSector) + " conv=notrunc status=none",
             &st);
  ASSERT_EQ(st, 0) << "sgdisk or dd failed";

  const CliRun bare = RunCli({"analyze", vol.path().string(), "--json"});
  ASSERT_EQ(bare.code, 0) << bare.err;
  const CliRun part = RunCli({"analyze", disk.string() + ":2", "--json"});
  ASSERT_EQ(part.code, 0) << part.err;
  const nlohmann::json a = ParseCliJson(bare.out), b = ParseCliJson(part.out);
  for (const char* figure : {"fileSystem", "clusterCount", "freeClusters", "usedClusters", "files", "folders",
                             "fragmentedFiles", "fragmentedPercent", "listed"}) {
    EXPECT_EQ(a[figure], b[figure]) << figure;
  }
  EXPECT_EQ(a["map"]["cells"], b["map"]["cells"]);
  EXPECT_GT(a["fragmentedFiles"].get<int>(), 0);

  // As a drive of a machine.
  const std::string machine = (dir.path() / "m").string();
  fs::create_directories(fs::path(machine) / "drives" / "C");
  std::ofstream(fs::path(machine) / "machine.ini")
      << "[Machine]\nEdition=98SE\nMemoryMB=128\n[Drives]\nC=folder:drives/C\nD=image:" << disk.string() << ":2\n";
  const CliRun drive = RunCli({"analyze", "D:", "--machine", machine, "--json"});
  ASSERT_EQ(drive.code, 0) << drive.err;
  EXPECT_EQ(ParseCliJson(drive.out)["fragmentedFiles"], a["fragmentedFiles"]);

  // The whole disk, and a partition the table does not have.
  const CliRun whole = RunCli({"analyze", disk.string()});
  EXPECT_EQ(whole.code, 2);
  EXPECT_EQ(whole.err, "zarnix-cli: " + disk.string() + " is a partitioned disk; name a partition: " + disk.string() +
                           ":1 (no FAT or NTFS) " + disk.string() + ":2 (FAT16)\n");
  const CliRun missing = RunCli({"analyze", disk.string() + ":3"});
  EXPECT_EQ(missing.code, 2);
  EXPECT_NE(missing.err.find("has no partition 3"), std::string::npos) << missing.err;
}

}  // namespace
