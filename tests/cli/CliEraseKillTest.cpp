// An erase under XP killed while its erase file is being built. The erase
// file's pieces share their barriers, so a kill may land anywhere in the
// writing out of a group: after it, every file keeps its content, the
// checker finds at most lost clusters and what is left of the erase file,
// and the next erase removes that leftover, completes and covers every free
// cluster. The built program runs in a process of its own and is killed
// once the erase file shows on the image, at a few of its sizes; no timing
// is asserted.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/FileBlockDevice.h"
#include "platform/files/fat/FatDriveFiles.h"
#include "platform/files/ntfs/NtfsDriveFiles.h"
#include "system/erase/EraseFreeSpace.h"
#include "tests/TestPaths.h"
#include "tests/cli/CliRun.h"
#include "tests/system/EraseImageChecks.h"

namespace zarnix::testing {
namespace {

// 200 small files, every second one deleted: 100 gaps of 1 to 7 clusters
// before 78 MiB of free space, long enough a fill to be killed midway.
fs::path MakeGappedFat32(const fs::path& dir) {
  const fs::path image = dir / "gaps.img";
  RunCommand("truncate -s 80M " + ShellQuote(image.string()) + " && mkfs.fat -F 32 " + ShellQuote(image.string()) +
             " >/dev/null");
  const fs::path src = dir / "src";
  fs::create_directories(src);
  std::string names, gone;
  for (int i = 0; i < 200; ++i) {
    const std::string name = "F" + std::to_string(i) + ".BIN";
    std::ofstream(src / name, std::ios::binary) << std::string(600 + 512 * (i % 7), static_cast<char>('a' + i % 26));
    names += " " + ShellQuote((src / name).string());
    if (i % 2 == 1) gone += " " + ShellQuote("::/" + name);
  }
  const std::string mtools = "MTOOLS_SKIP_CHECK=1 ";
  int rc = -1;
  RunCommand(mtools + "mcopy -i " + ShellQuote(image.string()) + names + " ::/", &rc);
  EXPECT_EQ(rc, 0);
  RunCommand(mtools + "mdel -i " + ShellQuote(image.string()) + gone, &rc);
  EXPECT_EQ(rc, 0);
  return image;
}

// 160 files of 1 to 7 clusters on a 40 MiB NTFS volume, every second one
// deleted.
fs::path MakeGappedNtfs(const fs::path& dir) {
  const fs::path image = dir / "gaps-ntfs.img";
  const std::string q = ShellQuote(image.string());
  int rc = -1;
  RunCommand("truncate -s 40M " + q + " && mkntfs -F -f -q -c 4096 " + q, &rc);
  EXPECT_EQ(rc, 0);
  for (int i = 0; i < 160; ++i) {
    const fs::path src = dir / "src.bin";
    std::ofstream(src, std::ios::binary) << std::string(4096 * (i % 7) + 900, static_cast<char>('k' + i % 13));
    RunCommand("ntfscp -f " + q + " " + ShellQuote(src.string()) + " N" + std::to_string(i) + ".BIN", &rc);
    EXPECT_EQ(rc, 0);
  }
  int err = 0;
  auto device = platform::FileBlockDevice::Open(image, true, {}, err);
  EXPECT_TRUE(device);
  if (!device) return image;
  auto drive = platform::files::OpenNtfsDrive(*device, {});
  EXPECT_TRUE(static_cast<bool>(drive));
  if (drive) {
    for (int i = 1; i < 160; i += 2) EXPECT_EQ((*drive)->Delete("\\N" + std::to_string(i) + ".BIN"), 0);
  }
  return image;
}

// The erase file's size as the image shows it now; -1 when there is none
// (or the image cannot be read as it is being written).
std::int64_t EraseFileBytes(const fs::path& image, bool ntfs) {
  int err = 0;
  auto device = platform::FileBlockDevice::Open(image, false, {}, err);
  if (!device) return -1;
  auto drive = ntfs ? platform::files::OpenNtfsDrive(*device, {.readOnly = true})
                    : platform::files::OpenFatDrive(*device, {});
  if (!drive) return -1;
  platform::files::FileInfo info;
  if ((*drive)->Stat(std::string("\\") + system::kEraseFileName, info) != 0) return -1;
  return static_cast<std::int64_t>(info.size);
}

// The checker's complaints after the kill, less lost clusters and what
// concerns the erase file itself (its size against its chain, which its
// deletion settles). Empty when nothing else is found.
std::string OtherComplaints(const fs::path& image) {
  const auto [rc, out] = CheckVolume(image);
  if (rc == 0) return {};
  if (IsNtfsImage(image)) return out;
  std::istringstream lines(out);
  std::string rest;
  bool aboutEraseFile = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("  ", 0) == 0 && aboutEraseFile) continue;  // the lines under an erase file's name
    aboutEraseFile = line.find("ZARNIX.ZAP") != std::string::npos;
    if (aboutEraseFile || line.empty() || line.rfind("fsck.fat ", 0) == 0 || line.find(" files, ") != std::string::npos ||
        line.find("Leaving filesystem unchanged") != std::string::npos ||
        line.find("Reclaimed") != std::string::npos || line.find("Free cluster summary") != std::string::npos ||
        line.find("FATs differ but appear to be intact") != std::string::npos ||
        line.find("Using first FAT") != std::string::npos || line.find("Perform changes") != std::string::npos) {
      continue;
    }
    rest += line + "\n";
  }
  return rest.empty() ? std::string() : out;
}

