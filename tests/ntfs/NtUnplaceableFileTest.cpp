// A fragmented file whose pieces alternate with the only free space: no run
// can ever hold it, so the defragment must end with it fixed rather than
// leave it as work a second defragment could not do either.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <string>

#include "engine/EngineState.h"
#include "engine/VolumePass.h"
#include "ntfs/NtDefrag.h"
#include "tests/support/FakeClock.h"
#include "platform/FileBlockDevice.h"
#include "platform/ntctl/NtVolumeOpen.h"
#include "tests/ntfs/NtfsTestSupport.h"

namespace zarnix::ntfs {
namespace {

using zarnix::testing::PatternBytes;

// Pads of two clusters fill the volume behind a ballast file; every other
// pad is freed and the file written into those holes, then the remaining
// pads are freed: the free space is 2-cluster holes between its pieces.
bool BuildInterleavedImage(const std::filesystem::path& image) {
  std::setlocale(LC_ALL, "C.UTF-8");
  zarnix::testing::NtfsImageBuilder b(image);
  if (!b.Format(8) || !b.Mount()) {
    std::fprintf(stderr, "fixture: cannot format or mount %s\n", image.c_str());
    return false;
  }
  bool ok = b.Create("/", "Pad", true);
  for (int i = 0; ok && i < 120; ++i) {
    const std::string name = "pad" + std::to_string(i);
    ok = b.Create("/Pad", name, false) && b.Append("/Pad/" + name, PatternBytes(1024, 9));
  }
  ok = ok && b.Create("/", "ballast", false);
  while (ok && b.Append("/ballast", std::vector<std::uint8_t>(65536, 0))) {
  }
  while (ok && b.Append("/ballast", std::vector<std::uint8_t>(512, 0))) {
  }
  if (!ok) std::fprintf(stderr, "fixture: pads or ballast failed\n");
  for (int i = 0; ok && i < 120; i += 2) ok = b.Delete("/Pad", "pad" + std::to_string(i));
  if (!ok) std::fprintf(stderr, "fixture: freeing the even pads failed\n");
  ok = ok && b.Create("/", "split.bin", false);
  for (int i = 0; ok && i < 60; ++i) ok = b.Append("/split.bin", PatternBytes(1024, static_cast<std::uint32_t>(i)));
  if (!ok) std::fprintf(stderr, "fixture: writing the split file failed\n");
  for (int i = 1; ok && i < 120; i += 2) {
    b.Delete("/Pad", "pad" + std::to_string(i));  // a pad left here and there does no harm
  }
  b.Unmount();
  return ok;
}

struct UnplaceablePass {
  NtDefragOutcome outcome;
  engine::EngineState s;
};

std::unique_ptr<UnplaceablePass> Defragment(const std::filesystem::path& image, platform::Clock& clock) {
  int err = 0;
  auto device = platform::FileBlockDevice::Open(image, true, {}, err);
  if (!device) return nullptr;
  platform::ntctl::NtVolumeOpenResult opened = platform::ntctl::OpenNtVolume(*device, true);
  if (!opened.Volume) return nullptr;
  auto p = std::make_unique<UnplaceablePass>();
  p->s.Clock = &clock;
  p->s.IsWinNT = true;
  p->s.IsWinXP = true;
  p->s.DriveName = "E:";
  p->s.DriveRoot = "E:\\";
  p->s.MapCellCount = 200;
  NtfsState n;
  p->outcome = DefragNtfsVolume(p->s, n, *opened.Volume, nullptr);
  return p;
}

std::int32_t IndexOf(const engine::EngineState& s, const std::string& name) {
  for (std::int32_t i = 1; i <= s.FileTableCount && static_cast<std::size_t>(i) < s.FileNames.size(); ++i) {
    if (s.FileNames[static_cast<std::size_t>(i)] == name) return i;
  }
  return 0;
}

TEST(NtUnplaceableFile, EndsTheDefragmentFixedAndLeavesNothingMovable) {
  const auto dir = zarnix::testing::MakeTempDir("ntunplaceable");
  const auto image = dir / "v.img";
  ASSERT_TRUE(BuildInterleavedImage(image));
  platform::FakeClock clock;
  for (int pass = 0; pass < 2; ++pass) {
    auto p = Defragment(image, clock);
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->s.Errors.ErrorOccurred) << p->s.Errors.ErrorText;
    const std::int32_t file = IndexOf(p->s, "split.bin");
    ASSERT_GT(file, 0);
    const std::uint32_t flags = p->s.FileTable[static_cast<std::size_t>(file)].Flags;
    EXPECT_NE(flags & engine::Fragmented, 0u) << "pass " << pass << ": the fixture must stay unplaceable";
    EXPECT_NE(flags & engine::KeepInPlace, 0u) << "pass " << pass;
    EXPECT_EQ(engine::CountMovableFragmented(p->s), 0) << "pass " << pass;
    if (pass == 1) {
      EXPECT_EQ(p->outcome.MovedFiles, 0);
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zarnix::ntfs
