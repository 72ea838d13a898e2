// zarnix-cli on a machine's drive letter: the edition of the machine picks
// the engine path, the volume is opened for writing through the machine's
// drive table, and a damaged volume stops the defragment with the
// system's message before anything is written.
#include "tests/TestPaths.h"
#include <gtest/gtest.h>

#include <sstream>

#include "cli/CliAnalyze.h"
#include "tests/cli/CliRun.h"
#include "tests/fat/FatImageFixture.h"

using namespace zarnix;
using namespace zarnix::testing;

namespace {

FatImage FragmentedFat16(const fs::path& path) {
  FatImage img = FatImage::Create(path, {.fatBits = 16, .clusters = 5000});
  img.MakeDir("/FRAG");
  img.MakeFragmentedFiles("/FRAG", 6, 512);
  return img;
}

fs::path MakeMachine(const fs::path& dir, const std::string& edition, const fs::path& image) {
  const fs::path machine = dir / ("machine-" + edition);
  fs::create_directories(machine / "drives" / "C");
  std::ofstream(machine / "machine.ini") << "[Machine]\nEdition=" << edition
                                         << "\nMemoryMB=128\n[Drives]\nC=folder:drives/C\nD=image:" << image.string()
                                         << "\n";
  return machine;
}

struct SessionEditionCase {
  const char* edition;
  const char* path;
};

class CliMachineDrive : public ::testing::TestWithParam<SessionEditionCase> {};

TEST_P(CliMachineDrive, TheMachinesEditionPicksThePathAndTheDriveIsDefragmented) {
  TempDir dir;
  FatImage img = FragmentedFat16(dir.path() / "d.img");
  const fs::path machine = MakeMachine(dir.path(), GetParam().edition, img.path());
  const CliRun r = RunCli({"defrag", "D:", "--machine", machine.string(), "--no-map", "-v"});
  ASSERT_EQ(r.code, 0) << r.err << r.out;
  EXPECT_EQ(r.out.rfind(std::string("D: (") + img.path().string() + "): " + GetParam().path, 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\nD: FAT volume = "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Moved 0 files"), std::string::npos) << r.out;
  EXPECT_EQ(img.Facts().exitStatus, 0);
  EXPECT_EQ(img.Mtools("mtype", "::/FRAG/BIG0.DAT"), std::string(1023, 'z'));
}

INSTANTIATE_TEST_SUITE_P(Editions, CliMachineDrive,
                         ::testing::Values(SessionEditionCase{"98SE", "FAT through the Windows 9x device"},
                                           SessionEditionCase{"Me", "FAT through the Windows 9x device"},
                                           SessionEditionCase{"XP", "FAT through the NT control operations"}),
                         [](const ::testing::TestParamInfo<SessionEditionCase>& i) {
                           return std::string("Win") + i.param.edition;
                         });

TEST(CliMachineDrive, EditionOptionOverridesTheMachines) {
  TempDir dir;
  FatImage img = FragmentedFat16(dir.path() / "d.img");
  const fs::path machine = MakeMachine(dir.path(), "98SE", img.path());
  const CliRun r = RunCli({"defrag", "d", "--machine", machine.string(), "--dry-run", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\"path\": \"FAT through the Windows 9x device\""), std::string::npos) << r.out;
  const CliRun xp = RunCli({"defrag", "d", "--machine", machine.string(), "--dry-run", "--json", "--edition", "xp"});
  ASSERT_EQ(xp.code, 0) << xp.err;
  EXPECT_NE(xp.out.find("\"path\": \"FAT through the NT control operations\""), std::string::npos) << xp.out;
}

TEST(CliDefragDamaged, StopsWithTheSystemsMessageAndWritesNothing) {
  TempDir dir;
  for (const char* edition : {"98SE", "XP"}) {
    FatImage img = FatImage::Create(dir.path() / (std::string(edition) + ".img"), {.fatBits = 12, .clusters = 1000});
    img.AddFile("/A.TXT", std::string(2000, 'a'));
    img.AddFile("/B.TXT", std::string(2000, 'b'));
    img.PatchLe(512 + 3, 0x01, 1);  // FAT12 entry 2 becomes 1
    img.PatchLe(512 + 4, 0x00, 1);
    const std::string hash = Sha256Of(img.path());
    const CliRun r = RunCli({"defrag", img.path().string(), "--edition", edition, "--no-map"});
    EXPECT_EQ(r.code, cli::kExitVolumeErrors) << edition;
    EXPECT_NE(r.err.find("Structural errors have been detected on this drive."), std::string::npos)
        << edition << ": " << r.err;
    EXPECT_EQ(Sha256Of(img.path()), hash) << edition;
  }
}

}  // namespace

namespace {

// The built program itself: exit status and message reach the shell.
TEST(CliProgram, ExitStatusAndMessageOfTheBuiltProgram) {
  const fs::path program = fs::path(ZARNIX_BINARY_DIR) / "bin" / "zarnix-cli";
  if (!fs::exists(program)) GTEST_SKIP() << "zarnix-cli is not built";
  TempDir dir;
  int st = -1;
  // The helper sends the command's own error stream away; the group keeps it.
  const std::string out = RunCommand("{ " + ShellQuote(program.string()) + " defrag " +
                                         ShellQuote((dir.path() / "none.img").string()) + " 2>&1; }",
                                     &st);
  EXPECT_EQ(st, 2);
  EXPECT_NE(out.find("zarnix-cli: " + (dir.path() / "none.img").string() + ": no such file"), std::string::npos)
      << out;
  FatImage img = FragmentedFat16(dir.path() / "d.img");
  RunCommand(ShellQuote(program.string()) + " defrag " + ShellQuote(img.path().string()) + " --no-map", &st);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(img.Facts().exitStatus, 0);
}

}  // namespace
