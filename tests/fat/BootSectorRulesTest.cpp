// The analysis and the platform's FAT services read a boot sector by one
// set of rules: a boot sector one of them refuses, the other refuses for
// the same reason, and the analysis adds only its two-FAT rule.
#include <gtest/gtest.h>

#include <cstring>

#include "fat/FatIdentify.h"
#include "platform/files/fat/FatGeometry.h"
#include "tests/fat/FatImageFixture.h"

using namespace zarnix;
using namespace zarnix::testing;

namespace {

// Sector 0 of a volume of the given size; the platform reader sees no more.
class BootSectorDevice final : public platform::BlockDevice {
 public:
  BootSectorDevice(std::vector<std::uint8_t> sector, std::uint64_t volumeBytes)
      : sector_(std::move(sector)), volumeBytes_(volumeBytes) {}
  std::uint64_t SizeBytes() const override { return volumeBytes_; }
  bool IsWritable() const override { return false; }
  platform::IoStatus ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
    if (offset + out.size() > sector_.size()) return EIO;
    std::memcpy(out.data(), sector_.data() + offset, out.size());
    return 0;
  }
  platform::IoStatus WriteAt(std::uint64_t, std::span<const std::uint8_t>) override { return EROFS; }
  platform::IoStatus Sync() override { return 0; }
  std::string Describe() const override { return "boot sector"; }

 private:
  std::vector<std::uint8_t> sector_;
  std::uint64_t volumeBytes_;
};

struct Volume {
  std::vector<std::uint8_t> sector;  // the first 512 bytes as mkfs.fat wrote them
  std::uint64_t bytes = 0;
  std::int64_t dataClusters = 0;     // as fsck.fat counts them
};

Volume Format(const TempDir& dir, const char* name, const FatImageSpec& spec) {
  FatImage img = FatImage::Create(dir.path() / name, spec);
  Volume v;
  v.sector = img.Bytes();
  v.bytes = v.sector.size();
  v.sector.resize(512);
  v.dataClusters = img.Facts().dataClusters;
  return v;
}

struct Patch {
  std::size_t offset;
  std::uint64_t value;
  int width;
};

std::vector<std::uint8_t> Patched(std::vector<std::uint8_t> sector, std::initializer_list<Patch> patches) {
  for (const Patch& p : patches) {
    for (int i = 0; i < p.width; ++i) sector[p.offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(p.value >> (8 * i));
  }
  return sector;
}

std::string PlatformReason(const std::vector<std::uint8_t>& sector, std::uint64_t volumeBytes) {
  BootSectorDevice device(sector, volumeBytes);
  auto g = platform::files::fat::ReadFatGeometry(device);
  return g ? "accepted" : g.error().message;
}

std::string AnalysisReason(const std::vector<std::uint8_t>& sector, std::uint64_t volumeBytes) {
  auto g = fat::ParseBootSector(sector, volumeBytes);
  return g ? "accepted" : g.error().message;
}

}  // namespace

TEST(BootSectorRules, FormattedVolumesAreReadAlikeByBothReaders) {
  TempDir dir;
  for (const Volume& v : {Format(dir, "16.img", {.fatBits = 16, .clusters = 5000}),
                          Format(dir, "32.img", {.fatBits = 32, .clusters = 70000})}) {
    BootSectorDevice device(v.sector, v.bytes);
    auto platformView = platform::files::fat::ReadFatGeometry(device);
    auto analysisView = fat::ParseBootSector(v.sector, v.bytes);
    ASSERT_TRUE(platformView) << platformView.error().message;
    ASSERT_TRUE(analysisView) << analysisView.error().message;
    EXPECT_EQ(platformView->clusterCount, v.dataClusters);
    EXPECT_EQ(analysisView->clusterCount, v.dataClusters);
    EXPECT_EQ(platformView->firstDataSector, analysisView->firstDataSector);
    EXPECT_EQ(platformView->width, analysisView->width);
  }
}

