// The main window's menu tree as one table: every item's object name,
// caption, shortcut, place, the rule that shows or hides it on a machine,
// what it does, and its help topic. The window builds its menus from this
// table and shows or hides the items from EvaluateMenuTree, so what a
// machine offers is decided in one place and can be checked without a
// window.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

namespace zarnix::app::menus {

enum class ItemKind { Menu, Submenu, Item, Separator };

// When an item is shown, beyond the window's design.
enum class Shown {
  Always,
  Never,          // in the design, never offered
  DesignHidden,   // hidden in the design; something else shows it (the Drive menu's drives)
  On9x,           // Windows 9x only
  OnNt,           // NT family only
  OnNtOrWin98,    // hidden on Windows 95
  NotOnNtBeforeXp,
  Interactive,    // hidden in an unattended run
  WindowsTool,    // by the Windows' tools table (WindowsTools.h)
  NoWindowsTool,  // only when the machine has none of Windows' tools
};

// When a shown item can be chosen.
enum class Enabled { Always, Never, HistoryFolder, InternetCacheFolder, TempFolder };

enum class Action {
  None,  // menus, submenus, separators
  Analyze,
  Defragment,
  BatchDefrag,
  GlobalDefrag,
  Exit,
  SelectDrive,       // arg: drive index
  Page,              // arg: the Settings page title
  DefragPage,        // the Defrag preferences, after which first use is over
  ViewPage,          // the View preferences, after which the tooltips follow
  TunePage,          // arg: page title; the restart question follows
  MftTuneup,
  ToolWindow,        // arg: the tools window's mode key
  DriveTest,         // the tools window's drive test, then the start-up report
  NetStatus,         // the tools window's network view with the timer given to it
  FindFiles,         // arg: File search item index
  CleanRestart,
  CloseApps,
  ErrorChecking,
  History,
  EraseFreeSpace,
  VirtualMemory,
  WindowsTool,       // arg: index in the Windows' tools table
  Performance,
  HelpTopics,
  WhatsThis,
  About,
  CheckForUpdate,
};

struct MenuRow {
  const char* parent;   // object name of the menu holding it; "" for the menu bar
  // The control's object name ("File_(0)"); a top-level menu's QMenu name;
  // a submenu's item ("Tools1(4)"), whose QMenu is named by arg ("Find_").
  const char* name;
  ItemKind kind;
  const char* caption;  // with "&" before the access key
  const char* shortcut; // "" when none
  Shown shown;
  Enabled enabled;
  Action action;
  const char* arg;      // page title, mode key, index or submenu name, as the action needs
  const char* topic;    // help topic, "" for none (a click in What's This mode shows nothing)
  // The What's This click is left to the item itself: drive items and
  // Windows' tools act in that mode as in any other.
  bool actsInWhatsThis = false;
};

// The whole tree in display order; parents come before their items.
std::span<const MenuRow> MenuTable();

// The parts of Windows' system-control work the program has built in.
// An item whose procedure is missing stays hidden rather than doing nothing.
enum class SystemEntry { CleanRestart, CloseApps, EraseFreeSpace, VirtualMemory };

// What the rules read off the machine.
struct MenuFacts {
  bool nt = true;
  bool xp = true;
  bool win98 = false;  // Windows 98, 98 SE and Me
  bool autoRun = false;
  std::string windowsDir;    // "C:\WINDOWS"
  std::string systemDir;     // "C:\WINDOWS\SYSTEM32"
  std::string windowsDrive;  // "C:"
  std::string commonFilesDir;  // the shell's common program files folder, "" when unknown
  bool historyFolderFound = false;
  bool internetCacheFolderFound = false;
  bool tempFolderQualifies = false;
  // Windows path -> whether the file exists on the machine.
  std::function<bool(const std::string&)> fileExists = [](const std::string&) { return false; };
  // Whether the tools window serves a mode key.
  std::function<bool(const std::string&)> modeServed = [](const std::string&) { return false; };
  std::function<bool(SystemEntry)> systemServed = [](SystemEntry) { return false; };
  // Whether the machine maps a Windows program ("SCANDSKW.EXE") to a host program.
  std::function<bool(const std::string&)> programMapped = [](const std::string&) { return false; };
};

struct MenuItemState {
  std::string name;
  std::string caption;
  std::string shortcut;
  bool visible = false;
  bool enabled = false;
};

// Every row's state on the machine, in table order.
std::vector<MenuItemState> EvaluateMenuTree(const MenuFacts& facts);

// The row of an object name, or nullptr.
const MenuRow* FindMenuRow(const std::string& name);

}  // namespace zarnix::app::menus
