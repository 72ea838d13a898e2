// zarnix-cli defrag and the hibernation file: a machine's NTFS drive under
// XP gives the file up for the pass and gets it rebuilt (the machine's
// power management and settings live in its registry); a bare image has no
// machine, so no power management, and its file is left as it is.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/cli/CliRun.h"
#include "infra/RegistryAccess.h"
#include "platform/boot/HiberfileAtStartup.h"
#include "platform/registry/RegistryFiles.h"
#include "tests/fat/FatImageFixture.h"

using namespace zarnix;
using namespace zarnix::testing;

namespace {

using platform::RegRoot;
using platform::RegValue;

constexpr std::size_t kHiberBytes = 64 * 1024;

int Defrag(const std::vector<std::string>& args, std::string& out) {
  const CliRun r = RunCli(args);
  out = r.out + r.err;
  return r.code;
}

fs::path NtfsWithHiberfile(const fs::path& dir) {
  const fs::path image = dir / "d.img";
  const fs::path src = dir / "hiber.bin";
  std::ofstream(src, std::ios::binary) << std::string(kHiberBytes, 'Z');
  int st = -1;
  RunCommand("truncate -s 8M " + ShellQuote(image.string()) + " && mkntfs -F -f -q " + ShellQuote(image.string()) +
                 " >/dev/null && ntfscp -f " + ShellQuote(image.string()) + " " + ShellQuote(src.string()) +
                 " hiberfil.sys >/dev/null",
             &st);
  EXPECT_EQ(st, 0);
  return image;
}

std::string Hiberfile(const fs::path& image) {
  return RunCommand("ntfscat -f " + ShellQuote(image.string()) + " hiberfil.sys");
}

TEST(CliHiberfile, AMachinesDriveGivesTheFileUpAndGetsItRebuilt) {
  TempDir dir;
  const fs::path image = NtfsWithHiberfile(dir.path());
  const fs::path machine = dir.path() / "machine";
  fs::create_directories(machine / "drives" / "C");
  std::ofstream(machine / "machine.ini") << "[Machine]\nEdition=XP\nMemoryMB=128\n[Drives]\nC=folder:drives/C\nD=image:"
                                         << image.string() << "\n";
  {
    platform::RegistryFiles reg(machine / "registry");
    ASSERT_EQ(reg.CreateKey(RegRoot::LocalMachine, platform::kPowerKey), platform::kRegOk);
    ASSERT_EQ(reg.SetValue(RegRoot::LocalMachine, platform::kPowerKey, "HibernateEnabled", RegValue::Dword(1)),
              platform::kRegOk);
  }
  std::string out;
  ASSERT_EQ(Defrag({"defrag", "D:", "--machine", machine.string(), "--no-map"}, out), 0) << out;

  const std::string rebuilt = Hiberfile(image);
  EXPECT_EQ(rebuilt.size(), kHiberBytes);
  EXPECT_EQ(rebuilt.find_first_not_of('\0'), std::string::npos) << "the file was not given up and rebuilt";
  platform::RegistryFiles reg(machine / "registry");
  const auto state = reg.GetValue(RegRoot::LocalMachine, kSettingsKeyPath, "HiberState");
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->dword, 0u);
  const auto size = reg.GetValue(RegRoot::LocalMachine, platform::kPowerKey, "HiberFileBytes");
  ASSERT_TRUE(size.has_value());
  EXPECT_EQ(size->dword, kHiberBytes);
  int st = -1;
  RunCommand("ntfsfix -n " + ShellQuote(image.string()), &st);
  EXPECT_EQ(st, 0);
}

TEST(CliHiberfile, ABareImageHasNoPowerManagementAndKeepsItsFile) {
  TempDir dir;
  const fs::path image = NtfsWithHiberfile(dir.path());
  std::string out;
  ASSERT_EQ(Defrag({"defrag", image.string(), "--no-map"}, out), 0) << out;
  EXPECT_TRUE(Hiberfile(image) == std::string(kHiberBytes, 'Z'));
}

}  // namespace
