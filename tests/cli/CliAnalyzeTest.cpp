/*
 * Runs the analyze subcommand end to end through RunCli on FAT images built with FatImage, and
 * checks its exit code, its stderr text and pieces of its text report. MakeDisk copies a FAT16
 * volume into a disk image at sector 64 and writes an MBR entry for it, so that "image:1" names
 * that partition. JSON and PNG outputs are checked by separate python3 scripts, not by the code
 * under test. Other tests cover bad arguments, a damaged FAT, the PNG checksum functions, drive
 * letters read from a machine folder, and the Windows 98 temporary folder rule.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "cli/CliAnalyze.h"
#include "tests/cli/CliRun.h"
#include "cli/CliPng.h"
#include "infra/SizeText.h"
#include "tests/fat/FatImageFixture.h"

using namespace zarnix;
using namespace zarnix::testing;

namespace {

// A FAT16 volume inside an MBR disk image: partition 1 starts at sector 64.
std::filesystem::path MakeDisk(const TempDir& dir) {
  // 5000 clusters puts the volume in the FAT16 range. The tests below expect the files in /FRAG to
  // give "Fragmented files = 2", with BIG0.DAT among them.
  FatImage vol = FatImage::Create(dir.path() / "vol.img", {.fatBits = 16, .clusters = 5000});
  vol.AddFile("/A fairly long name.txt", std::string(3000, 'a'));
  vol.MakeDir("/FRAG");
  vol.MakeFragmentedFiles("/FRAG", 4, 512);
  const auto disk = dir.path() / "disk.img";
  const auto volBytes = std::filesystem::file_size(vol.path());
  std::filesystem::resize_file(vol.path(), volBytes);
  int st = 0;
  // seek=64 with bs=512 places the volume at byte 32768, which is sector 64 of disk.img.
  // conv=notrunc keeps any bytes already in the target.
  RunCommand("dd if=" + ShellQuote(vol.path().string()) + " of=" + ShellQuote(disk.string()) +
                 " bs=512 seek=64 status=none conv=notrunc",
             &st);
  FatImage d(disk);
  // Fills the first MBR partition entry, which begins at byte 446. Byte +4 is the type (0x06,
  // FAT16), +8 is the starting LBA (64, matching the dd seek), and +12 is the length in sectors.
  d.PatchLe(446 + 4, 0x06, 1);
  d.PatchLe(446 + 8, 64, 4);
  d.PatchLe(446 + 12, volBytes / 512, 4);
  // The 0xAA55 boot signature at byte 510 marks sector 0 as an MBR.
  d.PatchLe(510, 0xAA55, 2);
  return disk;
}

}  // namespace

TEST(CliAnalyze, PartitionOfADiskImagePrintsTheMessageLinesAndFragmentedFiles) {
  TempDir dir;
  const auto disk = MakeDisk(dir);
  const std::string before = Sha256Of(disk);
  // The ":1" suffix picks partition 1 rather than the whole disk, and --no-map leaves the map out
  // of the report.
  const CliRun r = RunCli({"analyze", disk.string() + ":1", "--no-map"});
  EXPECT_EQ(r.code, 0) << r.err;
  // Comparing hashes proves that analyze wrote nothing to the image.
  EXPECT_EQ(Sha256Of(disk), before);
  std::istringstream lines(r.out);
  std::string first;
  std::getline(lines, first);
  // rfind with position 0 only tests for a prefix. Without --drive, the volume is reported as C:.
  EXPECT_EQ(first.rfind("C: FAT volume = ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\nFree space = "), std::string::npos);
  EXPECT_NE(r.out.find("\nFiles = 7, Folders = 1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nFragmented files = 2\n"), std::string::npos) << r.out;
  // The fragmented file's line has 0 before the tab, where the last test uses 1 for the fixed
  // folder.
  EXPECT_NE(r.out.find("0\tC:\\FRAG\\BIG0.DAT"), std::string::npos) << r.out;
}

TEST(CliAnalyze, JsonAndPngOutputs) {
  TempDir dir;
  const auto disk = MakeDisk(dir);
  const auto png = dir.path() / "map.png";
  // "--drive e" relabels the volume, so the first message must start with "E:".
  const CliRun r = RunCli({"analyze", disk.string() + ":1", "--json", "--png", png.string(), "--drive", "e"});
  ASSERT_EQ(r.code, 0) << r.err;
  // Checked by an independent parser.
  int st = 0;
  const auto jsonFile = dir.path() / "out.json";
  std::ofstream(jsonFile) << r.out;
  // The script prints the file count, the fragmented count, the first message and the error field,
  // separated by spaces.
  const std::string files = RunCommand(
      "python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(d[\"files\"], d[\"fragmentedFiles\"], "
      "d[\"messages\"][0], d[\"error\"])' " + ShellQuote(jsonFile.string()), &st);
  EXPECT_EQ(st, 0) << r.out;
  // The first 18 characters hold 7 files, 2 fragmented files and the start of the first message.
  EXPECT_EQ(files.substr(0, 18), "7 2 E: FAT volume ") << files;
  // The script checks the PNG signature and reads width and height from the IHDR bytes 16 to 24.
  // It inflates the first IDAT chunk, which must hold h*(3*w+1) bytes: 3 bytes per RGB pixel plus
  // one filter byte per row. For w=10 and h=2, that is 62 bytes.
  const std::string pngCheck = RunCommand(
      "python3 -c 'import zlib,struct,sys; b=open(sys.argv[1],\"rb\").read(); assert b[:8]==b\"\\x89PNG\\r\\n\\x1a\\n\"; "
      "w,h=struct.unpack(\">II\",b[16:24]); i=b.index(b\"IDAT\"); n=struct.unpack(\">I\",b[i-4:i])[0]; "
      "raw=zlib.decompress(b[i+4:i+4+n]); assert len(raw)==h*(3*w+1); print(w,h)' " + ShellQuote(png.string()), &st);
  EXPECT_EQ(st, 0) << pngCheck;
}

TEST(CliAnalyze, BadInputGivesAClearMessageAndANonZeroExit) {
  TempDir dir;
  const auto disk = MakeDisk(dir);
  FatImage junk = FatImage::Create(dir.path() / "junk.img", {.fatBits = 12, .clusters = 100});
  // Overwrites 20 boot-sector bytes from offset 11, where the BIOS parameter block begins, so the
  // volume can no longer be read as FAT.
  junk.Patch(11, std::vector<std::uint8_t>(20, 0xEE));
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* message;
  };
  // Argument and target problems exit with kExitUsage, and only the unreadable volume gives
  // kExitVolumeErrors. Each message is matched as a substring of stderr.
  const Case cases[] = {
      {{}, cli::kExitUsage, "zarnix-cli: A subcommand is required"},
      {{"frobnicate", "x"}, cli::kExitUsage, "zarnix-cli: unknown command \"frobnicate\""},
      {{"analyze"}, cli::kExitUsage, "zarnix-cli: TARGET is required"},
      {{"analyze", disk.string(), "--bogus"}, cli::kExitUsage, "not expected: --bogus"},
      {{"analyze", disk.string(), "-v", "-q"}, cli::kExitUsage, "excludes"},
      {{"analyze", (dir.path() / "missing.img").string()}, cli::kExitUsage, "no such file"},
      {{"analyze", disk.string() + ":3"}, cli::kExitUsage, "no partition 3"},
      {{"analyze", disk.string(), "--columns", "0"}, cli::kExitUsage, "--columns: Value 0 not in range 1 to 4096"},
      {{"analyze", junk.path().string()}, cli::kExitVolumeErrors, "Invalid media "},
      {{"analyze", dir.path().string()}, cli::kExitUsage, "not an image file"},
  };
  for (const Case& c : cases) {
    const CliRun r = RunCli(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

TEST(CliAnalyze, DamagedVolumeReportsTheSystemsMessage) {
  TempDir dir;
  FatImage img = FatImage::Create(dir.path() / "v.img", {.fatBits = 12, .clusters = 1000});
  img.AddFile("/A.TXT", std::string(2000, 'a'));
  img.PatchLe(512 + 3, 0x01, 1);  // FAT12 entry 2 becomes 1 (low byte 01, keep high nibble 0)
  img.PatchLe(512 + 4, 0x00, 1);
  const CliRun r = RunCli({"analyze", img.path().string(), "--no-map"});
  EXPECT_EQ(r.code, cli::kExitVolumeErrors);
  // Both the general message and the specific "Allocation error" must appear on stderr.
  EXPECT_NE(r.err.find("Structural errors have been detected on this drive."), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Allocation error"), std::string::npos) << r.err;
}

TEST(CliPng, ChecksumsOfKnownInputs) {
  const std::string text = "123456789";
  std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  // These are the standard check values of CRC-32 and Adler-32 for "123456789".
  EXPECT_EQ(cli::Crc32(bytes), 0xCBF43926u);
  EXPECT_EQ(cli::Adler32(bytes), 0x091E01DEu);
}

TEST(CliAnalyze, DriveLetterOfAMachine) {
  TempDir dir;
  const auto disk = MakeDisk(dir);
  const auto machine = dir.path() / "machine";
  std::filesystem::create_directories(machine / "drives" / "C");
  // machine.ini maps C: to a host folder and D: to partition 1 of the disk image.
  std::ofstream(machine / "machine.ini") << "[Machine]\nEdition=98SE\nMemoryMB=128\n[Drives]\nC=folder:drives/C\nD=image:"
                                         << disk.string() << ":1\n";
  // The drive letter is accepted in lower case.
  const CliRun r = RunCli({"analyze", "d:", "--machine", machine.string(), "--no-map"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("D: FAT volume = ", 0), 0u) << r.out;
  // A drive backed by a host folder holds no volume, so analyze refuses it.
  const CliRun folder = RunCli({"analyze", "C:", "--machine", machine.string()});
  EXPECT_EQ(folder.code, cli::kExitUsage);
  EXPECT_NE(folder.err.find("host-folder drive"), std::string::npos) << folder.err;
  // F: has no entry under [Drives].
  const CliRun missing = RunCli({"analyze", "F:", "--machine", machine.string()});
  EXPECT_EQ(missing.code, cli::kExitUsage);
  EXPECT_NE(missing.err.find("no such drive"), std::string::npos) << missing.err;
}

// A bare FAT image is worked as drive C: of Windows 98 SE, whose Windows
// folder is C:\WINDOWS and temporary folder C:\WINDOWS\TEMP: the folder is
// kept in place and listed as fixed, and the files directly in it (not
// those of its subfolders) make "Temp files =", in whole clusters.
TEST(CliAnalyze, TemporaryFolderOfTheWindowsFolderIsFixedAndCounted) {
  TempDir dir;
  FatImage vol = FatImage::Create(dir.path() / "win.img", {.fatBits = 16, .clusters = 5000, .sectorsPerCluster = 4});
  vol.MakeDir("/WINDOWS");
  vol.AddFile("/WINDOWS/SYSTEM.DAT", std::string(5000, 's'));
  vol.AddFile("/WINDOWS/USER.DAT", std::string(3000, 'u'));
  vol.MakeDir("/WINDOWS/TEMP");
  vol.AddFile("/WINDOWS/TEMP/A.TMP", std::string(3000, 'a'));   // 2 clusters of 2048 bytes
  vol.AddFile("/WINDOWS/TEMP/B.TMP", std::string(100, 'b'));    // 1 cluster
  vol.MakeDir("/WINDOWS/TEMP/SUB");
  vol.AddFile("/WINDOWS/TEMP/SUB/C.TMP", std::string(9000, 'c'));  // not directly in the folder
  const CliRun r = RunCli({"analyze", vol.path().string(), "--no-map"});
  ASSERT_EQ(r.code, 0) << r.err;
  // A.TMP takes 2 clusters and B.TMP takes 1. At 4 sectors per cluster that gives 3 × 4 = 12
  // sectors, and SUB/C.TMP is left out.
  EXPECT_NE(r.out.find("\nTemp files = " + FormatSectors(3 * 4) + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n1\tC:\\WINDOWS\\TEMP\n"), std::string::npos) << r.out;
  // Only the folder itself is fixed; its files move like any other.
  EXPECT_EQ(r.out.find("\n1\tC:\\WINDOWS\\TEMP\\"), std::string::npos) << r.out;

  // The same image under NT is no Windows 98 drive: its temporary folder
  // is elsewhere, nothing is counted or fixed.
  const CliRun nt = RunCli({"analyze", vol.path().string(), "--no-map", "--edition", "XP"});
  ASSERT_EQ(nt.code, 0) << nt.err;
  EXPECT_EQ(nt.out.find("Temp files = "), std::string::npos) << nt.out;
  EXPECT_EQ(nt.out.find("\n1\tC:\\WINDOWS\\TEMP\n"), std::string::npos) << nt.out;
}
