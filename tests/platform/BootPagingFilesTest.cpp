// The machine's start-up makes the paging files its list names: created,
// grown a piece at a time on an image (checked with mtools and fsck.fat),
// cut when too large, and a drive without room reported, not filled.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "platform/boot/MachineBoot.h"
#include "platform/boot/PagingFilesAtStartup.h"
#include "platform/FileBlockDevice.h"
#include "platform/defaultmachine/DefaultMachine.h"
#include "platform/files/ntfs/NtfsDriveFiles.h"
#include "platform/files/host/HostDriveFiles.h"
#include "platform/machine/PagingFilesInUse.h"
#include "tests/platform/BootTestSupport.h"
#include "tests/platform/FilesTestSupport.h"

namespace zarnix::testing {
namespace {

using platform::RegRoot;
using platform::RegValue;

// Runs only the paging-file step, not the whole start; an empty string from CloseAll is taken to
// mean every drive closed without error.
std::string BootOutput(BootMachineFixture& f) {
  std::ostringstream out;
  platform::BootDrives drives(f.Machine());
  EXPECT_TRUE(platform::CreatePagingFiles(f.Machine(), f.Registry(), drives, out)) << out.str();
  EXPECT_EQ(drives.CloseAll(), "");
  return out.str();
}

TEST(BootPagingFiles, EachListedFileGetsItsInitialSize) {
  BootMachineFixture f;
  ASSERT_TRUE(f.AddFatDrive({{"KEEP.TXT", "kept"}}));
  // 3 << 20 is a 3 MiB file of 'x', larger than the 1 MB its entry below asks for.
  f.WriteC("cut.sys", std::string(3 << 20, 'x'));
  ASSERT_EQ(f.Registry().CreateKey(RegRoot::LocalMachine, platform::kMemoryManagementKey), platform::kRegOk);
  // Each entry is a path with two sizes in MB; the created or cut size is the first one, as in
  // "C:\\cut.sys 1 4" ending at 1 MB and "D:\\pagefile.sys 1 2" at 1 MB. E: is not on this
  // machine.
  ASSERT_EQ(f.Registry().SetValue(RegRoot::LocalMachine, platform::kMemoryManagementKey, "PagingFiles",
                                  RegValue::Multi({"C: 0 0", "C:\\cut.sys 1 4", "D:\\pagefile.sys 1 2",
                                                   "E:\\pagefile.sys 32 32"})),
            platform::kRegOk);
  const std::string out = BootOutput(f);
  // A bare root with no size: half again the machine's 256 MB.
  EXPECT_NE(out.find("Paging file C:\\pagefile.sys (384 MB): created\n"), std::string::npos) << out;
  // 384 << 20 = 402653184 bytes, 256 MB times 1.5.
  EXPECT_EQ(fs::file_size(f.C() / "pagefile.sys"), 384ull << 20);
  EXPECT_NE(out.find("Paging file C:\\cut.sys (1 MB): cut from 3 MB\n"), std::string::npos) << out;
  EXPECT_EQ(fs::file_size(f.C() / "cut.sys"), 1ull << 20);
  EXPECT_NE(out.find("Paging file D:\\pagefile.sys (1 MB): created\n"), std::string::npos) << out;
  // On the FAT image the file is looked up by its upper-case short name.
  const auto d = f.ReadD("PAGEFILE.SYS");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->size(), 1u << 20);
  // The existing file on D: survives the new file being allocated beside it.
  EXPECT_EQ(f.ReadD("KEEP.TXT"), "kept");
  // A cut or new file that left a cluster chain out of step would show up here.
  EXPECT_TRUE(FatIsClean(f.Image())) << "fsck.fat -n found faults";
  EXPECT_NE(out.find("Paging file E:\\pagefile.sys (32 MB): drive not available"), std::string::npos) << out;

