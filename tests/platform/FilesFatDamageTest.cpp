// Damaged FAT images: whatever the bytes, the service answers with an error
// or a result, never a crash, a hang or a read outside the volume.
#include <gtest/gtest.h>

#include <functional>

#include "tests/support/ResultAssert.h"
#include "platform/FileBlockDevice.h"
#include "platform/files/DriveFiles.h"
#include "platform/files/fat/FatDriveFiles.h"
#include "tests/platform/FilesTestSupport.h"
#include "tests/support/PassThroughDevice.h"

namespace zarnix::platform::files {
namespace {

using zarnix::testing::Pattern;
using zarnix::testing::ReadHostFile;
using zarnix::testing::ScratchDir;
using zarnix::testing::WriteHostFile;

// Durability barriers only cost time here.
class NoSyncDevice final : public zarnix::testing::PassThroughDevice {
 public:
  explicit NoSyncDevice(BlockDevice& inner) : PassThroughDevice(inner) {}
  IoStatus Sync() override { return 0; }
};

// Visits every folder and file it can reach, reading each file; bounded by
// depth because a damaged folder may contain itself.
void Exercise(DriveFiles& drive, const std::string& folder, int depth) {
  if (depth > 8) return;
  std::vector<FileInfo> list;
  if (drive.List(folder.empty() ? "\\" : folder, list) != 0) return;
  for (const FileInfo& info : list) {
    std::string path = folder + "\\" + info.name;
    if (info.isFolder) {
      Exercise(drive, path, depth + 1);
    } else {
      std::vector<std::uint8_t> data;
      (void)ReadWholeFile(drive, path, data);
      (void)drive.Write(path, info.size / 2, Pattern(1, 3000));
      (void)drive.Truncate(path, info.size / 3);
    }
  }
  (void)WriteWholeFile(drive, folder + "\\new file with a long name.txt", Pattern(2, 5000));
  (void)drive.MakeFolder(folder + "\\New Folder");
  (void)drive.Rename(folder + "\\New Folder", folder + "\\Renamed");
}

TEST(FatDamage, RandomlyDamagedImagesNeverCrashTheService) {
  ScratchDir dir;
  auto image = dir.path() / "v.img";
  ASSERT_TRUE(zarnix::testing::MakeFatImage(image, 12, 1440, 1));
  {
    int err = 0;
    auto dev = FileBlockDevice::Open(image, true, {}, err);
    auto opened = OpenFatDrive(*dev, {});
    ASSERT_TRUE(Succeeded(opened));
    std::unique_ptr<DriveFiles> drive = opened.release_value();
    ASSERT_EQ(drive->MakeFolder("\\Folder A"), 0);
    ASSERT_EQ(drive->MakeFolder("\\Folder A\\Inner"), 0);
    for (int i = 0; i < 12; ++i) {
      ASSERT_EQ(WriteWholeFile(*drive, "\\Folder A\\Inner\\File " + std::to_string(i) + ".dat", Pattern(i, 700 * i)), 0);
      ASSERT_EQ(WriteWholeFile(*drive, "\\f" + std::to_string(i), Pattern(i, 300)), 0);
    }
  }
  const std::vector<std::uint8_t> clean = ReadHostFile(image);
  std::uint64_t x = 12345;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  // The structures all sit in the first 60 KB: boot sector, FATs, root, first folders.
  for (int round = 0; round < 150; ++round) {
    std::vector<std::uint8_t> damaged = clean;
    int flips = 1 + static_cast<int>(next() % 40);
    for (int i = 0; i < flips; ++i) {
      std::size_t at = static_cast<std::size_t>(next() % (60 * 1024));
      damaged[at] = static_cast<std::uint8_t>(next());
    }
    WriteHostFile(image, damaged);
    int err = 0;
    auto dev = FileBlockDevice::Open(image, true, {}, err);
    ASSERT_TRUE(dev);
    NoSyncDevice fast(*dev);
    auto drive = OpenFatDrive(fast, {});
    if (!drive) {
      EXPECT_NE(drive.error().code, 0);
      continue;
    }
    Exercise(**drive, "", 0);
  }
}

}  // namespace
}  // namespace zarnix::platform::files
