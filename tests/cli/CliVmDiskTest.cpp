// Virtual machine disks as targets: a fragmented raw volume (bare, or as
// partition 1 behind an MBR) converted by qemu-img into each format, under
// a name that says nothing of the format. Analyzing it gives the raw
// image's figures; a defragment leaves qemu-img's check clean and, converted
// back to raw, the checker clean, every file as it was and none fragmented;
// check and drivetest read the guest's volume, not the file's bytes.
// A disk that another qemu process holds is refused with nothing written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "tests/cli/CliJson.h"
#include "tests/cli/CliNtfsFixture.h"
#include "tests/cli/CliRun.h"
#include "tests/cli/CliVolumeReadBack.h"
#include "tests/fat/FatImageFixture.h"

using namespace zarnix;
using namespace zarnix::testing;

namespace {

using Contents = std::map<std::string, std::string>;

constexpr std::uint64_t kPartitionStart = 1 << 20;

Contents BuildVmFat(const fs::path& image) {
  FatImage img = FatImage::Create(image, {.fatBits = 16, .clusters = 5000});
  Contents c;
  img.MakeDir("/FRAG");
  img.MakeFragmentedFiles("/FRAG", 8, 512);
  for (int i = 1; i < 16; i += 2) c["/FRAG/F" + std::to_string(i) + ".DAT"] = std::string(512, static_cast<char>('a' + i % 26));
  for (int i = 0; i < 4; ++i) c["/FRAG/BIG" + std::to_string(i) + ".DAT"] = std::string(1023, 'z');
  for (int i = 0; i < 12; ++i) img.AddFile("/PAD" + std::to_string(i) + ".BIN", std::string(1024, static_cast<char>('A' + i)));
  for (int i = 0; i < 12; i += 2) img.Delete("/PAD" + std::to_string(i) + ".BIN");
  for (int i = 1; i < 12; i += 2) c["/PAD" + std::to_string(i) + ".BIN"] = std::string(1024, static_cast<char>('A' + i));
  std::string text;
  for (int i = 0; i < 900; ++i) text += "line " + std::to_string(i) + " of a long file\n";
  img.AddFile("/LONGFILE.TXT", text);
  c["/LONGFILE.TXT"] = text;
  return c;
}

// The volume as partition 1 of an MBR disk, 1 MiB in.
void WrapInMbr(const fs::path& volume, const fs::path& disk) {
  const std::uint64_t bytes = fs::file_size(volume);
  int st = -1;
  RunCommand("truncate -s " + std::to_string(kPartitionStart + bytes) + " " + ShellQuote(disk.string()) +
                 " && printf 'label: dos\\nstart=2048, type=6\\n' | sfdisk -q " + ShellQuote(disk.string()) +
                 " >/dev/null && dd if=" + ShellQuote(volume.string()) + " of=" + ShellQuote(disk.string()) +
                 " bs=1M seek=1 conv=notrunc status=none",
             &st);
  ASSERT_EQ(st, 0) << "sfdisk or dd failed";
}

// qemu-nbd servers this test program started (through zarnix-cli's code
// running in it) and left behind.
std::string LeftoverServers() {
  return RunCommand("pgrep -P " + std::to_string(::getpid()) + " qemu-nbd || true");
}

struct VmCase {
  const char* name;
  const char* format;   // qemu-img's -O
  const char* options;  // qemu-img's -o, "" for none
  bool mbr;
  bool ntfs;
  bool checkable;  // qemu-img check knows the format
};

class CliVmDisk : public ::testing::TestWithParam<VmCase> {};

TEST_P(CliVmDisk, AnalyzesLikeTheRawImageAndDefragmentsInPlace) {
  const VmCase& c = GetParam();
  TempDir dir;
  const fs::path volume = dir.path() / "vol.raw";
  const Contents contents = c.ntfs ? BuildCliNtfsContents(volume) : BuildVmFat(volume);
  ASSERT_FALSE(contents.empty());
  fs::path raw = volume;
  if (c.mbr) {
    raw = dir.path() / "disk.raw";
    WrapInMbr(volume, raw);
  }
  const std::string suffix = c.mbr ? ":1" : "";
  // A name that says nothing of the format: it is told from the content.
  const fs::path vm = dir.path() / "guest.img";
  int st = -1;
  const std::string options = *c.options ? std::string(" -o ") + c.options : "";
  RunCommand("qemu-img convert -f raw -O " + std::string(c.format) + options + " " + ShellQuote(raw.string()) + " " +
                 ShellQuote(vm.string()),
             &st);
  ASSERT_EQ(st, 0) << "qemu-img convert failed";

  const CliRun rawAnalysis = RunCli({"analyze", raw.string() + suffix, "--json"});
  ASSERT_EQ(rawAnalysis.code, 0) << rawAnalysis.err;
  const CliRun vmAnalysis = RunCli({"analyze", vm.string() + suffix, "--json"});
  ASSERT_EQ(vmAnalysis.code, 0) << vmAnalysis.err;
  const nlohmann::json a = ParseCliJson(rawAnalysis.out), b = ParseCliJson(vmAnalysis.out);
  for (const char* figure : {"fileSystem", "clusterCount", "freeClusters", "usedClusters", "files", "folders",
                             "fragmentedFiles", "fragmentedPercent", "listed"}) {
    EXPECT_EQ(a[figure], b[figure]) << figure;
  }
  EXPECT_EQ(a["map"]["cells"], b["map"]["cells"]);
  ASSERT_GT(b["fragmentedFiles"].get<int>(), 0) << "the fixture has no fragmented file";

  // As a drive letter of a machine.
  const fs::path machine = dir.path() / "m";
  fs::create_directories(machine / "drives" / "C");
  std::ofstream(machine / "machine.ini") << "[Machine]\nEdition=XP\nMemoryMB=128\n[Drives]\nC=folder:drives/C\nD=image:"
                                         << vm.string() << suffix << "\n";
  const CliRun drive = RunCli({"analyze", "D:", "--machine", machine.string(), "--json"});
  ASSERT_EQ(drive.code, 0) << drive.err;
  const nlohmann::json d = ParseCliJson(drive.out);
  for (const char* figure : {"clusterCount", "freeClusters", "files", "fragmentedFiles"}) EXPECT_EQ(a[figure], d[figure]) << figure;

  // The checker and the read test see the guest's volume, not the file.
  const CliRun check = RunCli({"check", vm.string() + suffix});
  EXPECT_EQ(check.code, 0) << check.err << check.out;
  const CliRun readTest = RunCli({"drivetest", vm.string() + suffix, "--seconds", "1"});
  EXPECT_EQ(readTest.code, 0) << readTest.err << readTest.out;

  const CliRun defrag = RunCli({"defrag", vm.string() + suffix, "--json", "--no-map"});
  ASSERT_EQ(defrag.code, 0) << defrag.err << defrag.out;
  EXPECT_GT(JsonNumber(defrag.out, "movedFiles"), 0) << defrag.out;
  EXPECT_EQ(JsonNumber(defrag.out, "fragmentedAfter"), 0) << defrag.out;
  EXPECT_EQ(LeftoverServers(), "");

  if (c.checkable) {
    const std::string report = RunCommand("qemu-img check " + ShellQuote(vm.string()) + " 2>&1", &st);
    EXPECT_EQ(st, 0) << report;
  }
  const fs::path back = dir.path() / "back.raw";
  RunCommand("qemu-img convert -O raw " + ShellQuote(vm.string()) + " " + ShellQuote(back.string()), &st);
  ASSERT_EQ(st, 0) << "qemu-img convert back failed";
  fs::path backVolume = back;
  if (c.mbr) {
    backVolume = dir.path() / "back-vol.raw";
    RunCommand("dd if=" + ShellQuote(back.string()) + " of=" + ShellQuote(backVolume.string()) +
                   " bs=1M skip=1 status=none",
               &st);
    ASSERT_EQ(st, 0);
  }
  std::string report;
  EXPECT_TRUE(VolumeIsClean(backVolume, c.ntfs, report)) << report;
  for (const auto& [path, data] : contents) {
    EXPECT_TRUE(ReadBack(backVolume, path, c.ntfs) == data) << path << " changed";
  }
  const CliRun after = RunCli({"analyze", backVolume.string(), "--json"});
  ASSERT_EQ(after.code, 0) << after.err;
  EXPECT_EQ(ListedPaths(after.out, "fragmented"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Formats, CliVmDisk,
    ::testing::Values(VmCase{"Qcow2", "qcow2", "", false, false, true},
                      VmCase{"Qcow2Mbr", "qcow2", "", true, false, true},
                      VmCase{"Vdi", "vdi", "", false, false, true},
                      VmCase{"VdiMbr", "vdi", "", true, false, true},
                      VmCase{"VmdkSparse", "vmdk", "", false, false, true},
                      VmCase{"VmdkSparseMbr", "vmdk", "", true, false, true},
                      VmCase{"VmdkFlatMbr", "vmdk", "subformat=monolithicFlat", true, false, false},
                      VmCase{"Vhdx", "vhdx", "", false, false, true},
                      VmCase{"VhdxMbr", "vhdx", "", true, false, true},
                      VmCase{"VhdDynamic", "vpc", "", false, false, false},
                      VmCase{"VhdFixedMbr", "vpc", "subformat=fixed", true, false, false},
                      VmCase{"NtfsQcow2", "qcow2", "", false, true, true},
                      VmCase{"NtfsVhdxMbr", "vhdx", "", true, true, true}),
    [](const ::testing::TestParamInfo<VmCase>& i) { return std::string(i.param.name); });

TEST(CliVmDiskRefused, HeldByAnotherQemuProcessOrWithoutQemuNbd) {
  TempDir dir;
  const fs::path volume = dir.path() / "vol.raw";
  BuildVmFat(volume);
  const fs::path vm = dir.path() / "guest.qcow2";
  int st = -1;
  RunCommand("qemu-img convert -f raw -O qcow2 " + ShellQuote(volume.string()) + " " + ShellQuote(vm.string()), &st);
  ASSERT_EQ(st, 0);
  const std::string hash = Sha256Of(vm);

  // Another server holds the disk for writing, as a running VM would.
  const fs::path pidFile = dir.path() / "other.pid";
  RunCommand("qemu-nbd --fork --pid-file=" + ShellQuote(pidFile.string()) + " --socket=" +
                 ShellQuote((dir.path() / "other.sock").string()) + " -f qcow2 " + ShellQuote(vm.string()),
             &st);
  ASSERT_EQ(st, 0) << "the other qemu-nbd did not start";
  const std::string other = RunCommand("cat " + ShellQuote(pidFile.string()));
  // Writing is refused before anything is opened; reading meets qemu's lock.
  const CliRun defrag = RunCli({"defrag", vm.string()});
  const CliRun analyze = RunCli({"analyze", vm.string()});
  RunCommand("kill " + other);
  EXPECT_EQ(defrag.code, 2) << defrag.err;
  EXPECT_NE(defrag.err.find("qemu-nbd"), std::string::npos) << defrag.err;
  EXPECT_EQ(analyze.code, 2) << analyze.err;
  EXPECT_NE(analyze.err.find("in use by another program"), std::string::npos) << analyze.err;
  EXPECT_EQ(LeftoverServers(), "");
  for (int i = 0; i < 100 && RunCommand("kill -0 " + other + " 2>/dev/null && echo up") == "up\n"; ++i) ::usleep(20000);
  EXPECT_EQ(Sha256Of(vm), hash);

  // Without qemu-nbd the error names the package to install.
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", dir.path().c_str(), 1);
  const CliRun missing = RunCli({"analyze", vm.string()});
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(missing.code, 2) << missing.err;
  EXPECT_NE(missing.err.find("qemu-utils"), std::string::npos) << missing.err;
  EXPECT_EQ(Sha256Of(vm), hash);
}

}  // namespace