  // The next start finds them in place.
  const std::string again = BootOutput(f);
  // A file already at its size is reported present, not created again.
  EXPECT_NE(again.find("Paging file D:\\pagefile.sys (1 MB): present\n"), std::string::npos) << again;
}

TEST(BootPagingFiles, ADriveWithoutRoomIsReportedAndLeftAlone) {
  // Win98SE takes its paging setup from SYSTEM.INI [386Enh]: MinPagingFileSize=4096 is in KB,
  // giving the 4 MB asked for on D:.
  BootMachineFixture f(platform::Edition::Win98SE);
  ASSERT_TRUE(f.AddFatDrive({}));
  f.WriteC("WINDOWS/SYSTEM.INI", "[386Enh]\r\nPagingDrive=D:\r\nMinPagingFileSize=4096\r\n");
  const std::string out = BootOutput(f);
  EXPECT_NE(out.find("Paging file D:\\WIN386.SWP (4 MB): not enough room on D:"), std::string::npos) << out;
  // The file reads back empty, so none of the 4 MB was written.
  EXPECT_EQ(f.ReadD("WIN386.SWP"), "");
  EXPECT_TRUE(FatIsClean(f.Image()));

  // Swapping switched off: nothing is made.
  f.WriteC("WINDOWS/SYSTEM.INI", "[386Enh]\r\nPaging=off\r\nPagingDrive=D:\r\n");
  platform::BootDrives drives(f.Machine());
  // PagingFilesToCreate only builds the list, so an empty list shows nothing would be made.
  EXPECT_TRUE(platform::PagingFilesToCreate(f.Machine(), f.Registry(), drives).empty());
}

TEST(BootPagingFiles, LivePagingFilesAreRefusedToEveryChangeWithTheSharingError) {
  BootMachineFixture f;
  ASSERT_EQ(f.Registry().CreateKey(RegRoot::LocalMachine, platform::kMemoryManagementKey), platform::kRegOk);
  ASSERT_EQ(f.Registry().SetValue(RegRoot::LocalMachine, platform::kMemoryManagementKey, "PagingFiles",
                                  RegValue::Multi({"C:\\pagefile.sys 1 2"})),
            platform::kRegOk);
  // The start creates the 1 MB file and records it as in use.
  BootOutput(f);
  ASSERT_EQ(platform::PagingFilesInUse(f.Machine()), std::vector<std::string>{"C:\\pagefile.sys"});
  f.WriteC("other.txt", "x");
  platform::files::FileStatus status = 0;
  // HoldPagingFiles wraps the host drive for C: with the in-use list; changes that touch a listed
  // file return EBUSY.
  auto drive = platform::HoldPagingFiles(platform::files::OpenHostDrive(f.C(), status), 'C',
                                         platform::PagingFilesInUse(f.Machine()));
  ASSERT_TRUE(drive);
  const std::vector<std::uint8_t> byte = {1};
  // The upper-case path and the drive-prefixed path below still match the held file, so the check
  // ignores case and the drive letter.
  EXPECT_EQ(drive->Delete("\\PAGEFILE.SYS"), EBUSY);
  EXPECT_EQ(drive->Rename("C:\\pagefile.sys", "\\moved.sys"), EBUSY);
  // Renaming another file onto the paging file is refused as well as moving the paging file away.
  EXPECT_EQ(drive->Rename("\\other.txt", "\\pagefile.sys"), EBUSY);
  EXPECT_EQ(drive->Truncate("\\pagefile.sys", 0), EBUSY);
  EXPECT_EQ(drive->Write("\\pagefile.sys", 0, byte), EBUSY);
  EXPECT_TRUE(drive->HeldOpenElsewhere("\\pagefile.sys"));
  // None of the refused calls changed the 1 MiB file.
  EXPECT_EQ(fs::file_size(f.C() / "pagefile.sys"), 1u << 20);
  // Other files on the same drive are still deleted normally.
  EXPECT_EQ(drive->Delete("\\other.txt"), 0);
  EXPECT_TRUE(fs::exists(f.C() / "pagefile.sys"));
}

// The default machine's E: has its free space in a thousand runs, most of
// them small; a 96 MB paging file once stopped there at 16 MB with "no
// space" while 166 MB were free.
TEST(BootPagingFiles, ALargeFileGetsItsFullSizeOnTheDefaultNtfsDrive) {
  BootMachineFixture f;
  platform::DefaultDriveOptions options;
  // Only the NTFS drives are installed, so the last drive returned is E:.
  options.withFloppy = false;
  options.withFat32 = false;
  auto installed = platform::InstallDefaultDrives(f.Machine(), options);
  ASSERT_TRUE(installed.ok()) << installed.error().message;
  ASSERT_EQ(f.Registry().CreateKey(RegRoot::LocalMachine, platform::kMemoryManagementKey), platform::kRegOk);
  ASSERT_EQ(f.Registry().SetValue(RegRoot::LocalMachine, platform::kMemoryManagementKey, "PagingFiles",
                                  RegValue::Multi({"E:\\pagefile.sys 96 96"})),
            platform::kRegOk);
  const std::string out = BootOutput(f);
  EXPECT_NE(out.find("Paging file E:\\pagefile.sys (96 MB): created\n"), std::string::npos) << out;
  const fs::path image = installed->back().image;
  {
    int err = 0;
    auto device = platform::FileBlockDevice::Open(image, false, {}, err);
    ASSERT_TRUE(device) << err;
    auto drive = platform::files::OpenNtfsDrive(std::move(device), {});
    ASSERT_TRUE(drive.ok()) << drive.error().message;
    platform::files::FileInfo info;
    ASSERT_EQ((*drive)->Stat("\\pagefile.sys", info), 0);
    EXPECT_EQ(info.size, 96u << 20);
    // 96 MiB read in 4 MiB pieces: 24 reads, each of which must come back full and all zero.
    std::vector<std::uint8_t> piece(4 << 20);
    for (std::uint64_t at = 0; at < info.size; at += piece.size()) {
      std::size_t got = 0;
      ASSERT_EQ((*drive)->Read("\\pagefile.sys", at, piece, got), 0) << at;
      ASSERT_EQ(got, piece.size()) << at;
      ASSERT_TRUE(std::all_of(piece.begin(), piece.end(), [](std::uint8_t b) { return b == 0; })) << at;
    }
  }
  // Checks that allocating across many small free runs left the volume consistent.
  EXPECT_TRUE(NtfsIsClean(image));
}

}  // namespace
}  // namespace zarnix::testing
