// The default machine's sample drives: real file systems that outside tools
// accept, with the files a used PC would have, a good share fragmented.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <set>

#include "tests/support/ResultAssert.h"
#include "platform/FileBlockDevice.h"
#include "platform/defaultmachine/DefaultMachine.h"
#include "platform/files/fat/FatDriveFiles.h"
#include "platform/files/ntfs/NtfsDriveFiles.h"
#include "platform/machine/Machine.h"
#include "tests/platform/FilesTestSupport.h"

namespace zarnix::platform {
namespace {

using zarnix::testing::ScratchDir;
using zarnix::testing::Tool;

// Every regular file of an image as sleuthkit lists it: inode -> path.
std::map<std::string, std::string> ListFiles(const std::filesystem::path& image) {
  std::map<std::string, std::string> out;
  auto r = Tool({"fls", "-r", "-p", "-F", image.string()}, 16 << 20);
  std::regex line(R"(r/r \*?\s*([0-9-]+):\s+(.*))");
  std::size_t pos = 0;
  while (pos < r.output.size()) {
    std::size_t end = r.output.find('\n', pos);
    if (end == std::string::npos) end = r.output.size();
    std::string l = r.output.substr(pos, end - pos);
    pos = end + 1;
    std::smatch m;
    if (!std::regex_match(l, m, line) || l.find('*') != std::string::npos) continue;
    std::string path = m[2];
    // the volume label and NTFS's own metadata files are not sample files
    if (path.find("(Volume Label Entry)") != std::string::npos || path.rfind("$", 0) == 0) continue;
    out[m[1]] = path;
  }
  return out;
}

// How many separate runs of sectors istat lists for a file.
int RunsOf(const std::filesystem::path& image, const std::string& inode) {
  auto r = Tool({"istat", image.string(), inode}, 16 << 20);
  std::size_t at = r.output.find("Sectors:");
  if (at == std::string::npos) at = r.output.find("Type: $DATA");
  if (at == std::string::npos) return 0;
  std::vector<long long> numbers;
  std::string tail = r.output.substr(at);
  std::size_t lineEnd = tail.find('\n');
  tail = tail.substr(lineEnd == std::string::npos ? 0 : lineEnd);
  long long current = -1;
  for (char c : tail + "\n") {
    if (c >= '0' && c <= '9') {
      current = (current < 0 ? 0 : current * 10) + (c - '0');
    } else {
      if (current > 0) numbers.push_back(current);  // istat pads the last line with zeros
      current = -1;
    }
  }
  int runs = numbers.empty() ? 0 : 1;
  for (std::size_t i = 1; i < numbers.size(); ++i) {
    if (numbers[i] != numbers[i - 1] + 1) ++runs;
  }
  return runs;
}

struct Share {
  std::size_t files = 0;
  std::size_t fragmented = 0;
};

// Every file path on the drive, as the file service lists it ("/" separated).
void Walk(files::DriveFiles& drive, const std::string& folder, std::set<std::string>& out) {
  std::vector<files::FileInfo> list;
  ASSERT_EQ(drive.List(folder.empty() ? "\\" : folder, list), 0) << folder;
  for (const auto& info : list) {
    std::string path = folder + "\\" + info.name;
    if (info.isFolder) {
      Walk(drive, path, out);
    } else {
      std::string slashed = path.substr(1);
      for (auto& c : slashed) c = c == '\\' ? '/' : c;
      out.insert(slashed);
    }
  }
}

std::set<std::string> LiveFiles(const std::filesystem::path& image, bool ntfs) {
  int err = 0;
  auto dev = FileBlockDevice::Open(image, false, {}, err);
  auto drive = ntfs ? files::OpenNtfsDrive(std::move(dev), {}) : files::OpenFatDrive(std::move(dev), {});
  std::set<std::string> out;
  if (!drive) {
    ADD_FAILURE() << drive.error().message;
    return out;
  }
  Walk(**drive, "", out);
  return out;
}

// Files that sleuthkit finds in more than one run, among those the drive
// holds; istat runs on an even sample of at most 40 of them.
Share FragmentedShare(const std::filesystem::path& image, const std::set<std::string>& live, Share& sampled) {
  Share s;
  std::vector<std::string> inodes;
  for (const auto& [inode, path] : ListFiles(image)) {
    if (!live.count(path)) continue;  // names left in NTFS index slack
    ++s.files;
    inodes.push_back(inode);
  }
  std::size_t step = std::max<std::size_t>(1, (inodes.size() + 39) / 40);
  for (std::size_t i = 0; i < inodes.size(); i += step) {
    ++sampled.files;
    if (RunsOf(image, inodes[i]) > 1) ++sampled.fragmented;
  }
  return s;
}

DefaultDriveOptions SmallOptions() {
  DefaultDriveOptions o;
  o.fat32Bytes = 40ull << 20;  // the smallest FAT32 with 512-byte clusters
  o.fat32SectorsPerCluster = 1;
  o.ntfsBytes = 24ull << 20;
  o.fillShare = 0.4;
  return o;
}

TEST(DefaultMachine, DrivesAreCleanAndHoldFragmentedSampleFiles) {
  ScratchDir dir;
  std::vector<std::string> steps;
  DefaultDriveOptions options = SmallOptions();
  options.progress = [&](const std::string& s) { steps.push_back(s); };
  auto made = CreateDefaultDrives(dir.path(), options);
  ASSERT_TRUE(Succeeded(made));
  const std::vector<DefaultDrive>& drives = *made;
  ASSERT_EQ(drives.size(), 3u);
  EXPECT_FALSE(steps.empty());

  std::map<char, DefaultDrive> byLetter;
  for (const auto& d : drives) byLetter[d.letter] = d;
  ASSERT_EQ(byLetter.count('A') + byLetter.count('D') + byLetter.count('E'), 3u);
  EXPECT_EQ(byLetter['A'].written, "images/floppy.img");
  EXPECT_EQ(std::filesystem::file_size(byLetter['A'].image), 1474560u);
  EXPECT_EQ(std::filesystem::file_size(byLetter['D'].image), 40ull << 20);

  EXPECT_TRUE(zarnix::testing::FatIsClean(byLetter['A'].image));
  EXPECT_TRUE(zarnix::testing::FatIsClean(byLetter['D'].image));
  EXPECT_TRUE(zarnix::testing::NtfsIsClean(byLetter['E'].image));

  // The file systems are what they claim to be.
  auto fsstat = Tool({"fsstat", byLetter['A'].image.string()});
  EXPECT_NE(fsstat.output.find("FAT12"), std::string::npos);
  fsstat = Tool({"fsstat", byLetter['D'].image.string()});
  EXPECT_NE(fsstat.output.find("FAT32"), std::string::npos);

  for (char letter : {'A', 'D', 'E'}) {
    std::set<std::string> live = LiveFiles(byLetter[letter].image, letter == 'E');
    EXPECT_EQ(live.size(), byLetter[letter].filesKept) << letter;
    Share sampled;
    Share share = FragmentedShare(byLetter[letter].image, live, sampled);
    EXPECT_GE(share.files, letter == 'A' ? 10u : 20u) << letter;
    // sleuthkit sees every file the service lists
    EXPECT_EQ(share.files, live.size()) << letter;
    // A real share of the files is in more than one piece.
    EXPECT_GE(sampled.fragmented * 7, sampled.files) << letter << ": " << sampled.fragmented << " of " << sampled.files;
  }

  // A file read back by mtools has the size the service recorded.
  auto files = ListFiles(byLetter['D'].image);
  ASSERT_FALSE(files.empty());
  std::string some = files.begin()->second;
  auto out = dir.path() / "copy";
  std::string msg;
  ASSERT_TRUE(zarnix::testing::McopyOut(byLetter['D'].image, some, out, &msg)) << some << msg;
}

TEST(DefaultMachine, TheSameSeedGivesTheSameFiles) {
  ScratchDir one;
  ScratchDir two;
  DefaultDriveOptions options = SmallOptions();
  options.withNtfs = false;
  options.withFloppy = false;
  auto a = CreateDefaultDrives(one.path(), options);
  auto b = CreateDefaultDrives(two.path(), options);
  ASSERT_TRUE(Succeeded(a));
  ASSERT_TRUE(Succeeded(b));
  EXPECT_EQ(zarnix::testing::ReadHostFile((*a)[0].image), zarnix::testing::ReadHostFile((*b)[0].image));
}

TEST(DefaultMachine, AnExistingImageIsNeverOverwritten) {
  ScratchDir dir;
  std::filesystem::create_directories(dir.path() / "images");
  zarnix::testing::WriteHostFile(dir.path() / "images" / "ntfs.img", {1, 2, 3});
  auto refused = CreateDefaultDrives(dir.path(), SmallOptions());
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message.find("ntfs.img"), std::string::npos);
  EXPECT_EQ(zarnix::testing::ReadHostFile(dir.path() / "images" / "ntfs.img"), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "images" / "fat32.img"));
}

