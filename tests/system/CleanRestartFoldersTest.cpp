// The startup folders' files parked in the program's folder and brought
// back, on a host-folder C: drive.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "platform/files/host/HostDriveFiles.h"
#include "system/restart/RunKeys.h"
#include "system/restart/StartupFolders.h"

namespace zarnix::system::restart {
namespace {

namespace files = platform::files;

const char* const kUser = "C:\\Documents and Settings\\Anna\\Start Menu\\Programs\\Startup";
const char* const kCommon = "C:\\Documents and Settings\\All Users\\Start Menu\\Programs\\Startup";
const char* const kAlternate = "C:\\Documents and Settings\\Anna\\Start Menu\\Programs\\Later";

struct Entry {
  std::uint32_t attributes;
  std::string content;
  bool operator==(const Entry&) const = default;
};
using Snapshot = std::map<std::string, Entry>;

class StartupFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() / ("startupfolders-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root_ / "Program Files" / "Zarnix");
    files::FileStatus status = 0;
    drive_ = files::OpenHostDrive(root_, status);
    ASSERT_NE(drive_, nullptr) << status;
    MakeFolder(kUser);
    MakeFolder(kCommon);
    Put(std::string(kUser) + "\\Mail.lnk", "mail shortcut", files::kAttrReadOnly | files::kAttrArchive);
    Put(std::string(kUser) + "\\tray.exe", "tray program", files::kAttrArchive);
    Put(std::string(kUser) + "\\desktop.ini", "[.ShellClassInfo]", files::kAttrHidden | files::kAttrSystem);
    Put(std::string(kCommon) + "\\Agent.lnk", "agent shortcut", files::kAttrArchive);
    set_.folders = {kUser, kCommon, kAlternate};
    set_.programDir = "C:\\Program Files\\Zarnix\\";
    set_.drive = [this](char letter) { return letter == 'C' ? drive_.get() : nullptr; };
    set_.openAll = [this](const std::string& folder) { opened_.push_back(folder); };
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  void MakeFolder(const std::string& path) {
    std::string at = "C:";
    std::size_t pos = 3;
    while (pos <= path.size()) {
      std::size_t end = path.find('\\', pos);
      if (end == std::string::npos) end = path.size();
      at += "\\" + path.substr(pos, end - pos);
      drive_->MakeFolder(at);
      pos = end + 1;
    }
  }
  void Put(const std::string& path, const std::string& content, std::uint32_t attributes) {
    ASSERT_EQ(drive_->Create(path, true), 0);
    ASSERT_EQ(drive_->Write(path, 0, std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size())),
              0);
    ASSERT_EQ(drive_->SetAttributes(path, attributes), 0);
  }
  Snapshot Files(const std::string& folder) {
    Snapshot out;
    std::vector<files::FileInfo> entries;
    if (drive_->List(folder, entries) != 0) return out;
    for (const files::FileInfo& e : entries) {
      std::string content(e.size, '\0');
      std::size_t got = 0;
      drive_->Read(folder + "\\" + e.name, 0, std::span(reinterpret_cast<std::uint8_t*>(content.data()), content.size()),
                   got);
      content.resize(got);
      out[e.name] = {e.attributes, content};
    }
    return out;
  }
  bool Exists(const std::string& path) {
    files::FileInfo info;
    return drive_->Stat(path, info) == 0;
  }

  std::filesystem::path root_;
  std::unique_ptr<files::DriveFiles> drive_;
  StartupFolderSet set_;
  std::vector<std::string> opened_;
};

TEST_F(StartupFolders, OnlyIniFilesStayAndEverythingComesBackWhole) {
  const Snapshot user = Files(kUser), common = Files(kCommon);
  ASSERT_EQ(user.size(), 3u);

  ASSERT_TRUE(MoveStartupFolders(set_, kMoveSuspend));
  const Snapshot userSuspended = Files(kUser);
  EXPECT_EQ(userSuspended.size(), 1u);
  EXPECT_EQ(userSuspended.count("desktop.ini"), 1u);
  EXPECT_TRUE(Files(kCommon).empty());
  EXPECT_EQ(Files("C:\\Program Files\\Zarnix\\Startup0").size(), 2u);
  EXPECT_EQ(Files("C:\\Program Files\\Zarnix\\Startup1").size(), 1u);
  EXPECT_FALSE(Exists("C:\\Program Files\\Zarnix\\Startup2"));  // no such startup folder

  // A second suspend finds nothing more to park and keeps what was parked.
  ASSERT_TRUE(MoveStartupFolders(set_, kMoveSuspend));
  EXPECT_EQ(Files("C:\\Program Files\\Zarnix\\Startup0").size(), 2u);

  ASSERT_TRUE(MoveStartupFolders(set_, kMoveStartNow));
  EXPECT_EQ(Files(kUser), user);
  EXPECT_EQ(Files(kCommon), common);
  EXPECT_EQ(opened_, (std::vector<std::string>{kUser, kCommon}));
  EXPECT_FALSE(Exists("C:\\Program Files\\Zarnix\\Startup0"));
  EXPECT_FALSE(Exists("C:\\Program Files\\Zarnix\\Startup1"));

  // Nothing parked: a restore changes nothing and starts nothing.
  opened_.clear();
  EXPECT_TRUE(MoveStartupFolders(set_, kMoveStartNow));
  EXPECT_EQ(Files(kUser), user);
  EXPECT_TRUE(opened_.empty());
}

TEST_F(StartupFolders, AFolderThatCannotBeListedDoesNotHoldBackTheOthers) {
  ASSERT_TRUE(MoveStartupFolders(set_, kMoveSuspend));
  const Snapshot parkedUser = Files("C:\\Program Files\\Zarnix\\Startup0");
  // The first parking folder can no longer be listed: a file stands in its place.
  std::filesystem::rename(root_ / "Program Files" / "Zarnix" / "Startup0", root_ / "held");
  std::ofstream(root_ / "Program Files" / "Zarnix" / "Startup0") << "not a folder";
  EXPECT_TRUE(MoveStartupFolders(set_, 0));
  EXPECT_EQ(Files(kCommon).count("Agent.lnk"), 1u);
  EXPECT_FALSE(Exists("C:\\Program Files\\Zarnix\\Startup1"));

  // Once it can be read again the next restore brings its files back.
  std::filesystem::remove(root_ / "Program Files" / "Zarnix" / "Startup0");
  std::filesystem::rename(root_ / "held", root_ / "Program Files" / "Zarnix" / "Startup0");
  EXPECT_TRUE(MoveStartupFolders(set_, 0));
  EXPECT_EQ(Files(kUser).size(), 3u);
  EXPECT_EQ(Files(kUser).at("tray.exe"), parkedUser.at("tray.exe"));
}

}  // namespace
}  // namespace zarnix::system::restart
