// The virtual memory setup's restarts from the window on a real machine
// folder: before the machine goes down, the LAN users connected to it are
// disconnected after the user's OK, as a clean restart does; Cancel keeps
// them and the machine is not restarted. A program of the machine that
// will not close is named, and the user's no keeps the machine running.
#include <gtest/gtest.h>

#include <QAction>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>

#include "AppFakes.h"
#include "MachineProgram.h"
#include "MachineWindow.h"
#include "app/EngineDriveEngine.h"
#include "app/MachineAppHost.h"
#include "app/MachineMenuHost.h"
#include "app/MachineVolumes.h"
#include "app/ZarnRestart.h"
#include "app/ZarnVmMachine.h"
#include "infra/Settings.h"
#include "platform/host/HostProcesses.h"
#include "platform/host/TopWindows.h"
#include "platform/machine/DriveTable.h"
#include "platform/machine/LanSessions.h"
#include "platform/machine/MachinePrograms.h"
#include "platform/registry/RegistryFiles.h"
#include "system/vm/PagingTable.h"
#include "system/vm/RestoreSystem.h"
#include "tests/support/FreshMachine.h"
#include "tests/support/X11TestWindows.h"
#include "tools/MachineToolDrives.h"

namespace zarnix::app {
namespace {

namespace fs = std::filesystem;

// The Virtual memory page as the user leaves it: choose() stands for the
// clicks; without it the page is cancelled.
class PageChoice final : public PreferencesOpener {
 public:
  prefs::VmPageData* page = nullptr;
  std::function<void(prefs::VmPageData&)> choose;
  bool ShowPreferences(const std::string&) override {
    if (!choose || page == nullptr) return false;
    choose(*page);
    return true;
  }
  prefs::SettingsResults Results() const override { return {}; }
};

// The program as it runs on the machine, with the setup installed.
struct RestartProgram final : test::WithPreferences<PageChoice>, test::MachineProgram {
  explicit RestartProgram(platform::Machine& m) : MachineProgram(m, prefs) {
    vmSetup = InstallMachineVmSetup(*window, infra, m, registry, *engine, drives, host, nullptr, &startups);
    prefs.page = vmSetup.page;
  }
  MachineVmSetup vmSetup;
};

// A setup left unfinished with the desktop settings suspended: the start
// undoes it and offers the restart; the restart meets a connected user.
TEST(VmMachineRestartWindow, LanUsersAreDisconnectedBeforeTheRestartOrItIsGivenUp) {
  for (const bool disconnect : {false, true}) {
    SCOPED_TRACE(disconnect ? "users disconnected" : "user cancels");
    ::zarnix::test::FreshMachine fresh(platform::Edition::WinXP, "vmlan", {'D'});
    auto machine = platform::Machine::Open(fresh.Folder());
    ASSERT_TRUE(machine) << machine.error().message;
    ASSERT_TRUE(platform::InstallNetworkLibrary(fresh.Drive('C'), true));
    platform::LanSessions lan(platform::LanSessions::FileIn(machine->StateFolder()));
    ASSERT_TRUE(lan.Add("OFFICE-PC", "maria"));
    std::ofstream(fresh.Drive('D') / "PAGEFILE.NEW").close();
    {
      RestartProgram p(*machine);
      SaveSetting(p.infra, "SSD", std::string("D:\\"));
      SaveSetting(p.infra, "Restore", true);
      // The restart question, the notice, then the LAN users' question.
      p.messages.answers = {platform::kIdOk, platform::kIdOk, disconnect ? platform::kIdOk : platform::kIdCancel};
      EXPECT_FALSE(p.window->Load(""));
      ASSERT_GE(p.messages.shown.size(), 3u);
      EXPECT_EQ(p.messages.shown[0], system::vm::kRestoreRestartQuestion);
      EXPECT_EQ(p.messages.shown[2],
                "There are 1 user(s) connected to your system.\rDisconnect these users and continue shutdown?");
    }
    EXPECT_FALSE(fs::exists(fresh.Drive('D') / "PAGEFILE.NEW")) << "the undo ran first";
    EXPECT_EQ(fs::exists(machine->StateFolder() / "restart-request"), disconnect);
    const auto left = lan.List();
    ASSERT_TRUE(left);
    EXPECT_EQ(left.value().empty(), disconnect);
  }
}

// Points $DISPLAY, where the machine's programs show their windows, at a
// test's own X server for as long as it lives.
class DisplayFor {
 public:
  explicit DisplayFor(const std::string& name) {
    if (const char* was = std::getenv("DISPLAY")) before_ = was;
    ::setenv("DISPLAY", name.c_str(), 1);
  }
  ~DisplayFor() {
    if (before_) {
      ::setenv("DISPLAY", before_->c_str(), 1);
    } else {
      ::unsetenv("DISPLAY");
    }
  }

