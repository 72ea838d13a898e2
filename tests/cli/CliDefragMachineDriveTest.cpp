// zarnix-cli defrag on a machine's FAT32 drive letter does what the window
// does to that drive: it keeps the paging file the machine's Windows names
// (the NT family's "PagingFiles", Windows 9x's SYSTEM.INI) where it is, and
// records the drive's last-defrag date in the machine's registry (a dry
// run records none).
#include <gtest/gtest.h>

#include <fstream>

#include "engine/Statistics.h"
#include "ntfs/PagingFiles.h"
#include "platform/registry/RegistryFiles.h"
#include "tests/cli/CliRun.h"
#include "tests/fat/FatImageFixture.h"

using namespace zarnix;
using namespace zarnix::testing;

namespace {

using platform::RegRoot;
using platform::RegValue;

// The sector list istat gives for the file: equal lists, unchanged runs.
std::string SectorsOf(const FatImage& img, const std::string& path) {
  // fls may list names with or without a leading slash, so both forms are matched against path.
  for (const auto& [name, inode] : img.FlsInodes()) {
    if ("/" + name != path && name != path) continue;
    // Everything from istat's "Sectors:" on is kept, so two equal strings mean the file occupies
    // the same sectors.
    const std::string text = RunCommand("istat " + ShellQuote(img.path().string()) + " " + inode);
    const auto at = text.find("Sectors:");
    return at == std::string::npos ? std::string() : text.substr(at);
  }
  // Empty when the file is not listed, which the caller treats as failure.
  return {};
}

// nt chooses where the machine names its paging file: the registry's PagingFiles for XP,
// SYSTEM.INI for 98SE.
struct DriveCase {
  const char* edition;
  bool nt;
};

class CliDefragMachineDrive : public ::testing::TestWithParam<DriveCase> {};

TEST_P(CliDefragMachineDrive, KeepsThePagingFileInPlaceAndRecordsTheLastDefrag) {
  const DriveCase c = GetParam();
  TempDir dir;
  const fs::path image = dir.path() / "d.img";
  // 65525 clusters is the smallest count a FAT32 volume may have.
  FatImage img = FatImage::Create(image, {.fatBits = 32, .clusters = 65525});
  img.MakeDir("/FRAG");
  img.MakeFragmentedFiles("/FRAG", 8, 512);
  const std::string paging = "/FRAG/BIG0.DAT";
  const std::string other = "/FRAG/BIG1.DAT";
  // The paging file must start fragmented, or its staying in place would prove nothing.
  ASSERT_GT(img.IstatRunCount(img.FlsInodes().at("FRAG/BIG0.DAT")), 1) << "the fixture's file is not fragmented";

  const fs::path machine = dir.path() / "machine";
  fs::create_directories(machine / "drives" / "C" / "WINDOWS");
  // C: is a folder holding the Windows directory and D: is the test image, so the paging file
  // named on D: lies in the image.
  std::ofstream(machine / "machine.ini") << "[Machine]\nEdition=" << c.edition
                                         << "\nMemoryMB=64\n[Drives]\nC=folder:drives/C\nD=image:" << image.string()
                                         << "\n";
  if (c.nt) {
    platform::RegistryFiles reg(machine / "registry");
    ASSERT_EQ(reg.CreateKey(RegRoot::LocalMachine, ntfs::kMemoryManagementKey), platform::kRegOk);
    // The second entry names BIG0.DAT on D:, the file held in `paging`.
    ASSERT_EQ(reg.SetValue(RegRoot::LocalMachine, ntfs::kMemoryManagementKey, "PagingFiles",
                           RegValue::Multi({"C:\\pagefile.sys 96 192", "D:\\FRAG\\BIG0.DAT 64 128"})),
              platform::kRegOk);
  } else {
    // Windows 9x keeps SYSTEM.INI under C:\WINDOWS; the file uses CRLF line endings.
    std::ofstream(machine / "drives" / "C" / "WINDOWS" / "SYSTEM.INI")
        << "[boot]\r\nshell=Explorer.exe\r\n[386Enh]\r\nPagingDrive=C:\r\nPagingFile=D:\\FRAG\\BIG0.DAT\r\n";
  }
  const std::string pagingBefore = SectorsOf(img, paging);
  ASSERT_FALSE(pagingBefore.empty());

  // The dry run comes first, so a last-defrag date found afterwards could only have been written
  // by it.
  const CliRun dry = RunCli({"defrag", "D:", "--machine", machine.string(), "--dry-run", "--no-map"});
  ASSERT_EQ(dry.code, 0) << dry.out << dry.err;
  {
    platform::RegistryFiles reg(machine / "registry");
    EXPECT_EQ(engine::ReadLastDefrag(reg, 'D'), "") << "a dry run recorded a defragment";
  }

  const CliRun run = RunCli({"defrag", "D:", "--machine", machine.string(), "--no-map"});
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  // BIG0.DAT keeps its sectors while BIG1.DAT, fragmented the same way, must end as a single run.
  EXPECT_EQ(SectorsOf(img, paging), pagingBefore) << "the paging file was moved";
  EXPECT_EQ(img.IstatRunCount(img.FlsInodes().at("FRAG/BIG1.DAT")), 1) << other << " was not made whole";
  platform::RegistryFiles reg(machine / "registry");
  EXPECT_NE(engine::ReadLastDefrag(reg, 'D'), "");
  // Only the defragmented drive D gets a date; C stays unrecorded.
  EXPECT_EQ(engine::ReadLastDefrag(reg, 'C'), "");
}

INSTANTIATE_TEST_SUITE_P(Editions, CliDefragMachineDrive, ::testing::Values(DriveCase{"XP", true}, DriveCase{"98SE", false}),
                         [](const auto& p) { return std::string(p.param.edition); });

}  // namespace
