// The menus' view of a real machine folder: files on C: found whatever
// their case, profile folders named as the host stores them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/MachineMenuHost.h"
#include "platform/machine/DriveTable.h"
#include "platform/machine/Machine.h"
#include "platform/machine/VolumeAccess.h"
#include "platform/registry/RegistryFiles.h"
#include "tests/platform/MachineTestSupport.h"

namespace zarnix::app {
namespace {

TEST(MachineMenuHost, FindsFilesAndHostPathsOnTheMachinesHostFolderDrive) {
  platform::testing::TempDir dir;
  auto machine = platform::Machine::Create(dir / "m", platform::Edition::WinXP, 256);
  ASSERT_TRUE(machine) << machine.error().message;
  const std::filesystem::path c = dir / "m" / "drives" / "C";
  std::ofstream(c / "WINDOWS" / "Asd.exe") << "x";
  platform::VolumeAccess access;
  platform::DriveTable table(*machine, access);
  platform::RegistryFiles registry(machine->RegistryFolder());
  MachineMenuHost host(*machine, table, access, &registry);

  EXPECT_TRUE(host.FileExists("C:\\WINDOWS\\ASD.EXE"));
  EXPECT_FALSE(host.FileExists("C:\\WINDOWS\\CLEANMGR.EXE"));
  EXPECT_FALSE(host.FileExists("Q:\\WINDOWS\\ASD.EXE"));

  const std::string history = host.ShellFolder("History");
  ASSERT_FALSE(history.empty());
  const std::optional<std::string> onHost = host.HostPathOf(history);
  ASSERT_TRUE(onHost);
  EXPECT_TRUE(std::filesystem::is_directory(*onHost)) << *onHost;
  EXPECT_EQ(onHost->rfind(c.string(), 0), 0u) << *onHost;
  // The same folder typed in another case is the same folder.
  std::string upper = history;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(host.HostPathOf(upper), onHost);
  EXPECT_FALSE(host.HostPathOf("C:\\NO SUCH FOLDER"));
  EXPECT_FALSE(host.HostPathOf("relative\\path"));
}

}  // namespace
}  // namespace zarnix::app
