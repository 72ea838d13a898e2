// The drive session tells the NTFS analysis where the machine's Windows
// folder is: ShellIconCache there stays in place, one elsewhere does not.
#include <gtest/gtest.h>

#include "tests/support/ResultAssert.h"
#include "engine/EngineState.h"
#include "engine/VolumePass.h"
#include "tests/support/FakeClock.h"
#include "platform/FileBlockDevice.h"
#include "system/DriveSession.h"
#include "tests/platform/NtCtlImageBuilder.h"

namespace zarnix {
namespace {

TEST(DriveSessionWindowsFolder, ShellIconCacheStaysInPlaceOnlyInTheWindowsFolder) {
  const std::filesystem::path dir = testing::MakeTempDir("winfolder");
  const std::filesystem::path image = dir / "c.img";
  {
    testing::NtfsImageBuilder b(image);
    ASSERT_TRUE(b.Format(8));
    ASSERT_TRUE(b.Mount());
    ASSERT_TRUE(b.Create("/", "WINDOWS", true));
    ASSERT_TRUE(b.Create("/", "Other", true));
    for (const char* parent : {"/WINDOWS", "/Other"}) {
      ASSERT_TRUE(b.Create(parent, "ShellIconCache", false));
      ASSERT_TRUE(b.Append(std::string(parent) + "/ShellIconCache", testing::PatternBytes(20000, 7)));
    }
    b.Unmount();
  }
  platform::FakeClock clock;
  engine::EngineState s;
  s.Clock = &clock;
  system::ApplyEdition(s, platform::Edition::WinXP);
  system::DriveSession session(clock, nullptr, nullptr);
  int err = 0;
  ASSERT_TRUE(Succeeded(session.Begin(platform::FileBlockDevice::Open(image, false, {}, err), 'C',
                                      system::DriveRequest{true, false, false}, s)));
  engine::PassServices services = session.Services();
  engine::VolumePass(s, services);
  ASSERT_FALSE(s.Errors.ErrorOccurred) << s.Errors.ErrorText;
  int seen = 0;
  for (std::int32_t i = 1; i <= s.FileTableCount; ++i) {
    if (s.FileNames[static_cast<std::size_t>(i)] != "ShellIconCache") continue;
    const bool inWindows = engine::FilePathOf(s, i) == "C:\\WINDOWS\\ShellIconCache";
    // Kept in place, which the analysis then makes unmovable.
    const bool kept = (s.FileTable[static_cast<std::size_t>(i)].Flags & (engine::KeepInPlace | engine::Unmovable)) != 0;
    EXPECT_EQ(kept, inWindows) << engine::FilePathOf(s, i);
    ++seen;
  }
  EXPECT_EQ(seen, 2);
  session.End();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zarnix
