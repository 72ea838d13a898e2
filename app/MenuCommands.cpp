#include "app/MenuCommands.h"

#include <QDesktopServices>
#include <QUrl>
#include <QWhatsThis>
#include <cstdlib>
#include <optional>

#include "app/AppHost.h"
#include "app/DriveEngine.h"
#include "app/Preferences.h"
#include "app/menus/MenuMachine.h"
#include "infra/Infra.h"
#include "infra/Messages.h"
#include "infra/Paths.h"
#include "infra/Settings.h"
#include "platform/MessageBoxService.h"
#include "tools/ToolModes.h"

namespace zarnix::app {
namespace {

using menus::Action;
using menus::MenuRow;

// The address "Check for an update" opens.
constexpr const char* kUpdatePageUrl = "https://zarnix.example.org/upgrades.htm";

constexpr const char* kRestartText =
    "You must restart your computer before the new settings will take effect.\r\rDo you want to restart your "
    "computer now?";

}  // namespace

bool MenuCommands::IsNtEdition() const { return sv_.host.Edition().platformId == platform::PlatformId::WindowsNt; }

menus::MenuFacts MenuCommands::Facts() const {
  menus::MenuFacts f;
  const SystemState& sys = sv_.infra.System;
  f.nt = sys.IsWinNT;
  f.xp = sys.IsWinXP;
  f.win98 = sys.IsWin98;
  f.autoRun = window_.State().AutoRun;
  f.windowsDir = window_.State().WindowsDir;
  f.systemDir = window_.State().SystemDir;
  f.windowsDrive = window_.State().WindowsDrive;
  f.modeServed = [this](const std::string& mode) { return sv_.tools != nullptr && tools::ToolModeAvailable(mode); };
  f.systemServed = [this](menus::SystemEntry e) {
    switch (e) {
      case menus::SystemEntry::CleanRestart:
        return static_cast<bool>(system_.CleanRestart);
      case menus::SystemEntry::CloseApps:
        return static_cast<bool>(system_.CloseApplications);
      case menus::SystemEntry::EraseFreeSpace:
        return static_cast<bool>(system_.EraseFreeSpace);
      case menus::SystemEntry::VirtualMemory:
        return static_cast<bool>(system_.StartVmSetup);
    }
    return false;
  };
  menus::MenuMachine* m = sv_.menuMachine;
  if (m == nullptr) return f;
  f.commonFilesDir = m->CommonFilesFolder();
  f.historyFolderFound = !m->ShellFolder("History").empty();
  f.internetCacheFolderFound = !m->ShellFolder("Cache").empty();
  // The temporary folder is offered for cleaning only when it is a folder
  // of its own: never the Windows or system folder, never a drive root.
  const std::string temp = m->TempFolder();
  f.tempFolderQualifies = !temp.empty() && temp != window_.State().SystemDir && temp != window_.State().WindowsDir &&
                          ShortPathUpper(sv_.infra, temp).size() >= 4;
  f.fileExists = [m](const std::string& path) { return m->FileExists(path); };
  f.programMapped = [m](const std::string& key) { return !m->MappedProgram(key).empty(); };
  return f;
}

void MenuCommands::Chosen(const MenuRow& row) {
  if (window_.State().Closing) return;
  // The status bar keeps the last operation's line until the user turns to
  // something else.
  window_.ClearStatusLine();
  const std::string arg = row.arg;
  switch (row.action) {
    case Action::None:
      break;
    case Action::Analyze:
      if (!window_.State().CommandRunning) window_.RunAnalyze();
      break;
    case Action::Defragment:
      if (!window_.State().CommandRunning) window_.RunDefragment();
      break;
    case Action::BatchDefrag:
      if (!window_.State().CommandRunning) window_.BatchDefrag();
      break;
    case Action::GlobalDefrag:
      if (!window_.State().CommandRunning) window_.RunGlobalDefrag();
      break;
    case Action::Exit:
      window_.CloseWindow();
      break;
    case Action::SelectDrive:
      if (!window_.State().CommandRunning) window_.SelectAndMap(std::atoi(row.arg));
      break;
    case Action::Page:
      sv_.preferences.ShowPreferences(arg);
      break;
    case Action::DefragPage:
      sv_.preferences.ShowPreferences(arg);
      window_.State().FirstUse = false;
      sv_.infra.Settings.FU = false;
      SaveSetting(sv_.infra, "FU", false);
      break;
    case Action::ViewPage:
      if (sv_.preferences.ShowPreferences(arg)) window_.ApplyTooltips(sv_.infra.Settings.Tips);
      break;
    case Action::TunePage:
      if (ShowTunePage(arg)) RestartQuestion();
      break;
    case Action::MftTuneup:
      if (!ShowTunePage(arg)) break;
      window_.State().MftTuneupMode = true;
      window_.RunDefragment();
      window_.State().MftTuneupMode = false;
      // A stopped tune-up run has changed nothing that needs a restart.
      if (!window_.Errors().CancelRequested && !window_.State().Closing) RestartQuestion();
      break;
    case Action::ToolWindow:
      window_.ShowToolWindow(arg);
      break;
    case Action::DriveTest:
      window_.ShowToolWindow(arg);
      window_.StartupReport();
      break;
    case Action::NetStatus:
      window_.ShowNetStatus();
      break;
    case Action::FindFiles:
      for (const tools::FileSearchItem& item : tools::kFileSearchItems) {
        if (item.index != std::atoi(row.arg)) continue;
        window_.SetFileSearch(item.extensions, tools::FindTitleOf(item.caption));
        window_.ShowToolWindow(tools::kModeTypeFiles);
      }
      break;
    case Action::CleanRestart:
      if (system_.CleanRestart) system_.CleanRestart();
      if (window_.State().Closing) window_.EndProgram(window_.ExitCode());
      break;
    case Action::CloseApps:
      if (system_.CloseApplications &&
          ShowMsg(sv_.infra, "Close all other applications?", platform::kMbYesNo | platform::kMbIconQuestion) ==
              platform::kIdYes) {
        system_.CloseApplications();
      }
      break;
    case Action::ErrorChecking:
      OpenErrorChecking();
      break;
    case Action::History: {
      const std::string folder = sv_.menuMachine != nullptr ? sv_.menuMachine->ShellFolder("History") : "";
      std::optional<std::string> host = sv_.menuMachine != nullptr ? sv_.menuMachine->HostPathOf(folder) : std::nullopt;
      StartWindowsProgram({"Explorer.exe", {host.value_or(folder)}, menus::OwnEquivalent::None});
      break;
    }
    case Action::EraseFreeSpace:
      if (system_.EraseFreeSpace) system_.EraseFreeSpace();
      break;
    case Action::VirtualMemory:
      if (system_.StartVmSetup) system_.StartVmSetup();
      if (window_.State().Closing) window_.EndProgram(window_.ExitCode());
      break;
    case Action::WindowsTool:
      StartWindowsProgram(menus::WindowsToolLaunch(Facts(), std::atoi(row.arg)));
      break;
    case Action::Performance:
      StartWindowsProgram({arg, {}, menus::OwnEquivalent::None});
      break;
    case Action::HelpTopics:
      window_.ShowHelpContents();
      break;
    case Action::WhatsThis:
      QWhatsThis::enterWhatsThisMode();
      break;
    case Action::About:
      if (!window_.State().CommandRunning) sv_.preferences.ShowPreferences(arg);
      break;
    case Action::CheckForUpdate:
      // Whether a browser opened is the desktop's business, as it is for any link.
      QDesktopServices::openUrl(QUrl(kUpdatePageUrl));
      break;
  }
}

bool MenuCommands::ShowTunePage(const std::string& title) {
  // Only this page's own cancel counts, not one left from an earlier run.
  window_.Errors().CancelRequested = false;
  const bool accepted = sv_.preferences.ShowPreferences(title);
  return accepted && !window_.Errors().CancelRequested;
}

void MenuCommands::RestartQuestion() {
  if (ShowMsg(sv_.infra, kRestartText, platform::kMbYesNo) == platform::kIdYes) window_.ExitAndRestart('r');
}

void MenuCommands::OpenErrorChecking() {
  if (IsNtEdition()) {
    if (sv_.tools != nullptr && tools::ToolModeAvailable(tools::kModeCheckDisk)) {
      window_.ShowToolWindow(tools::kModeCheckDisk);
    }
    return;
  }
  StartWindowsProgram({"Scandskw.exe", {sv_.infra.System.DriveName}, menus::OwnEquivalent::CheckDisk});
}

void MenuCommands::StartWindowsProgram(const menus::ProgramLaunch& launch) {
  const std::string mapped =
      sv_.menuMachine != nullptr ? sv_.menuMachine->MappedProgram(menus::ProgramKey(launch.program)) : "";
  if (!mapped.empty()) {
    std::vector<std::string> argv{mapped};
    argv.insert(argv.end(), launch.args.begin(), launch.args.end());
    const Result<void> started = sv_.menuMachine->StartProgram(argv);
    if (!started) {
      ShowMsg(sv_.infra, menus::ProgramFileName(launch.program) + " could not be started.\r\r" +
                             started.error().message);
    }
    return;
  }
  const auto served = [this](const char* mode) { return sv_.tools != nullptr && tools::ToolModeAvailable(mode); };
  switch (launch.own) {
    case menus::OwnEquivalent::MachineSummary:
      ShowMachineSummary();
      return;
    case menus::OwnEquivalent::TemporaryFiles:
      // Only a temporary folder of its own is ever offered for cleaning.
      if (served(tools::kModeTempFiles) && Facts().tempFolderQualifies) {
        window_.ShowToolWindow(tools::kModeTempFiles);
        return;
      }
      break;
    case menus::OwnEquivalent::CheckDisk:
      if (served(tools::kModeCheckDisk)) {
        window_.ShowToolWindow(tools::kModeCheckDisk);
        return;
      }
      break;
    case menus::OwnEquivalent::None:
      break;
  }
  ShowMsg(sv_.infra, menus::NotAvailableText(launch.program));
}

void MenuCommands::ShowMachineSummary() {
  const SystemState& sys = sv_.infra.System;
  const char* windows = sys.IsWinXP     ? "Windows XP"
                        : sys.IsWin2000 ? "Windows 2000"
                        : sys.IsNt4     ? "Windows NT 4.0"
                        : sys.IsWinMe   ? "Windows Me"
                        : sys.IsWin98SE ? "Windows 98 Second Edition"
                        : sys.IsWin98   ? "Windows 98"
                                        : "Windows 95";
  const platform::OsVersion v = sv_.host.Edition();
  std::string text = std::string(windows) + " " + std::to_string(v.major) + "." + std::to_string(v.minor) + "." +
                     std::to_string(v.build);
  if (!v.csdVersion.empty()) text += " " + v.csdVersion;
  text += "\rMemory: " + std::to_string(window_.State().MemoryMB) + " MB";
  text += "\rWindows folder: " + window_.State().WindowsDir;
  text += "\rProgram folder: " + window_.State().ProgramDir;
  text += "\r\rDrives:";
  for (const DriveEntry& d : sv_.engine.ListDrives()) {
    text += "\r" + d.caption;
    text += d.engineDrive ? "  " + d.fileSystem : std::string("  (a folder of the host)");
  }
  ShowMsg(sv_.infra, text, platform::kMbOk, "System information");
}

}  // namespace zarnix::app