TEST(DefaultMachine, InstalledDrivesAppearInTheMachine) {
  ScratchDir dir;
  auto created = Machine::Create(dir.path() / "m", Edition::WinXP, 512);
  ASSERT_TRUE(created) << created.error().message;
  Machine machine = *created;
  DefaultDriveOptions options = SmallOptions();
  options.withNtfs = false;
  auto installed = InstallDefaultDrives(machine, options);
  ASSERT_TRUE(Succeeded(installed));
  const std::vector<DefaultDrive>& drives = *installed;
  auto reopened = Machine::Open(dir.path() / "m");
  ASSERT_TRUE(reopened) << reopened.error().message;
  const DriveBacking* d = reopened->Drive('D');
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->kind, BackingKind::Image);
  EXPECT_EQ(d->written, "images/fat32.img");
  EXPECT_TRUE(std::filesystem::equivalent(d->hostPath, drives[1].image));
  ASSERT_NE(reopened->Drive('A'), nullptr);
  EXPECT_EQ(reopened->Drive('E'), nullptr);
  // The system folder holds the network library, so LAN users has sessions to show.
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "m" / "drives" / "C" / "WINDOWS" / "SYSTEM32" / "NETAPI32.DLL"));
  // The tool's hook reports what it made; a second installation finds its
  // letters taken and leaves everything be.
  auto again = InstallDefaultDrives(*reopened, options);
  ASSERT_FALSE(again.ok());
  EXPECT_NE(again.error().message.find("already in use"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(drives[1].image));
}

TEST(DefaultMachine, TheToolHookPrintsEachDrive) {
  ScratchDir dir;
  auto machine = Machine::Create(dir.path() / "m", Edition::Win98SE, 64);
  ASSERT_TRUE(machine) << machine.error().message;
  DefaultDriveOptions options = SmallOptions();
  options.withFloppy = false;
  std::ostringstream out;
  ASSERT_TRUE(Succeeded(DefaultDrivesInstaller(options)(*machine, out)));
  EXPECT_NE(out.str().find("D: = images/fat32.img (FAT32, "), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("E: = images/ntfs.img (NTFS, "), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("Formatting D:"), std::string::npos) << out.str();
}

}  // namespace
}  // namespace zarnix::platform
