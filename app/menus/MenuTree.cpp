/*
 * Holds the program's menu table and works out, for one machine's facts, what each row shows and
 * whether it can be chosen. Each row names its parent, its kind, a rule for when it shows, a rule
 * for when it is enabled, an action with a text argument, and a help topic. EvaluateMenuTree
 * applies the show rule, the served check and the enable rule to every row in table order. It then
 * walks the table backwards to hide any menu or submenu left with no visible item. Its result is
 * parallel to MenuTable(), so entry i describes row i, and FindMenuRow looks a row up by its name.
 */
#include "app/menus/MenuTree.h"

#include <cstdlib>
#include <string_view>

#include "app/menus/WindowsTools.h"

namespace zarnix::app::menus {
namespace {

// parent, name, kind, caption, shortcut, shown, enabled, action, arg, help topic[, acts in What's This mode]
constexpr MenuRow kRows[] = {
    {"", "File", ItemKind::Menu, "&File", "", Shown::Always, Enabled::Always, Action::None, "", "file-menu"},
    {"File", "File_(0)", ItemKind::Item, "&Analyze", "Ctrl+A", Shown::Always, Enabled::Always, Action::Analyze, "", "analyze"},
    {"File", "File_(1)", ItemKind::Item, "&Defragment", "Ctrl+D", Shown::Always, Enabled::Always, Action::Defragment, "", "defragment"},
    {"File", "File_(2)", ItemKind::Separator, "-", "", Shown::Always, Enabled::Always, Action::None, "", ""},
    {"File", "File_(3)", ItemKind::Item, "&Batch defrag", "", Shown::Always, Enabled::Always, Action::BatchDefrag, "", "batch-defrag"},
    {"File", "File_(4)", ItemKind::Item, "&Global defrag", "", Shown::Always, Enabled::Always, Action::GlobalDefrag, "", "global-defrag"},
    {"File", "File_(5)", ItemKind::Separator, "-", "", Shown::Always, Enabled::Always, Action::None, "", ""},
    {"File", "File_(6)", ItemKind::Item, "E&xit", "", Shown::Always, Enabled::Always, Action::Exit, "", "exit"},
    {"", "Disk_Menu", ItemKind::Menu, "&Drive", "", Shown::DesignHidden, Enabled::Always, Action::None, "", "drives"},
    {"Disk_Menu", "Drv_(0)", ItemKind::Item, "&A:", "", Shown::DesignHidden, Enabled::Always, Action::SelectDrive, "0", "drives", true},
    {"Disk_Menu", "Drv_(1)", ItemKind::Item, "&C:", "", Shown::DesignHidden, Enabled::Always, Action::SelectDrive, "1", "drives", true},
    {"Disk_Menu", "Drv_(2)", ItemKind::Item, "&D:", "", Shown::DesignHidden, Enabled::Always, Action::SelectDrive, "2", "drives", true},
    {"Disk_Menu", "Drv_(3)", ItemKind::Item, "&E:", "", Shown::DesignHidden, Enabled::Always, Action::SelectDrive, "3", "drives", true},
    {"Disk_Menu", "Drv_(4)", ItemKind::Item, "&F:", "", Shown::DesignHidden, Enabled::Always, Action::SelectDrive, "4", "drives", true},
    {"Disk_Menu", "Drv_(5)", ItemKind::Item, "&G:", "", Shown::DesignHidden, Enabled::Always, Action::SelectDrive, "5", "drives", true},
    {"Disk_Menu", "Drv_(6)", ItemKind::Item, "&H:", "", Shown::DesignHidden, Enabled::Always, Action::SelectDrive, "6", "drives", true},
    {"Disk_Menu", "Drv_(7)", ItemKind::Item, "&I:", "", Shown::DesignHidden, Enabled::Always, Action::SelectDrive, "7", "drives", true},
    {"Disk_Menu", "Drv_(8)", ItemKind::Item, "&J:", "", Shown::DesignHidden, Enabled::Always, Action::SelectDrive, "8", "drives", true},
    {"Disk_Menu", "Drv_(9)", ItemKind::Item, "&K:", "", Shown::DesignHidden, Enabled::Always, Action::SelectDrive, "9", "drives", true},
    {"Disk_Menu", "Drv_(10)", ItemKind::Item, "&L:", "", Shown::DesignHidden, Enabled::Always, Action::SelectDrive, "10", "drives", true},
    {"Disk_Menu", "Drv_(11)", ItemKind::Item, "&M:", "", Shown::DesignHidden, Enabled::Always, Action::SelectDrive, "11", "drives", true},
    {"Disk_Menu", "Drv_(12)", ItemKind::Item, "&N:", "", Shown::DesignHidden, Enabled::Always, Action::SelectDrive, "12", "drives", true},
    {"Disk_Menu", "Drv_(13)", ItemKind::Item, "&O:", "", Shown::DesignHidden, Enabled::Always, Action::SelectDrive, "13", "drives", true},
    {"Disk_Menu", "Drv_(14)", ItemKind::Item, "&P:", "", Shown::DesignHidden, Enabled::Always, Action::SelectDrive, "14", "drives", true},
    {"Disk_Menu", "Drv_(15)", ItemKind::Item, "&Q:", "", Shown::DesignHidden, Enabled::Always, Action::SelectDrive, "15", "drives", true},
    {"Disk_Menu", "Drv_(16)", ItemKind::Item, "&R:", "", Shown::DesignHidden, Enabled::Always, Action::SelectDrive, "16", "drives", true},
    {"Disk_Menu", "Drv_(17)", ItemKind::Item, "&S:", "", Shown::DesignHidden, Enabled::Always, Action::SelectDrive, "17", "drives", true},
    {"Disk_Menu", "Drv_(18)", ItemKind::Item, "&T:", "", Shown::DesignHidden, Enabled::Always, Action::SelectDrive, "18", "drives", true},
    {"Disk_Menu", "Drv_(19)", ItemKind::Item, "&U:", "", Shown::DesignHidden, Enabled::Always, Action::SelectDrive, "19", "drives", true},
    {"Disk_Menu", "Drv_(20)", ItemKind::Item, "&V:", "", Shown::DesignHidden, Enabled::Always, Action::SelectDrive, "20", "drives", true},
    {"Disk_Menu", "Drv_(21)", ItemKind::Item, "&W:", "", Shown::DesignHidden, Enabled::Always, Action::SelectDrive, "21", "drives", true},
    {"Disk_Menu", "Drv_(22)", ItemKind::Item, "&X:", "", Shown::DesignHidden, Enabled::Always, Action::SelectDrive, "22", "drives", true},
    {"Disk_Menu", "Drv_(23)", ItemKind::Item, "&Y:", "", Shown::DesignHidden, Enabled::Always, Action::SelectDrive, "23", "drives", true},
    {"Disk_Menu", "Drv_(24)", ItemKind::Item, "&Z:", "", Shown::DesignHidden, Enabled::Always, Action::SelectDrive, "24", "drives", true},
    {"", "Preferences", ItemKind::Menu, "&Preferences", "", Shown::Always, Enabled::Always, Action::None, "", "preferences-menu"},
    {"Preferences", "Preferences_(0)", ItemKind::Item, "&Batch defrag...", "", Shown::Always, Enabled::Always, Action::Page, "Batch defrag preferences", "batch-preferences"},
    {"Preferences", "Preferences_(1)", ItemKind::Item, "&Defragment...", "", Shown::Always, Enabled::Always, Action::DefragPage, "Defrag preferences", "defrag-preferences"},
    {"Preferences", "Preferences_(2)", ItemKind::Item, "&Schedule...", "", Shown::Always, Enabled::Always, Action::Page, "Scheduled defrag preferences", "schedule"},
    {"Preferences", "Preferences_(3)", ItemKind::Item, "&View...", "", Shown::Always, Enabled::Always, Action::ViewPage, "View preferences", "view-preferences"},
    {"", "Status", ItemKind::Menu, "&Status", "", Shown::Always, Enabled::Always, Action::None, "", "status-menu"},
    {"Status", "Status_(0)", ItemKind::Item, "&Active windows...", "", Shown::Always, Enabled::Always, Action::ToolWindow, "Active windows", "active-windows"},
    {"Status", "Status_(1)", ItemKind::Item, "&Open processes...", "", Shown::Always, Enabled::Always, Action::ToolWindow, "Open tasks", "open-processes"},
    {"Status", "Status_(2)", ItemKind::Separator, "-", "", Shown::Always, Enabled::Always, Action::None, "", ""},
    {"Status", "Status_(3)", ItemKind::Item, "&LAN users...", "", Shown::Always, Enabled::Always, Action::ToolWindow, "LAN users", "lan-users"},
    {"Status", "Status_(4)", ItemKind::Item, "&Net status...", "", Shown::OnNtOrWin98, Enabled::Always, Action::NetStatus, "Net status", "net-status"},
    {"Status", "Status_(5)", ItemKind::Separator, "-", "", Shown::Always, Enabled::Always, Action::None, "", ""},
    {"Status", "Status_(6)", ItemKind::Item, "&CPU usage...", "", Shown::On9x, Enabled::Always, Action::ToolWindow, "Processor usage", "cpu-usage"},
    {"Status", "Status_(7)", ItemKind::Item, "&Drive test...", "", Shown::Always, Enabled::Always, Action::DriveTest, "Drive test (", "drive-test"},
    {"Status", "Status_(8)", ItemKind::Item, "&Memory usage...", "", Shown::Always, Enabled::Always, Action::ToolWindow, "Memory usage", "memory-usage"},
    {"Status", "Status_(9)", ItemKind::Item, "&Performance...", "", Shown::OnNt, Enabled::Always, Action::Performance, "perfmon.exe", "performance"},
    {"Status", "Status_(10)", ItemKind::Separator, "-", "", Shown::Always, Enabled::Always, Action::None, "", ""},
    {"Status", "Status_(11)", ItemKind::Item, "&Zarnix log...", "", Shown::Always, Enabled::Always, Action::ToolWindow, "Zarnix log", "log"},
    {"", "Tools", ItemKind::Menu, "&Tools", "", Shown::Always, Enabled::Always, Action::None, "", "tools-menu"},
    {"Tools", "Tools1(0)", ItemKind::Item, "Clean &Restart...", "", Shown::Interactive, Enabled::Always, Action::CleanRestart, "", "clean-restart"},
    {"Tools", "Tools1(1)", ItemKind::Item, "C&lose Apps...", "", Shown::Interactive, Enabled::Always, Action::CloseApps, "", "close-apps"},
    {"Tools", "Tools1(2)", ItemKind::Separator, "-", "", Shown::Interactive, Enabled::Always, Action::None, "", ""},
    {"Tools", "Tools1(3)", ItemKind::Item, "&Error checking...", "", Shown::Always, Enabled::Always, Action::ErrorChecking, "", "error-checking"},
    {"Tools", "Tools1(4)", ItemKind::Submenu, "&File search", "", Shown::Always, Enabled::Always, Action::None, "Find_", "file-search"},
    {"Find_", "Find_(0)", ItemKind::Item, "&Large files...", "", Shown::Always, Enabled::Always, Action::ToolWindow, "Files larger than ", "large-files"},
    {"Find_", "Find_(1)", ItemKind::Item, "&Inactive files...", "", Shown::Never, Enabled::Never, Action::None, "", ""},
    {"Find_", "Find_(2)", ItemKind::Separator, "-", "", Shown::Always, Enabled::Always, Action::None, "", ""},
    {"Find_", "Find_(3)", ItemKind::Item, "&Documents...", "", Shown::Always, Enabled::Always, Action::FindFiles, "3", "type-files"},
    {"Find_", "Find_(4)", ItemKind::Item, "&Executable...", "", Shown::Always, Enabled::Always, Action::FindFiles, "4", "type-files"},
    {"Find_", "Find_(5)", ItemKind::Item, "&Office...", "", Shown::Always, Enabled::Always, Action::FindFiles, "5", "type-files"},
    {"Find_", "Find_(6)", ItemKind::Item, "&Pictures...", "", Shown::Always, Enabled::Always, Action::FindFiles, "6", "type-files"},
    {"Find_", "Find_(7)", ItemKind::Item, "&Project...", "", Shown::Never, Enabled::Never, Action::None, "", ""},
    {"Find_", "Find_(8)", ItemKind::Item, "&Sound...", "", Shown::Always, Enabled::Always, Action::FindFiles, "8", "type-files"},
    {"Find_", "Find_(9)", ItemKind::Item, "&Video...", "", Shown::Always, Enabled::Always, Action::FindFiles, "9", "type-files"},
    {"Find_", "Find_(10)", ItemKind::Item, "&Web...", "", Shown::Always, Enabled::Always, Action::FindFiles, "10", "type-files"},
    {"Tools", "Security_Menu(0)", ItemKind::Submenu, "&Privacy and cleanup", "", Shown::Always, Enabled::Always, Action::None, "Security_", "privacy"},
    {"Security_", "Security_(0)", ItemKind::Item, "&Cookies...", "", Shown::Always, Enabled::Always, Action::ToolWindow, "Cookies", "cookies"},
    {"Security_", "Security_(1)", ItemKind::Item, "&History...", "", Shown::Always, Enabled::HistoryFolder, Action::History, "", "history"},
    {"Security_", "Security_(2)", ItemKind::Item, "&Internet temp files...", "", Shown::Always, Enabled::InternetCacheFolder, Action::ToolWindow, "Internet temporary files", "internet-temp"},
    {"Security_", "Security_(3)", ItemKind::Item, "&URL cache...", "", Shown::Always, Enabled::Always, Action::ToolWindow, "URL cache", "url-cache"},
    {"Security_", "Security_(4)", ItemKind::Item, "&Web content...", "", Shown::Always, Enabled::Always, Action::ToolWindow, "Web content", "web-content"},
    {"Security_", "Security_(5)", ItemKind::Separator, "-", "", Shown::Always, Enabled::Always, Action::None, "", ""},
    {"Security_", "Security_(6)", ItemKind::Item, "&Temporary files...", "", Shown::Always, Enabled::TempFolder, Action::ToolWindow, "Temporary files", "temp-files"},
    {"Security_", "Security_(9)", ItemKind::Item, "&Recycle Bin...", "", Shown::Always, Enabled::Always, Action::ToolWindow, "Recycle Bin", "recycle-bin"},
    {"Security_", "Security_(7)", ItemKind::Separator, "-", "", Shown::NotOnNtBeforeXp, Enabled::Always, Action::None, "", ""},
    {"Security_", "Security_(8)", ItemKind::Item, "&X free space...", "", Shown::NotOnNtBeforeXp, Enabled::Always, Action::EraseFreeSpace, "", "erase-free-space"},
    {"Tools", "Tuneup_Menu(0)", ItemKind::Submenu, "&Tuneup", "", Shown::Always, Enabled::Always, Action::None, "Tune_", "tuneup"},
    {"Tune_", "Tune_(0)", ItemKind::Item, "&Display...", "", Shown::OnNt, Enabled::Always, Action::TunePage, "Display", "tune-display"},
    {"Tune_", "Tune_(1)", ItemKind::Item, "&Internet...", "", Shown::Always, Enabled::Always, Action::TunePage, "Internet tuneup", "tune-internet"},
    {"Tune_", "Tune_(2)", ItemKind::Item, "&MFT...", "", Shown::Always, Enabled::Always, Action::MftTuneup, "MFT tuneup", "tune-mft"},
    {"Tune_", "Tune_(3)", ItemKind::Item, "&System...", "", Shown::Always, Enabled::Always, Action::TunePage, "Tuneup", "tune-system"},
    {"Tools", "Tools2(0)", ItemKind::Item, "&Virtual memory...", "", Shown::Always, Enabled::Always, Action::VirtualMemory, "", "virtual-memory"},
    {"Tools", "Tools2(1)", ItemKind::Submenu, "&Windows' tools", "", Shown::Always, Enabled::Always, Action::None, "SysTools_", "windows-tools", true},
    {"SysTools_", "SysTools_(0)", ItemKind::Item, "&Automatic skip driver", "", Shown::WindowsTool, Enabled::Always, Action::WindowsTool, "0", "windows-tools", true},
    {"SysTools_", "SysTools_(1)", ItemKind::Item, "&Disk cleanup...", "", Shown::WindowsTool, Enabled::Always, Action::WindowsTool, "1", "windows-tools", true},
    {"SysTools_", "SysTools_(2)", ItemKind::Item, "&File signature verification...", "", Shown::WindowsTool, Enabled::Always, Action::WindowsTool, "2", "windows-tools", true},
    {"SysTools_", "SysTools_(3)", ItemKind::Item, "&Registry checker", "", Shown::WindowsTool, Enabled::Always, Action::WindowsTool, "3", "windows-tools", true},
    {"SysTools_", "SysTools_(4)", ItemKind::Item, "System &configuration utility...", "", Shown::WindowsTool, Enabled::Always, Action::WindowsTool, "4", "windows-tools", true},
    {"SysTools_", "SysTools_(5)", ItemKind::Item, "System &configuration editor...", "", Shown::WindowsTool, Enabled::Always, Action::WindowsTool, "5", "windows-tools", true},
    {"SysTools_", "SysTools_(6)", ItemKind::Item, "System &File checker...", "", Shown::WindowsTool, Enabled::Always, Action::WindowsTool, "6", "windows-tools", true},
    {"SysTools_", "SysTools_(7)", ItemKind::Item, "System &information...", "", Shown::WindowsTool, Enabled::Always, Action::WindowsTool, "7", "windows-tools", true},
    {"SysTools_", "SysTools_(8)", ItemKind::Item, "&Update information...", "", Shown::WindowsTool, Enabled::Always, Action::WindowsTool, "8", "windows-tools", true},
    {"SysTools_", "SysTools_(9)", ItemKind::Item, "&Version conflict...", "", Shown::WindowsTool, Enabled::Always, Action::WindowsTool, "9", "windows-tools", true},
    // The submenu stays where the user looks for it; an empty one says why.
    {"SysTools_", "SysTools_(10)", ItemKind::Item, "(none on this machine)", "", Shown::NoWindowsTool, Enabled::Never, Action::None, "", "windows-tools", true},
    {"", "Help", ItemKind::Menu, "&Help", "", Shown::Always, Enabled::Always, Action::None, "", "help-menu"},
    {"Help", "Help_(0)", ItemKind::Item, "&Help Topics", "F1", Shown::Always, Enabled::Always, Action::HelpTopics, "", "help-topics"},
    {"Help", "Help_(1)", ItemKind::Item, "&What's This?", "", Shown::Always, Enabled::Always, Action::WhatsThis, "", "whats-this"},
    {"Help", "Help_(2)", ItemKind::Item, "&About Zarnix", "", Shown::Always, Enabled::Always, Action::About, "About Zarnix", "about"},
    {"Help", "Help_(3)", ItemKind::Separator, "-", "", Shown::Always, Enabled::Always, Action::None, "", ""},
    {"Help", "Help_(4)", ItemKind::Item, "&Check for an update", "", Shown::Always, Enabled::Always, Action::CheckForUpdate, "", "update"},
};

// Turns a row's show rule into a yes or no from the machine's edition and run facts, before asking
// whether the program serves the action at all.
bool ShownByEdition(const MenuRow& row, const MenuFacts& f) {
  switch (row.shown) {
    case Shown::Always:
      return true;
    case Shown::Never:
    // DesignHidden rows never show, and the backward pass in EvaluateMenuTree leaves such a menu
    // as it is rather than judging it by its items.
    case Shown::DesignHidden:
      return false;
    case Shown::On9x:
      return !f.nt;
    case Shown::OnNt:
      return f.nt;
    case Shown::OnNtOrWin98:
      return f.nt || f.win98;
    case Shown::NotOnNtBeforeXp:
      // Shown on 9x, and on NT only from XP on: with nt true and xp false, "X free space..." and
      // the separator above it are hidden.
      return !f.nt || f.xp;
    case Shown::Interactive:
      // Rows with this rule (Clean Restart, Close Apps and their separator) are hidden during an
      // automatic run.
      return !f.autoRun;
    case Shown::WindowsTool:
      // The argument holds the tool's index as decimal text, so "3" asks about tool 3.
      return WindowsToolShown(f, std::atoi(row.arg));
    case Shown::NoWindowsTool:
      // The placeholder row shows exactly when AnyWindowsToolShown reports that no tool shows.
      return !AnyWindowsToolShown(f);
  }
  // Reached only for a value outside the enumeration; such a row is hidden.
  return false;
}

// An item whose work this program does not have stays hidden: it would
// otherwise do nothing when chosen.
bool Served(const MenuRow& row, const MenuFacts& f) {
  // Most actions ask about a tools-window mode by the row's own argument, for example "Cookies" or
  // "Drive test (", which must match the mode's name exactly.
  switch (row.action) {
    case Action::ToolWindow:
    case Action::DriveTest:
    case Action::NetStatus:
      return f.modeServed(row.arg);
    case Action::FindFiles:
      // FindFiles rows carry a type number as their argument, so every one of them is checked
      // against the same " files" mode.
      return f.modeServed(" files");
    case Action::CleanRestart:
      // The system actions depend on whether the window has the matching system entry installed;
      // the virtual memory item, for one, shows only once its setup has been installed.
      return f.systemServed(SystemEntry::CleanRestart);
    case Action::CloseApps:
      return f.systemServed(SystemEntry::CloseApps);
    case Action::EraseFreeSpace:
      return f.systemServed(SystemEntry::EraseFreeSpace);
    case Action::VirtualMemory:
      return f.systemServed(SystemEntry::VirtualMemory);
    case Action::ErrorChecking:
      // Windows 9x starts its disk checker when the machine maps one;
      // otherwise the tools window's check-disk view stands in.
      return f.modeServed("Check disk  ") || (!f.nt && f.programMapped("SCANDSKW.EXE"));
    default:
      // Actions that need neither a mode nor a system entry, such as Analyze, Exit or the
      // preferences pages, are always served.
      return true;
  }
}

// Enabling is judged apart from visibility, so a hidden row still carries its enabled state; the
// folder rules read facts gathered from the machine.
bool EnabledOn(const MenuRow& row, const MenuFacts& f) {
  switch (row.enabled) {
    case Enabled::Always:
      return true;
    case Enabled::Never:
      return false;
    case Enabled::HistoryFolder:
      return f.historyFolderFound;
    case Enabled::InternetCacheFolder:
      return f.internetCacheFolderFound;
    case Enabled::TempFolder:
      return f.tempFolderQualifies;
  }
  // Reached only for a value outside the enumeration; such a row is disabled.
  return false;
}

}  // namespace

// The whole table in declaration order, the same order as the entries that EvaluateMenuTree
// returns.
std::span<const MenuRow> MenuTable() { return kRows; }

// Exact, case-sensitive match on the row's name, checked row by row; nullptr when no row has that
// name.
const MenuRow* FindMenuRow(const std::string& name) {
  for (const MenuRow& row : kRows) {
    if (name == row.name) return &row;
  }
  return nullptr;
}

// Produces one state per table row, in table order, so callers can pair out[i] with
// MenuTable()[i].
std::vector<MenuItemState> EvaluateMenuTree(const MenuFacts& facts) {
  std::vector<MenuItemState> out;
  out.reserve(std::size(kRows));
  for (const MenuRow& row : kRows) {
    MenuItemState s;
    s.name = row.name;
    // A Windows tool's caption comes from the facts, chosen by the index in its argument; the
    // table's caption is used only for other rows.
    s.caption = row.action == Action::WindowsTool ? WindowsToolCaption(facts, std::atoi(row.arg)) : row.caption;
    s.shortcut = row.shortcut;
    // A row shows only when its show rule allows it and the program serves its action.
    s.visible = ShownByEdition(row, facts) && Served(row, facts);
    s.enabled = EnabledOn(row, facts);
    out.push_back(std::move(s));
  }
  // A menu with nothing to choose is not offered. Items come after their
  // menu, so walking backwards settles every submenu before its parent.
  const std::size_t n = out.size();
  // Counts i down from n - 1 to 0; testing i-- > 0 stops before the unsigned index could wrap.
  for (std::size_t i = n; i-- > 0;) {
    const MenuRow& row = kRows[i];
    // Only menus and submenus are judged here. A DesignHidden menu such as the Drive menu keeps
    // the visibility set above, which is already false.
    if ((row.kind != ItemKind::Menu && row.kind != ItemKind::Submenu) || row.shown == Shown::DesignHidden) continue;
    // A top menu's items name it by its row name, while a submenu's items name the group in its
    // argument: the "File search" row's items have "Find_" as their parent.
    const std::string_view holds = row.kind == ItemKind::Menu ? row.name : row.arg;
    bool anything = false;
    // Only later rows are searched, since items follow their menu, and the scan stops at the first
    // visible non-separator item. Later submenus were settled earlier in this walk, so if every
    // "Find_" item is hidden, "File search" is hidden first and the Tools menu then ignores it.
    for (std::size_t j = i + 1; j < n && !anything; ++j) {
      anything = holds == kRows[j].parent && kRows[j].kind != ItemKind::Separator && out[j].visible;
    }
    // This pass can only hide a menu: a menu its own rules hid stays hidden even when its items
    // show.
    out[i].visible = out[i].visible && anything;
  }
  return out;
}

}  // namespace zarnix::app::menus
