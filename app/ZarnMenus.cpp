// The main window's menu bar, built from the menu table, what each item
// does, the help window and What's This help, and Windows' own tools.
#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QUrl>
#include <QWhatsThis>
#include <cstdlib>

#include "app/MapWidget.h"
#include "app/Zarn.h"
#include "app/help/HelpBook.h"
#include "app/help/HelpWindow.h"
#include "app/menus/MenuMachine.h"
#include "infra/Messages.h"
#include "infra/Paths.h"
#include "infra/Settings.h"
#include "infra/Waiting.h"
#include "platform/MessageBoxService.h"
#include "tools/ToolModes.h"

namespace zarnix::app {
namespace {

using menus::Action;
using menus::ItemKind;
using menus::MenuRow;

constexpr const char* kRestartText =
    "You must restart your computer before the new settings will take effect.\r\rDo you want to restart your "
    "computer now?";

QString PopupOf(const char* topic) {
  return *topic == '\0' ? QString() : QString::fromStdString(help::HelpBook::Shipped().PopupHtml(topic));
}

// In What's This mode a menu shows an item's topic instead of running it.
// The items of this menu act all the same: the mode is left and the item
// runs, as a click on it does at any other time.
class ActsInWhatsThis : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::MouseButtonRelease || !QWhatsThis::inWhatsThisMode()) return false;
    auto* menu = qobject_cast<QMenu*>(watched);
    if (menu == nullptr) return false;
    QAction* a = menu->actionAt(static_cast<QMouseEvent*>(event)->position().toPoint());
    if (a == nullptr || a->isSeparator() || !a->isEnabled() || a->menu() != nullptr) return false;
    QWhatsThis::leaveWhatsThisMode();
    // Close the whole menu chain before the item runs, as a normal click does.
    for (QMenu* m = menu; m != nullptr; m = qobject_cast<QMenu*>(m->parentWidget())) m->hide();
    a->trigger();
    return true;
  }
};

}  // namespace

void Zarn::BuildMenus() {
  auto* acting = new ActsInWhatsThis(this);
  for (const MenuRow& row : menus::MenuTable()) {
    const QString name = row.name;
    QMenu* parent = *row.parent == '\0' ? nullptr : menus_[row.parent];
    if (*row.parent != '\0' && parent == nullptr) continue;  // the table lists every menu before its items
    const bool designShown = row.shown != menus::Shown::Never && row.shown != menus::Shown::DesignHidden;
    QAction* a = nullptr;
    switch (row.kind) {
      case ItemKind::Menu: {
        QMenu* m = menuBar()->addMenu(row.caption);
        m->setObjectName(name);
        // Items hidden on this machine leave no separator standing alone.
        m->setSeparatorsCollapsible(true);
        menus_[row.name] = m;
        a = m->menuAction();
        if (row.shown != menus::Shown::DesignHidden) topMenus_.push_back(m);
        break;
      }
      case ItemKind::Submenu: {
        QMenu* m = parent->addMenu(row.caption);
        m->setObjectName(row.arg);
        m->setSeparatorsCollapsible(true);
        menus_[row.arg] = m;
        a = m->menuAction();
        a->setObjectName(name);
        if (row.actsInWhatsThis) m->installEventFilter(acting);
        break;
      }
      case ItemKind::Separator:
        a = parent->addSeparator();
        a->setObjectName(name);
        break;
      case ItemKind::Item:
        a = parent->addAction(row.caption);
        a->setObjectName(name);
        if (*row.shortcut != '\0') a->setShortcut(QKeySequence(row.shortcut));
        connect(a, &QAction::triggered, this, [this, &row] { MenuChosen(row); });
        break;
    }
    if (!row.actsInWhatsThis) a->setWhatsThis(PopupOf(row.topic));
    a->setVisible(designShown);
    a->setEnabled(row.enabled != menus::Enabled::Never);
    actions_[row.name] = a;
  }
  if (QMenu* disk = menus_["Disk_Menu"]) disk->installEventFilter(acting);
  // Opening the Tools menu clears the status bar, as its items' work starts there.
  if (QMenu* tools = menus_["Tools"]) connect(tools, &QMenu::aboutToShow, this, [this] { statusLine_->clear(); });
  for (QMenu* m : topMenus_) m->setEnabled(false);
}

void Zarn::SetWhatsThisTopics() {
  const std::pair<const char*, const char*> controls[] = {
      {"List1", "drive-list"},     {"Image1(5)", "defragment"},  {"Image1(12)", "defragment"},
      {"Image1(19)", "defragment"}, {"Image1(9)", "analyze"},    {"Image1(16)", "analyze"},
      {"Image1(22)", "analyze"},   {"Image1(7)", "previous-drive"}, {"Image1(14)", "previous-drive"},
      {"Image1(20)", "previous-drive"}, {"Image1(8)", "next-drive"}, {"Image1(15)", "next-drive"},
      {"Image1(21)", "next-drive"}, {"Image1(13)", "list-files"}, {"Image1(18)", "list-files"},
      {"Image1(6)", "list-files"}, {"Image1(10)", "stop"},        {"Image1(11)", "stop"},
      {"txtLog", "messages"},      {"Text(0)", "progress"},      {"Progress", "progress"},
      {"Text(2)", "drive-info"},   {"picMap", "map"},            {"legend", "legend"},
      {"Label(14)", "status-bar"},
  };
  for (const auto& [control, topic] : controls) {
    if (auto* w = findChild<QWidget*>(control)) w->setWhatsThis(PopupOf(topic));
  }
}

