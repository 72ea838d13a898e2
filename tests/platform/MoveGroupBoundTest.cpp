// Moves share barriers in groups, and a kill before a group's switches are
// durable leaves every target of the group claimed and owned by nobody. So
// what lies between two barriers, on either NT backend, never exceeds the
// group bound (bar a single move larger than it), however the moves' sizes
// fall: the move that would cross the bound waits for the next group.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/FileBlockDevice.h"
#include "platform/MoveGroupBound.h"
#include "platform/ntctl/NtVolumeOpen.h"
#include "tests/fat/FatImageFixture.h"
#include "tests/support/PassThroughDevice.h"

namespace zarnix::platform::ntctl {
namespace {

using zarnix::testing::ShellQuote;
using zarnix::testing::RunCommand;

// Counts the bytes written between barriers.
class BarrierCountingDevice final : public zarnix::testing::PassThroughDevice {
 public:
  explicit BarrierCountingDevice(BlockDevice& inner) : PassThroughDevice(inner) {}
  IoStatus WriteAt(std::uint64_t offset, std::span<const std::uint8_t> data) override {
    current_ += data.size();
    return inner_.WriteAt(offset, data);
  }
  IoStatus Sync() override {
    if (current_ > 0) between.push_back(current_);
    current_ = 0;
    return inner_.Sync();
  }
  std::vector<std::uint64_t> between;  // bytes written before each barrier, since the one before

 private:
  std::uint64_t current_ = 0;
};

constexpr std::size_t kBoundFileBytes = std::size_t{6} << 20;  // three of them cross the bound
constexpr int kFiles = 5;

struct BoundBackend {
  const char* name;
  // The command that puts file `index` on the image (the first one formats it).
  std::string (*make)(const std::filesystem::path& image, const std::filesystem::path& content, int index);
};

std::string MakeFat(const std::filesystem::path& image, const std::filesystem::path& content, int index) {
  if (index == 0) RunCommand("mkfs.fat -F 16 -C " + ShellQuote(image.string()) + " 98304 >/dev/null");
  return "mcopy -i " + ShellQuote(image.string()) + " " + ShellQuote(content.string()) + " ::/F" + std::to_string(index) + ".BIN";
}

std::string MakeNtfs(const std::filesystem::path& image, const std::filesystem::path& content, int index) {
  if (index == 0) RunCommand("truncate -s 96M " + ShellQuote(image.string()) + " && mkntfs -F -f -q " + ShellQuote(image.string()));
  return "ntfscp -f " + ShellQuote(image.string()) + " " + ShellQuote(content.string()) + " F" + std::to_string(index) + ".BIN";
}

// The highest free run of count clusters.
std::int64_t HighestFreeRun(NtVolumeControl& v, std::int64_t count) {
  std::vector<std::uint8_t> bits(static_cast<std::size_t>((v.TotalClusters() + 7) / 8));
  VolumeBitmapResult r;
  if (v.GetVolumeBitmap(0, bits, r) != kOk) return -1;
  std::int64_t run = 0;
  for (std::int64_t c = v.TotalClusters() - 1; c >= 0; --c) {
    const bool used = ((bits[static_cast<std::size_t>(c / 8)] >> (c % 8)) & 1) != 0;
    run = used ? 0 : run + 1;
    if (run == count) return c;
  }
  return -1;
}

TEST(MoveGroupBound, NoGroupOfMovesClaimsMoreThanTheBound) {
  const BoundBackend backends[] = {{"FAT under XP", MakeFat}, {"NTFS under XP", MakeNtfs}};
  for (const BoundBackend& b : backends) {
    SCOPED_TRACE(b.name);
    zarnix::testing::TempDir dir;
    const auto image = dir.path() / "v.img";
    const auto content = dir.path() / "content";
    for (int i = 0; i < kFiles; ++i) {
      {
        std::ofstream f(content, std::ios::binary | std::ios::trunc);
        for (std::size_t k = 0; k < kBoundFileBytes; ++k) f.put(static_cast<char>(k * 7 + static_cast<std::size_t>(i)));
      }
      int rc = -1;
      const std::string cmd = b.make(image, content, i);
      RunCommand(cmd + " >/dev/null 2>&1", &rc);
      ASSERT_EQ(rc, 0) << cmd;
    }
    int err = 0;
    auto file = FileBlockDevice::Open(image, true, {}, err);
    ASSERT_NE(file, nullptr) << err;
    BarrierCountingDevice device(*file);
    {
      NtVolumeOpenResult opened = OpenNtVolume(device, true);
      ASSERT_NE(opened.Volume, nullptr) << opened.Message;
      NtVolumeControl& v = *opened.Volume;
      const std::int64_t count = static_cast<std::int64_t>(kBoundFileBytes / v.BytesPerCluster());
      device.between.clear();
      for (int i = 0; i < kFiles; ++i) {
        std::unique_ptr<NtFile> f;
        ASSERT_EQ(v.OpenFile("\\F" + std::to_string(i) + ".BIN", kAccessReadAttributes, f), kOk);
        const std::int64_t target = HighestFreeRun(v, count);
        ASSERT_GE(target, 0);
        ASSERT_EQ(v.MoveFile(*f, 0, target, static_cast<std::uint32_t>(count)), kOk) << i;
      }
      ASSERT_EQ(v.Flush(), kOk);
    }
    // The copies dominate what a group writes; its table, bitmap and record
    // writes add a little.
    constexpr std::uint64_t kMetadataSlack = std::uint64_t{1} << 20;
    int groupsWithCopies = 0;
    for (const std::uint64_t bytes : device.between) {
      EXPECT_LE(bytes, static_cast<std::uint64_t>(kMoveGroupBytes) + kMetadataSlack);
      if (bytes >= kBoundFileBytes) ++groupsWithCopies;
    }
    EXPECT_GE(groupsWithCopies, 2) << "the moves did not share their barriers in bounded groups";
  }
}

}  // namespace
}  // namespace zarnix::platform::ntctl