TEST(BootSectorRules, BadBootSectorsAreRefusedAlikeWithTheirReason) {
  TempDir dir;
  // FAT16: 512-byte sectors, 1 sector a cluster, 1 reserved, 2 FATs, 512 root entries.
  const Volume f16 = Format(dir, "16.img", {.fatBits = 16, .clusters = 5000});
  // FAT32: 32 reserved sectors, root folder at cluster 2.
  const Volume f32 = Format(dir, "32.img", {.fatBits = 32, .clusters = 70000});
  struct Case {
    const char* name;
    const Volume& volume;
    std::vector<std::uint8_t> sector;
    const char* reason;  // prefix of the reason both readers give
  };
  const Case cases[] = {
      {"signature cleared", f16, Patched(f16.sector, {{510, 0, 2}}), "no boot sector signature"},
      {"sector size not a power of two", f16, Patched(f16.sector, {{11, 1000, 2}}), "sector size 1000"},
      {"sector size below 512", f16, Patched(f16.sector, {{11, 256, 2}}), "sector size 256"},
      {"no sectors per cluster", f16, Patched(f16.sector, {{13, 0, 1}}), "sectors per cluster 0"},
      {"sectors per cluster not a power of two", f16, Patched(f16.sector, {{13, 3, 1}}), "sectors per cluster 3"},
      {"cluster above 64 KB", f16, Patched(f16.sector, {{11, 1024, 2}, {13, 128, 1}}), "cluster size 131072"},
      {"no reserved sectors", f16, Patched(f16.sector, {{14, 0, 2}}), "no reserved sectors"},
      {"no FAT", f16, Patched(f16.sector, {{16, 0, 1}}), "FAT count 0"},
      {"five FATs", f16, Patched(f16.sector, {{16, 5, 1}}), "FAT count 5"},
      {"no sector count", f16, Patched(f16.sector, {{19, 0, 2}, {32, 0, 4}}), "no sectors"},
      {"more sectors than the device", f16, Patched(f16.sector, {{19, 0, 2}, {32, 1u << 20, 4}}),
       "volume larger than its device"},
      {"no FAT size", f32, Patched(f32.sector, {{36, 0, 4}}), "no FAT sectors"},
      {"FAT12/16 layout without root entries", f16, Patched(f16.sector, {{17, 0, 2}}), "no root folder entries"},
      {"FAT32 layout with root entries", f32, Patched(f32.sector, {{17, 512, 2}}), "FAT32 with a fixed root folder"},
      {"reserved area past the end", f16, Patched(f16.sector, {{14, 0xFFFF, 2}}), "no data area"},
      {"FAT shorter than the clusters", f16, Patched(f16.sector, {{22, 2, 2}}), "FAT too small for"},
      {"FAT32 layout with too few clusters", f32, Patched(f32.sector, {{32, 40000, 4}}),
       "FAT layout does not match"},
      {"FAT32 root cluster 0", f32, Patched(f32.sector, {{44, 0, 4}}), "root cluster 0"},
      {"FAT32 root cluster past the end", f32, Patched(f32.sector, {{44, 0x0FFFFFF0, 4}}), "root cluster"},
      {"FAT32 active FAT that does not exist", f32, Patched(f32.sector, {{40, 0x83, 2}}), "active FAT 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string platformReason = PlatformReason(c.sector, c.volume.bytes);
    EXPECT_EQ(platformReason.rfind(c.reason, 0), 0u) << platformReason;
    EXPECT_EQ(AnalysisReason(c.sector, c.volume.bytes), platformReason);
  }
}

TEST(BootSectorRules, TheAnalysisAloneWantsExactlyTwoFats) {
  TempDir dir;
  const Volume f16 = Format(dir, "16.img", {.fatBits = 16, .clusters = 5000});
  const auto oneFat = Patched(f16.sector, {{16, 1, 1}});
  EXPECT_EQ(PlatformReason(oneFat, f16.bytes), "accepted");
  EXPECT_EQ(AnalysisReason(oneFat, f16.bytes), "FAT count 1");
}