menus::MenuFacts Zarn::MenuFactsOfMachine() {
  menus::MenuFacts f;
  const SystemState& sys = sv_.infra.System;
  f.nt = sys.IsWinNT;
  f.xp = sys.IsWinXP;
  f.win98 = sys.IsWin98;
  f.autoRun = s_.AutoRun;
  f.windowsDir = s_.WindowsDir;
  f.systemDir = s_.SystemDir;
  f.windowsDrive = s_.WindowsDrive;
  f.modeServed = [this](const std::string& mode) { return sv_.tools != nullptr && tools::ToolModeAvailable(mode); };
  f.systemServed = [this](menus::SystemEntry e) {
    switch (e) {
      case menus::SystemEntry::CleanRestart:
        return static_cast<bool>(systemControl_.CleanRestart);
      case menus::SystemEntry::CloseApps:
        return static_cast<bool>(systemControl_.CloseApplications);
      case menus::SystemEntry::EraseFreeSpace:
        return static_cast<bool>(systemControl_.EraseFreeSpace);
      case menus::SystemEntry::VirtualMemory:
        return static_cast<bool>(systemControl_.StartVmSetup);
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
  f.tempFolderQualifies = !temp.empty() && temp != s_.SystemDir && temp != s_.WindowsDir &&
                          ShortPathUpper(sv_.infra, temp).size() >= 4;
  f.fileExists = [m](const std::string& path) { return m->FileExists(path); };
  f.programMapped = [m](const std::string& key) { return !m->MappedProgram(key).empty(); };
  return f;
}

void Zarn::SetUpMenus() { ApplyMenuStates(menus::EvaluateMenuTree(MenuFactsOfMachine())); }

void Zarn::ApplyMenuStates(const std::vector<menus::MenuItemState>& states) {
  for (const menus::MenuItemState& st : states) {
    const MenuRow* row = menus::FindMenuRow(st.name);
    QAction* a = actions_[st.name];
    // The Drive menu's items follow the drives found (ListDrives); the top
    // menus are enabled together once start-up has finished (EnableMenus).
    if (row == nullptr || a == nullptr || row->shown == menus::Shown::DesignHidden) continue;
    if (row->kind != ItemKind::Separator) a->setText(QString::fromStdString(st.caption));
    a->setVisible(st.visible);
    if (row->kind != ItemKind::Menu) a->setEnabled(st.enabled);
  }
}

void Zarn::MenuChosen(const MenuRow& row) {
  if (s_.Closing) return;
  // The status bar keeps the last operation's line until the user turns to
  // something else.
  statusLine_->clear();
  const std::string arg = row.arg;
  switch (row.action) {
    case Action::None:
      break;
    case Action::Analyze:
      if (!s_.CommandRunning) RunAnalyze();
      break;
    case Action::Defragment:
      if (!s_.CommandRunning) RunDefragment();
      break;
    case Action::BatchDefrag:
      if (!s_.CommandRunning) BatchDefrag();
      break;
    case Action::GlobalDefrag:
      if (!s_.CommandRunning) RunGlobalDefrag();
      break;
    case Action::Exit:
      close();
      break;
    case Action::SelectDrive:
      if (!s_.CommandRunning) SelectAndMap(std::atoi(row.arg));
      break;
    case Action::Page:
      sv_.preferences.ShowPreferences(arg);
      break;
    case Action::DefragPage:
      sv_.preferences.ShowPreferences(arg);
      s_.FirstUse = false;
      sv_.infra.Settings.FU = false;
      SaveSetting(sv_.infra, "FU", false);
      break;
    case Action::ViewPage:
      if (sv_.preferences.ShowPreferences(arg)) ApplyTooltips(sv_.infra.Settings.Tips);
      break;
    case Action::TunePage:
      if (ShowTunePage(arg)) RestartQuestion();
      break;
    case Action::MftTuneup:
      if (!ShowTunePage(arg)) break;
      s_.MftTuneupMode = true;
      RunDefragment();
      s_.MftTuneupMode = false;
      // A stopped tune-up run has changed nothing that needs a restart.
      if (!err_.CancelRequested && !s_.Closing) RestartQuestion();
      break;
    case Action::ToolWindow:
      ShowToolWindow(arg);
      break;
    case Action::DriveTest:
      ShowToolWindow(arg);
      StartupReport();
      break;
    case Action::NetStatus:
      ShowNetStatus();
      break;
    case Action::FindFiles:
      for (const tools::FileSearchItem& item : tools::kFileSearchItems) {
        if (item.index != std::atoi(row.arg)) continue;
        findExtensions_ = item.extensions;
        findTitle_ = tools::FindTitleOf(item.caption);
        ShowToolWindow(tools::kModeTypeFiles);
      }
      break;
    case Action::CleanRestart:
      if (systemControl_.CleanRestart) systemControl_.CleanRestart();
      if (s_.Closing) EndProgram(exitCode_);
      break;
    case Action::CloseApps:
      if (systemControl_.CloseApplications &&
          ShowMsg(sv_.infra, "Close all other applications?", platform::kMbYesNo | platform::kMbIconQuestion) ==
              platform::kIdYes) {
        systemControl_.CloseApplications();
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
      if (systemControl_.EraseFreeSpace) systemControl_.EraseFreeSpace();
      break;
    case Action::VirtualMemory:
      if (systemControl_.StartVmSetup) systemControl_.StartVmSetup();
      if (s_.Closing) EndProgram(exitCode_);
      break;
    case Action::WindowsTool:
      StartWindowsProgram(menus::WindowsToolLaunch(MenuFactsOfMachine(), std::atoi(row.arg)));
      break;
    case Action::Performance:
      StartWindowsProgram({arg, {}, menus::OwnEquivalent::None});
      break;
    case Action::HelpTopics:
      ShowHelpContents();
      break;
    case Action::WhatsThis:
      QWhatsThis::enterWhatsThisMode();
      break;
    case Action::About:
      if (!s_.CommandRunning) sv_.preferences.ShowPreferences(arg);
      break;
    case Action::CheckForUpdate:
      // Whether a browser opened is the desktop's business, as it is for any link.
      QDesktopServices::openUrl(QUrl(kUpdatePageUrl));
      break;
  }
}

bool Zarn::ShowTunePage(const std::string& title) {
  // Only this page's own cancel counts, not one left from an earlier run.
  err_.CancelRequested = false;
  const bool accepted = sv_.preferences.ShowPreferences(title);
  return accepted && !err_.CancelRequested;
}

void Zarn::RestartQuestion() {
  if (ShowMsg(sv_.infra, kRestartText, platform::kMbYesNo) == platform::kIdYes) ExitAndRestart('r');
}

void Zarn::ExitAndRestart(char mode) {
  ExitProgram();
  // The exit itself may already have restarted the machine (suspended
  // startups need one); a second request would restart it twice.
  const bool restarted = s_.Closing && !s_.QuitRequested;
  if (!restarted) RestartSystem(mode);
  EndProgram(kExitOk);
}

void Zarn::ShowNetStatus() {
  // While the view is open the window's timer ticks for it.
  const int interval = timer1_.interval();
  timer1_.setInterval(15000);
  ShowToolWindow(tools::kModeNetStatus);
  timer1_.stop();
  timer1_.setInterval(interval);
}

void Zarn::OpenErrorChecking() {
  if (IsNtEdition()) {
    if (sv_.tools != nullptr && tools::ToolModeAvailable(tools::kModeCheckDisk)) ShowToolWindow(tools::kModeCheckDisk);
    return;
  }
  StartWindowsProgram({"Scandskw.exe", {sv_.infra.System.DriveName}, menus::OwnEquivalent::CheckDisk});
}

void Zarn::StartWindowsProgram(const menus::ProgramLaunch& launch) {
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
      if (served(tools::kModeTempFiles) && MenuFactsOfMachine().tempFolderQualifies) {
        ShowToolWindow(tools::kModeTempFiles);
        return;
      }
      break;
    case menus::OwnEquivalent::CheckDisk:
      if (served(tools::kModeCheckDisk)) {
        ShowToolWindow(tools::kModeCheckDisk);
        return;
      }
      break;
    case menus::OwnEquivalent::None:
      break;
  }
  ShowMsg(sv_.infra, menus::NotAvailableText(launch.program));
}

void Zarn::ShowMachineSummary() {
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
  text += "\rMemory: " + std::to_string(s_.MemoryMB) + " MB";
  text += "\rWindows folder: " + s_.WindowsDir;
  text += "\rProgram folder: " + s_.ProgramDir;
  text += "\r\rDrives:";
  for (const DriveEntry& d : sv_.engine.ListDrives()) {
    text += "\r" + d.caption;
    text += d.engineDrive ? "  " + d.fileSystem : std::string("  (a folder of the host)");
  }
  ShowMsg(sv_.infra, text, platform::kMbOk, "System information");
}

void Zarn::ShowHelpContents() {
  // Command 3 asks the help for its contents page.
  ShowHelp(sv_.infra, s_.ProgramDir + "Zarnix.hlp", 3, 0);
}

void Zarn::OpenHelpWindow(const std::string& topic) {
  if (helpWindow_ == nullptr) helpWindow_ = new help::HelpWindow(help::HelpBook::Shipped(), this);
  helpWindow_->ShowTopic(topic);
}

}  // namespace zarnix::app
