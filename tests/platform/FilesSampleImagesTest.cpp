// The real sample disks (a partitioned FAT32 and a partitioned NTFS disk,
// with deleted folders) read through the file services: the same files as
// sleuthkit finds, with the same bytes.
#include <gtest/gtest.h>

#include <set>

#include "tests/support/ResultAssert.h"
#include "platform/files/DriveFiles.h"
#include "platform/files/OpenDrive.h"
#include "platform/ondisk/MbrLayout.h"
#include "tests/platform/FilesTestSupport.h"

namespace zarnix::platform::files {
namespace {

using zarnix::testing::ScratchDir;
using zarnix::testing::Tool;

struct Sample {
  const char* label;
  const char* archive;
};
void PrintTo(const Sample& s, std::ostream* os) { *os << s.label; }

// Partition 1 of the disk, from its MBR.
bool FirstPartition(const std::filesystem::path& disk, FileRange& range) {
  auto bytes = zarnix::testing::ReadHostFile(disk);
  namespace mbr = ondisk::mbr;
  if (bytes.size() < mbr::kSectorSize) return false;
  std::span<const std::uint8_t> sector(bytes.data(), mbr::kSectorSize);
  if (mbr::Signature::Get(sector) != mbr::kSignature) return false;
  auto entry = sector.subspan(mbr::kTableOffset, mbr::kEntrySize);
  range.offset = std::uint64_t{mbr::entry::FirstLba::Get(entry)} * mbr::kSectorSize;
  range.length = std::uint64_t{mbr::entry::SectorCount::Get(entry)} * mbr::kSectorSize;
  return range.length != 0 && range.offset + range.length <= bytes.size();
}

void Walk(DriveFiles& drive, const std::string& folder, std::map<std::string, std::uint64_t>& out) {
  std::vector<FileInfo> list;
  ASSERT_EQ(drive.List(folder.empty() ? "\\" : folder, list), 0) << folder;
  for (const auto& info : list) {
    std::string path = folder + "\\" + info.name;
    if (info.isFolder) {
      Walk(drive, path, out);
    } else {
      std::string slashed = path.substr(1);
      for (auto& c : slashed) c = c == '\\' ? '/' : c;
      out[slashed] = info.size;
    }
  }
}

class SampleImages : public ::testing::TestWithParam<Sample> {};

TEST_P(SampleImages, ServiceAgreesWithSleuthkit) {
  std::filesystem::path archive = std::string("/usr/share/forensics-samples/") + GetParam().archive;
  if (!std::filesystem::exists(archive)) GTEST_SKIP() << archive << " is not installed";
  ScratchDir dir;
  auto disk = dir.path() / "disk.img";
  // xz writes the disk to its output, which is collected whole.
  auto r = Tool({"xz", "-dc", archive.string()}, 128 << 20);
  ASSERT_EQ(r.exitCode, 0);
  zarnix::testing::WriteHostFile(disk, std::vector<std::uint8_t>(r.output.begin(), r.output.end()));
  FileRange range;
  ASSERT_TRUE(FirstPartition(disk, range));
  DriveOpenOptions options;
  options.writable = false;
  auto opened = OpenImageFiles(disk, range, options);
  ASSERT_TRUE(Succeeded(opened));
  std::unique_ptr<DriveFiles> drive = opened.release_value();

  std::map<std::string, std::uint64_t> ours;
  Walk(*drive, "", ours);

  // sleuthkit's view: allocated regular files, without NTFS's own.
  std::string offset = std::to_string(range.offset / 512);
  auto fls = Tool({"fls", "-o", offset, "-r", "-p", "-F", disk.string()}, 4 << 20);
  std::map<std::string, std::string> theirs;  // path -> inode
  std::size_t pos = 0;
  while (pos < fls.output.size()) {
    std::size_t end = fls.output.find('\n', pos);
    if (end == std::string::npos) end = fls.output.size();
    std::string line = fls.output.substr(pos, end - pos);
    pos = end + 1;
    if (line.rfind("r/r ", 0) != 0 || line.find(" * ") != std::string::npos) continue;
    std::size_t colon = line.find(":\t");
    if (colon == std::string::npos) continue;
    std::string path = line.substr(colon + 2);
    if (path.rfind("$", 0) == 0 || path.find("(Volume Label Entry)") != std::string::npos) continue;
    theirs[path] = line.substr(4, colon - 4);
  }
  ASSERT_FALSE(theirs.empty());
  std::set<std::string> ourNames;
  std::set<std::string> theirNames;
  for (const auto& [p, size] : ours) ourNames.insert(p);
  for (const auto& [p, inode] : theirs) theirNames.insert(p);
  EXPECT_EQ(ourNames, theirNames);

  for (const auto& [path, inode] : theirs) {
    if (!ours.count(path)) continue;
    auto icat = Tool({"icat", "-o", offset, disk.string(), inode}, 64 << 20);
    std::vector<std::uint8_t> expected(icat.output.begin(), icat.output.end());
    std::vector<std::uint8_t> data;
    ASSERT_EQ(ReadWholeFile(*drive, "\\" + path, data), 0) << path;
    EXPECT_EQ(data.size(), ours[path]) << path;
    EXPECT_TRUE(data == expected) << path << ": " << data.size() << " vs " << expected.size() << " bytes";
  }
  // Read-only means read-only.
  EXPECT_EQ(drive->Create("\\new.txt", false), EROFS);
}

INSTANTIATE_TEST_SUITE_P(Disks, SampleImages,
                         ::testing::Values(Sample{"Fat32", "fs.vfat.xz"}, Sample{"Ntfs", "fs.ntfs.xz"}),
                         [](const auto& p) { return std::string(p.param.label); });

}  // namespace
}  // namespace zarnix::platform::files
