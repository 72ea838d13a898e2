// The window's Defragment on a machine's NTFS drive under XP, with
// hibernation allowed: the hibernation file is given up for the pass and
// rebuilt after it, as the command line does (both open drives through the
// drive session). Checked with ntfscat and ntfsfix.
#include "tests/TestPaths.h"
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "AppFakes.h"
#include "MachineWindow.h"
#include "app/EngineDriveEngine.h"
#include "app/MachineVolumes.h"
#include "app/Zarn.h"
#include "infra/RegistryAccess.h"
#include "infra/Settings.h"
#include "platform/boot/HiberfileAtStartup.h"
#include "platform/machine/DriveTable.h"
#include "platform/machine/Machine.h"
#include "platform/registry/MemoryRegistry.h"

namespace zarnix::app {
namespace {

namespace fs = std::filesystem;
using test::Output;
using test::Shell;

constexpr std::size_t kHiberBytes = 64 * 1024;

TEST(MachineHiberfile, TheWindowsDefragmentGivesTheFileUpAndRebuildsIt) {
  if (Shell("command -v mkntfs && command -v ntfscp && command -v ntfscat") != 0) {
    GTEST_SKIP() << "ntfs-3g tools missing";
  }
  const fs::path dir = fs::path(ZARNIX_BINARY_DIR) / "test-app-machine" / "hiberfile";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string image = (dir / "e.img").string();
  std::ofstream(dir / "hiber.bin", std::ios::binary) << std::string(kHiberBytes, 'Z');
  std::ofstream(dir / "a.bin", std::ios::binary) << std::string(100000, 'a');
  ASSERT_EQ(Shell("truncate -s 16M " + image + " && mkntfs -F -f -q " + image + " && ntfscp -f " + image + " " +
                  (dir / "hiber.bin").string() + " hiberfil.sys && ntfscp -f " + image + " " +
                  (dir / "a.bin").string() + " a.bin"),
            0);
  std::string error;
  auto machine = test::MachineWithImageDrive(dir / "machine", 'E', image, platform::Edition::WinXP, error);
  ASSERT_TRUE(machine.has_value()) << error;

  test::MachineWindow mw(*machine);
  platform::MemoryRegistry& registry = mw.registry;
  ASSERT_EQ(registry.CreateKey(platform::RegRoot::LocalMachine, platform::kPowerKey), platform::kRegOk);
  registry.SetValue(platform::RegRoot::LocalMachine, platform::kPowerKey, "HibernateEnabled",
                    platform::RegValue::Dword(1));
  ASSERT_TRUE(mw.Load());
  Zarn& w = *mw.window;
  w.RunDefragment();
  EXPECT_TRUE(mw.messages.shown.empty()) << (mw.messages.shown.empty() ? "" : mw.messages.shown[0]);
  EXPECT_TRUE(w.State().DefragDone);
  mw.volumes.End();

  const std::string rebuilt = Output("ntfscat " + image + " hiberfil.sys");
  EXPECT_EQ(rebuilt.size(), kHiberBytes);
  EXPECT_EQ(rebuilt.find_first_not_of('\0'), std::string::npos) << "the file was not given up and rebuilt";
  const auto state = registry.GetValue(platform::RegRoot::LocalMachine, kSettingsKeyPath, "HiberState");
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->dword, 0u);
  EXPECT_EQ(Shell("ntfsfix -n " + image), 0);
  EXPECT_EQ(Output("ntfscat " + image + " a.bin"), std::string(100000, 'a'));
}

}  // namespace
}  // namespace zarnix::app
