// Another host process that opens a volume image for writing while the
// program holds it open for writing: the next write is refused (EBUSY)
// rather than mixed with the other program's.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/machine/HostDeviceUse.h"
#include "platform/machine/VolumeAccess.h"
#include "tests/support/ResultAssert.h"
#include "tests/platform/NtCtlImageBuilder.h"

namespace zarnix::platform {
namespace {

namespace fs = std::filesystem;

TEST(ImageWriter, AWriterThatAppearsLaterStopsTheWrites) {
  const fs::path dir = zarnix::testing::MakeTempDir("imgwriter");
  const fs::path image = dir / "v.img";
  { std::ofstream create(image); }
  fs::resize_file(image, 1 << 20);
  DriveBacking b;
  b.kind = BackingKind::Image;
  b.hostPath = image;
  VolumeAccess access;
  auto opened = access.Open(b, VolumeOpenOptions{true, true});
  ASSERT_TRUE(Succeeded(opened));
  std::unique_ptr<BlockDevice>& volume = *opened;
  const std::uint8_t block[512] = {1, 2, 3};
  EXPECT_EQ(volume->WriteAt(0, block), 0);
  EXPECT_EQ(OtherWriter(image, {}), "") << "this process's own descriptors count";

  const pid_t child = ::fork();
  if (child == 0) {
    if (::open(image.c_str(), O_RDWR) < 0) ::_exit(3);
    ::execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
    ::_exit(4);
  }
  ASSERT_GT(child, 0);
  std::string seen;
  for (int i = 0; i < 300 && seen.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    seen = OtherWriter(image, {});
  }
  EXPECT_NE(seen.find("by process " + std::to_string(child)), std::string::npos) << seen;
  // The look is made at most once a second.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(volume->WriteAt(512, block), EBUSY);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  volume.reset();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zarnix::platform