struct KillCase {
  const char* name;
  bool ntfs;
  std::int64_t killAtBytes;  // the erase file's size on the image that triggers the kill
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

class CliEraseKill : public ::testing::TestWithParam<KillCase> {};

TEST_P(CliEraseKill, FilesStayIntactAndTheNextEraseCompletes) {
  const KillCase c = GetParam();
  const fs::path program = test::BinaryDir() / "bin" / "zarnix-cli";
  ASSERT_TRUE(fs::exists(program)) << program;
  TempDir dir;
  const fs::path image = c.ntfs ? MakeGappedNtfs(dir.path()) : MakeGappedFat32(dir.path());
  const auto files = FileHashes(image);
  ASSERT_GE(files.size(), 80u);

  const std::string imageArg = image.string();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int quiet = ::open("/dev/null", O_WRONLY);
    ::dup2(quiet, 1);
    ::dup2(quiet, 2);
    ::execl(program.c_str(), "zarnix-cli", "erase", imageArg.c_str(), "--edition", "XP", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Bounded: the erase ends by itself, killed or not.
  bool killed = false;
  int status = 0;
  for (int polls = 0; polls < 600000; ++polls) {
    if (::waitpid(child, &status, WNOHANG) == child) break;
    if (EraseFileBytes(image, c.ntfs) >= c.killAtBytes) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      killed = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ASSERT_TRUE(killed) << "the erase ended (status " << status << ") before its erase file reached "
                      << c.killAtBytes << " bytes";
  ASSERT_TRUE(WIFSIGNALED(status));

  // What is left of the erase file shows as a file added, nothing else.
  std::vector<std::string> changed = ChangedFiles(files, FileHashes(image));
  std::erase(changed, std::string("+") + system::kEraseFileName);
  EXPECT_EQ(changed, std::vector<std::string>{});
  EXPECT_EQ(OtherComplaints(image), "");

  const CliRun again = RunCli({"erase", image.string(), "--edition", "XP"});
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_FALSE(HasEraseFile(image));
  EXPECT_EQ(ScanUnallocated(image, system::kErasePattern).dirtyUnits, 0);
  EXPECT_EQ(ChangedFiles(files, FileHashes(image)), std::vector<std::string>{});
  EXPECT_EQ(OtherComplaints(image), "");
}

INSTANTIATE_TEST_SUITE_P(
    Kills, CliEraseKill,
    ::testing::Values(KillCase{"Fat32AfterAGroup", false, 1}, KillCase{"Fat32HalfWay", false, 30 << 20},
                      KillCase{"NtfsHalfWay", true, 12 << 20}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace zarnix::testing
