/*
 * Exercises the drive-file routines that DriveFilesService backs, over a real folder of the build
 * tree opened as drive C:. HostDriveBench builds a fixed tree, opens it with OpenHostDrive, and
 * installs a service whose resolver returns that drive for 'C' and null for every other letter.
 * The tests use Q: to reach the failure paths. A separate test checks how errno values map to
 * Win32 codes.
 */
#include "tests/TestPaths.h"
#include "infra/DriveFilesService.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "InfraFakes.h"
#include "platform/files/host/HostDriveFiles.h"

namespace zarnix {
namespace {

namespace fs = std::filesystem;

// A host-folder drive C: in a scratch folder of the build tree.
struct HostDriveBench : testing::Bench {
  fs::path root;
  std::unique_ptr<platform::files::DriveFiles> drive;
  std::unique_ptr<DriveFilesService> service;

  explicit HostDriveBench(const std::string& name) {
    root = fs::path(ZARNIX_BINARY_DIR) / "infra_drive_test" / name;
    // Leftovers from an earlier run are removed first so they cannot change the results.
    fs::remove_all(root);
    fs::create_directories(root / "Program Files" / "Zarnix");
    fs::create_directories(root / "WINDOWS" / "Temp" / "Sub");
    Write("WINDOWS/system.ini", "[386Enh]\r\nConservativeSwapfileUsage=1\r\n");
    Write("WINDOWS/Temp/a.tmp", "a");
    Write("WINDOWS/Temp/b.TMP", "b");
    Write("pagefile.sys", "x");
    platform::files::FileStatus status = 0;
    drive = platform::files::OpenHostDrive(root, status);
    service = std::make_unique<DriveFilesService>(
        [this](char letter) { return letter == 'C' ? drive.get() : nullptr; });
    infra.services.files = service.get();
    // One service backs both file and path-name routines.
    infra.services.pathNames = service.get();
    infra.System.DriveRoot = "C:\\";
  }
  ~HostDriveBench() { fs::remove_all(root); }
  void Write(const std::string& rel, const std::string& text) {
    std::ofstream(root / rel, std::ios::binary) << text;
  }
};

TEST(DriveFilesService, RoutinesOverAHostFolderDrive) {
  HostDriveBench b("routines");
  ASSERT_NE(b.drive, nullptr);
  // A lowercase path and wildcard match both a.tmp and b.TMP, so matching ignores case.
  EXPECT_TRUE(FileExists(b.infra, "C:\\windows\\temp\\*.tmp"));
  EXPECT_TRUE(FileExists(b.infra, "C:\\PAGEFILE.SYS"));
  EXPECT_FALSE(FileExists(b.infra, "C:\\none.*"));
  EXPECT_FALSE(FileExists(b.infra, "Q:\\x"));
  // Section "386enh" finds [386Enh], so section names match regardless of case.
  EXPECT_EQ(ReadIniString(b.infra, "C:\\WINDOWS\\SYSTEM.INI", "386enh",
                          "ConservativeSwapfileUsage"),
            "1");
  // The trailing backslash is dropped, and the long folder name is shortened and uppercased.
  EXPECT_EQ(ShortPathUpper(b.infra, "C:\\Program Files\\Zarnix\\"), "C:\\PROGRA~1\\ZARNIX");
  EXPECT_EQ(LongPathOf(b.infra, "C:\\PROGRA~1\\ZARNIX"), "C:\\Program Files\\Zarnix");

  // Both .tmp files go, but subfolder Sub stays.
  EXPECT_EQ(DeleteFilesIn(b.infra, "C:\\WINDOWS\\Temp", true), 2);
  EXPECT_FALSE(fs::exists(b.root / "WINDOWS/Temp/a.tmp"));
  EXPECT_TRUE(fs::exists(b.root / "WINDOWS/Temp/Sub"));
  EXPECT_EQ(DeleteFilesIn(b.infra, "C:\\", true), 0);
  EXPECT_TRUE(fs::exists(b.root / "pagefile.sys"));

  // CreateEmptyFile takes a bare name and returns the full path it made under DriveRoot.
  const auto created = CreateEmptyFile(b.infra, "PAGEFILE.NEW");
  ASSERT_TRUE(created.has_value());
  EXPECT_TRUE(FileExists(b.infra, *created));
  // Names are taken relative to the drive root and matched regardless of case.
  EXPECT_TRUE(DeleteOnDrive(b.infra, "pagefile.new"));
  EXPECT_TRUE(DeleteOnDrive(b.infra, "pagefile.sys"));
  EXPECT_FALSE(fs::exists(b.root / "pagefile.sys"));
  EXPECT_FALSE(DeleteOnDrive(b.infra, "WINDOWS"));  // a folder is no file
  EXPECT_TRUE(RemoveFolder(b.infra, "C:\\WINDOWS\\Temp\\Sub"));
}

TEST(DriveFilesService, ErrorsAsWin32Codes) {
  EXPECT_EQ(DriveFilesService::Win32ErrorOf(0), 0);
  // ENOENT maps to 2, EACCES to 5 and ENOSPC to 112.
  EXPECT_EQ(DriveFilesService::Win32ErrorOf(ENOENT), 2);
  EXPECT_EQ(DriveFilesService::Win32ErrorOf(EACCES), 5);
  EXPECT_EQ(DriveFilesService::Win32ErrorOf(ENOSPC), 112);
  HostDriveBench b("errors");
  b.infra.System.DriveRoot = "Q:\\";
  EXPECT_FALSE(CreateEmptyFile(b.infra, "X.TMP").has_value());
  // The error text names the full path built from DriveRoot and the name.
  EXPECT_EQ(b.infra.Errors.ErrorText, "SysErr.15  Q:\\X.TMP");
}

TEST(DriveFilesService, WriteIniStringChangesOneLineOrMakesTheFile) {
  HostDriveBench b("writeini");
  ASSERT_NE(b.drive, nullptr);
  auto read = [&](const char* rel) {
    std::ifstream in(b.root / rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // A nullopt value removes the key's line and keeps the section header.
  ASSERT_TRUE(WriteIniString(b.infra, "C:\\WINDOWS\\SYSTEM.INI", "386Enh", "ConservativeSwapfileUsage", std::nullopt)
                  .ok());
  EXPECT_EQ(read("WINDOWS/system.ini"), "[386Enh]\r\n");
  // Removing what is not there changes nothing and makes no file.
  ASSERT_TRUE(WriteIniString(b.infra, "C:\\WINDOWS\\NEW.INI", "386Enh", "x", std::nullopt).ok());
  EXPECT_FALSE(fs::exists(b.root / "WINDOWS/NEW.INI"));
  // With a value, a missing file is created holding the section and the key.
  ASSERT_TRUE(WriteIniString(b.infra, "C:\\WINDOWS\\NEW.INI", "386Enh", "x", std::string("1")).ok());
  EXPECT_EQ(read("WINDOWS/NEW.INI"), "[386Enh]\r\nx=1\r\n");
  // No such drive: an error, never a silent success.
  EXPECT_FALSE(WriteIniString(b.infra, "Q:\\WINDOWS\\SYSTEM.INI", "386Enh", "x", std::string("1")).ok());
}

}  // namespace
}  // namespace zarnix