 private:
  std::optional<std::string> before_;
};

// The setup started from the Tools menu meets a program of the machine that
// ignores the close request twice: before the setup ("Continue virtual
// memory setup?", Yes) and before the stage restart after the preparing
// pass ("Continue shutdown?", No). The no keeps the machine running: no
// restart is asked for, no stage is left for the next start, and the
// setup's files are taken back.
TEST(VmMachineRestartWindow, AProgramThatWillNotCloseIsNamedAndNoKeepsTheMachineRunning) {
  if (test::Shell("command -v Xvfb && command -v mkfs.fat") != 0) GTEST_SKIP() << "Xvfb or dosfstools missing";
  ::zarnix::test::FreshMachine fresh(platform::Edition::WinXP, "vmclose");
  const fs::path image = fresh.Folder() / "d.img";
  ASSERT_EQ(test::Shell("mkfs.fat -C -F 16 -n DATA '" + image.string() + "' 32768"), 0);
  {
    auto opened = platform::Machine::Open(fresh.Folder());
    ASSERT_TRUE(opened) << opened.error().message;
    ASSERT_TRUE(opened->Update([&](platform::MachineConfig& c) -> Result<void> {
                        platform::DriveBacking b;
                        b.kind = platform::BackingKind::Image;
                        b.hostPath = image.string();
                        b.written = image.string();
                        c.drives['D'] = b;
                        return Ok();
                      })
                    .ok());
  }
  auto machine = platform::Machine::Open(fresh.Folder());
  ASSERT_TRUE(machine) << machine.error().message;

  ::zarnix::test::OwnDisplay display;
  ASSERT_FALSE(display.Name().empty()) << "Xvfb did not start";
  DisplayFor shown(display.Name());
  const std::string title = "Paint - plan.bmp";
  auto paint = ::zarnix::test::ForkWindow(display.Name(), title, ::zarnix::test::Answer::Refuses);
  platform::host::X11WindowSystem windows(display.Name());
  ASSERT_TRUE(::zarnix::test::WaitFor([&] {
    for (const auto& w : windows.TopWindows()) {
      if (w.caption == title) return true;
    }
    return false;
  }));
  {
    RestartProgram p(*machine);
    ASSERT_TRUE(p.programs.Record(paint->Pid()).ok());
    ASSERT_TRUE(p.window->Load(""));
    p.prefs.choose = [](prefs::VmPageData& page) {
      page.PagingTableIn = page.PagingTableOut;
      auto& d = page.PagingTableIn[static_cast<std::size_t>(system::vm::PagingIndexOfLetter('D'))];
      d.Kind = system::vm::kPagingCustom;
      d.MinMB = d.MaxMB = 4;
      d.Path = "D:\\pagefile.sys";
      page.NewPagingMB = page.NewPagingMaxMB = 4;
      page.CurrentDrive = system::vm::PagingIndexOfLetter('D');
      page.PagingChanged = true;
    };
    // The confirmation, the program's report and the first question; the
    // report again and the question before the restart.
    p.messages.answers = {platform::kIdOk, platform::kIdOk, platform::kIdYes, platform::kIdOk, platform::kIdNo};
    QAction* item = p.window->findChild<QAction*>("Tools2(0)");
    ASSERT_NE(item, nullptr);
    item->trigger();

    const std::vector<std::string>& boxes = p.messages.shown;
    const std::vector<std::string> closingTexts = {title + " did not close.", "Continue virtual memory setup?",
                                                   title + " did not close.", "Continue shutdown?"};
    std::vector<std::string> seen;
    for (const std::string& t : boxes) {
      if (std::find(closingTexts.begin(), closingTexts.end(), t) != closingTexts.end()) seen.push_back(t);
    }
    EXPECT_EQ(seen, closingTexts) << ::testing::PrintToString(boxes);
    EXPECT_FALSE(p.window->State().Closing);
    EXPECT_FALSE(p.registry
                     .GetValue(platform::RegRoot::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
                               "Zarnix")
                     .has_value());
  }
  EXPECT_FALSE(fs::exists(machine->StateFolder() / "restart-request"));
  EXPECT_FALSE(paint->Ended()) << "the program that would not close was not forced";
  const std::string listing = test::Output("MTOOLS_SKIP_CHECK=1 mdir -b -i '" + image.string() + "' ::");
  EXPECT_EQ(listing.find("PAGEFILE"), std::string::npos) << listing;
}

}  // namespace
}  // namespace zarnix::app
