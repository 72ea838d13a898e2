// The main window's menu tree on machines of four editions, What's This
// help on menu items, the help window, and Windows' own tools started
// through the machine's tool table.
#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QWhatsThis>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>

#include "AppFakes.h"
#include "app/Zarn.h"
#include "app/help/HelpBook.h"
#include "app/help/HelpWindow.h"
#include "app/menus/MenuMachine.h"
#include "infra/Settings.h"
#include "platform/machine/Edition.h"
#include "platform/registry/MemoryRegistry.h"
#include "tests/support/SimulatedDriveEngine.h"
#include "tools/ToolModes.h"
#include "tools/ToolsHost.h"
#include "tools/Zudezi.h"

namespace zarnix::app {
namespace {

using test::FakeHost;
using test::InstantClock;
using test::RecordingPreferences;
using test::ScriptedMessages;

// The machine as the menus see it: a set of existing files, profile
// folders, a tool table, and a record of every program started.
class FakeMenuMachine : public menus::MenuMachine {
 public:
  // FileExists upper-cases each queried path before looking it up here, so every entry must
  // already be upper case; the edition cases store paths such as "C:\\WINDOWS\\ASD.EXE" that way.
  std::set<std::string> files;  // upper-case Windows paths
  // ShellFolder answers from this map by name and returns an empty string for any other name. The
  // per-edition test erases "Cache" for the Windows 95 case and puts it back after each edition.
  std::map<std::string, std::string> folders{{"History", "C:\\Documents and Settings\\Owner\\Local Settings\\History"},
                                             {"Cache", "C:\\Documents and Settings\\Owner\\Temporary Internet Files"}};
  std::string commonFiles = "C:\\Program Files\\Common Files";
  // Handed back unchanged by TempFolder. Cases set it to "C:\\WINDOWS" to check that a temporary
  // folder which is the Windows folder is never offered for cleaning.
  std::string temp = "C:\\Documents and Settings\\Owner\\Local Settings\\Temp";
  // Keyed by upper-case program file name, for example "EVENTVWR.EXE". MappedProgram returns an
  // empty string for a missing key, and the tool cases pair that with an "is not available on this
  // machine." message.
  std::map<std::string, std::string> tools;
  // HostPathOf matches these keys exactly, with no case folding, and returns nullopt for any path
  // not listed.
  std::map<std::string, std::string> hostPaths;
  // One argv per successful StartProgram call, in call order. The tests compare whole vectors, so
  // the program and its arguments must match exactly.
  std::vector<std::vector<std::string>> started;
  // When set, StartProgram returns this error and records nothing in started.
  std::optional<Error> startFails;

  // Matching ignores case because both sides are upper case. The cast through unsigned char keeps
  // toupper defined for bytes above 127.
  bool FileExists(const std::string& path) override {
    std::string upper = path;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return files.count(upper) != 0;
  }
  std::string ShellFolder(const std::string& name) override {
    const auto it = folders.find(name);
    return it == folders.end() ? std::string() : it->second;
  }
  std::string CommonFilesFolder() override { return commonFiles; }
  std::string TempFolder() override { return temp; }
  // An exact lookup: keys are not upper-cased here, unlike in FileExists.
  std::string MappedProgram(const std::string& key) override {
    const auto it = tools.find(key);
    return it == tools.end() ? std::string() : it->second;
  }
  std::optional<std::string> HostPathOf(const std::string& path) override {
    const auto it = hostPaths.find(path);
    return it == hostPaths.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  // A failure returns before the push, so a failed start never shows up in started.
  Result<void> StartProgram(const std::vector<std::string>& argv) override {
    if (startFails) return *startFails;
    started.push_back(argv);
    return Ok();
  }
};

// A tools window host over nothing: the window opens, lists nothing.
class EmptyToolMachine : public tools::ToolMachine {
 public:
  // No drives are listed and Files fails with ENOENT for every drive, so a tools window opened
  // over this machine has nothing to show.
  std::vector<char> ListedDrives() override { return {}; }
  Result<platform::files::DriveFiles*> Files(char, bool) override { return Error::WithCode(ENOENT, "no drive"); }
  void Release() override {}
  std::int32_t BytesPerSector(char) override { return 0; }
  bool HeldOpen(const std::string&) override { return false; }
  std::string TempFolder() override { return {}; }
  std::string InternetCacheFolder() override { return {}; }
  std::string WindowsFolder() override { return "C:\\WINDOWS"; }
  std::int64_t StartTime() override { return 0; }
  Result<std::vector<platform::UrlCacheEntry>> UrlCacheEntries() override {
    return std::vector<platform::UrlCacheEntry>{};
  }
  Result<void> DeleteUrlCacheEntry(const std::string&) override { return Ok(); }
};

class EmptyToolsHost : public tools::ToolsHost {
 public:
  tools::ToolMachine& Machine() override { return machine; }
  // No analysis is offered: any request gets nullptr.
  std::unique_ptr<tools::AnalysisQuery> Analysis(std::vector<tools::ListedFile>) override { return nullptr; }
  EmptyToolMachine machine;
};

// The edition's own system folder ("C:\WINDOWS\SYSTEM" on Windows 9x).
class EditionHost : public FakeHost {
 public:
  // Defaults to the NT folder; UseEdition overwrites it with the edition's own folder before each
  // window loads.
  std::string systemDir = "C:\\WINDOWS\\SYSTEM32";
  std::string SystemDir() override { return systemDir; }
};

// One simulated FAT32 volume labelled SYSTEM holding C:\\BIG.DAT. Its label and file system are
// what the system summary test expects to find as "C:  [SYSTEM]  FAT32".
SimVolume DriveC() {
  return SimFat32(1, "SYSTEM", 200,
                  {{"C:\\BIG.DAT", {{0, 50}}, false, false, false}});
}

// The tune-up tests compare the last shown message with this exact text, so the two "\r" breaks
// are part of what must match.
constexpr const char* kRestartQuestion =
    "You must restart your computer before the new settings will take effect.\r\rDo you want to restart your "
    "computer now?";

class MenuTreeWindowTest : public testing::Test {
 protected:
  // The Qt application must exist once before any test of the suite creates widgets.
  static void SetUpTestSuite() { test::EnsureQtApplication(); }

  // The drive is added before any window loads, so each window starts up with drive C present; the
  // fakes are then handed to the test services.
  void SetUp() override {
    engine.AddVolume(DriveC());
    test::UseTestServices(infra, clock, messages, registry, logStore);
  }

  // Leaving What's This mode and hiding its popup keeps a later test from starting inside the
  // mode. The window is marked Closing before close(), as every test here does before closing it.
  void TearDown() override {
    if (QWhatsThis::inWhatsThisMode()) QWhatsThis::leaveWhatsThisMode();
    QWhatsThis::hideText();
    if (window) {
      window->State().Closing = true;
      window->close();
    }
  }

  // Resetting SystemState drops version flags left by the previous window. The host and registry
  // then both describe the new edition; a failed key write aborts only this helper, through
  // ASSERT_EQ.
  void UseEdition(platform::Edition edition) {
    // A fresh start: the version flags of the last window's machine go.
    infra.System = SystemState();
    host.edition = platform::OsVersionOf(edition);
    host.systemDir = platform::SystemDirOf(edition);
    ASSERT_EQ(platform::WriteWindowsVersionKeys(registry, edition), platform::kRegOk);
  }

  // Every system-control procedure present, recording its calls.
  void ProvideSystemControl(Zarn& w) {
    // Each procedure only records its name, so SystemControlItemsRunTheirProcedures can check
    // which ran and in what order.
    w.SystemEntries().CleanRestart = [this] { systemCalls.push_back("CleanRestart"); };
    w.SystemEntries().CloseApplications = [this] { systemCalls.push_back("CloseApplications"); };
    w.SystemEntries().EraseFreeSpace = [this] { systemCalls.push_back("EraseFreeSpace"); };
    w.SystemEntries().StartVmSetup = [this] { systemCalls.push_back("StartVmSetup"); };
  }

  // The procedures are installed before Load so the menu tree sees them; without them those items
  // stay hidden, as the unattended test shows. Assigning to window destroys any previous window.
  Zarn& Load(const std::string& commandLine = "") {
    ZarnServices services{engine, host, infra, clock, prefs, true};
    services.tools = &toolsHost;
    services.menuMachine = &machine;
    window = std::make_unique<Zarn>(services);
    ProvideSystemControl(*window);
    EXPECT_TRUE(window->Load(commandLine));
    return *window;
  }

  // An item, or a top menu's own entry in the menu bar.
  QAction* Action(const std::string& name) {
    // Looks up an action by object name, and falls back to a menu of that name's menuAction so top
    // menus such as "File" can be checked like items. A miss records a failure and returns
    // nullptr, so callers still check for null.
    QAction* a = window->findChild<QAction*>(QString::fromStdString(name));
    if (a == nullptr) {
      if (auto* menu = window->findChild<QMenu*>(QString::fromStdString(name))) a = menu->menuAction();
    }
    EXPECT_NE(a, nullptr) << name;
    return a;
  }

  // Clicks an item of an open menu with the mouse, as a person would.
  void ClickItem(const char* menuName, const char* item) {
    // The menu is popped up at window point (10, 10) and waited on until exposed, because
    // actionGeometry is only laid out once it is shown. An empty rectangle means the item is
    // hidden. The mouse moves before the click so the item is active, and processEvents lets the
    // triggered handlers run before returning.
    QMenu* menu = window->findChild<QMenu*>(menuName);
    ASSERT_NE(menu, nullptr) << menuName;
    menu->popup(window->mapToGlobal(QPoint(10, 10)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    QAction* a = Action(item);
    ASSERT_NE(a, nullptr);
    const QRect r = menu->actionGeometry(a);
    ASSERT_FALSE(r.isEmpty()) << item << " is not shown in " << menuName;
    QTest::mouseMove(menu, r.center());
    QTest::mouseClick(menu, Qt::LeftButton, {}, r.center());
    QCoreApplication::processEvents();
  }

  // The tools window a menu item opened, closed at once: its mode key.
  std::string ModeOfToolWindowOpenedBy(const std::function<void()>& act) {
    // The zero-delay timer fires only when an event loop runs, normally the modal exec that act()
    // starts. It reads the mode of the active modal Zudezi and rejects it, which ends that exec.
    // If no tools window runs modally, the placeholder text is returned.
    std::string mode = "(no tools window)";
    QTimer::singleShot(0, [&mode] {
      if (auto* z = dynamic_cast<tools::Zudezi*>(QApplication::activeModalWidget())) {
        mode = z->Mode();
        z->reject();
      }
    });
    act();
    return mode;
  }

  // Serves drive C to every window; passCount and history let tests count drive passes and see the
  // last run's request.
  SimulatedDriveEngine engine;
  EditionHost host;
  // Queued answers feed the message boxes, and shown collects every message text in order.
  ScriptedMessages messages;
  platform::MemoryRegistry registry;
  test::MemoryLogStore logStore;
  Infra infra;
  // accept decides whether a preferences page is confirmed; titles records each page opened.
  RecordingPreferences prefs;
  InstantClock clock;
  FakeMenuMachine machine;
  EmptyToolsHost toolsHost;
  std::vector<std::string> systemCalls;
  // Held by pointer so a test can destroy the window and load a fresh one for another edition or
  // setting.
  std::unique_ptr<Zarn> window;
};

// One row per control of the menu tree: its caption (NT family|Windows 9x
// when they differ), shortcut, whether it shows on XP, 2000, 98 SE and 95
// ("1" or "0" in that order), whether it can be chosen ("e" or "d"), and
// the tools window mode it opens ("" for none: a mode the tools window does
// not serve yet keeps its item hidden).
struct ExpectedItem {
  const char* name;
  const char* caption;
  const char* shortcut;
  // Indexed by the edition column: "1110" means shown on XP, 2000 and 98 SE, but not on 95.
  const char* shown;    // XP 2000 98SE 95
  const char* enabled;  // XP 2000 98SE 95
  // An empty mode means no tools window is needed. Otherwise the item is expected visible only
  // when ToolModeAvailable(mode) is true, whatever its shown flags say.
  const char* mode;
};

// Names holding '(' are items whose enabled flag is checked; the others are top menus. For
// example, "Security_(2)" is "eeed": disabled on 95, the one case without an internet cache.
// "Security_(6)" is "edee": disabled on 2000, whose temporary folder is C:\\WINDOWS.
constexpr ExpectedItem kTree[] = {
    {"File", "&File", "", "1111", "eeee", ""},
    {"File_(0)", "&Analyze", "Ctrl+A", "1111", "eeee", ""},
    {"File_(1)", "&Defragment", "Ctrl+D", "1111", "eeee", ""},
    {"File_(2)", "", "", "1111", "eeee", ""},
    {"File_(3)", "&Batch defrag", "", "1111", "eeee", ""},
    {"File_(4)", "&Global defrag", "", "1111", "eeee", ""},
    {"File_(5)", "", "", "1111", "eeee", ""},
    {"File_(6)", "E&xit", "", "1111", "eeee", ""},
    {"Disk_Menu", "&Drive", "", "0000", "eeee", ""},
    {"Drv_(0)", "&A:", "", "0000", "eeee", ""},
    {"Drv_(2)", "&D:", "", "0000", "eeee", ""},
    {"Drv_(24)", "&Z:", "", "0000", "eeee", ""},
    {"Preferences", "&Preferences", "", "1111", "eeee", ""},
    {"Preferences_(0)", "&Batch defrag...", "", "1111", "eeee", ""},
    {"Preferences_(1)", "&Defragment...", "", "1111", "eeee", ""},
    {"Preferences_(2)", "&Schedule...", "", "1111", "eeee", ""},
    {"Preferences_(3)", "&View...", "", "1111", "eeee", ""},
    {"Status_(0)", "&Active windows...", "", "1111", "eeee", "Active windows"},
    {"Status_(1)", "&Open processes...", "", "1111", "eeee", "Open tasks"},
    {"Status_(3)", "&LAN users...", "", "1111", "eeee", "LAN users"},
    {"Status_(4)", "&Net status...", "", "1110", "eeee", "Net status"},
    {"Status_(6)", "&CPU usage...", "", "0011", "eeee", "Processor usage"},
    {"Status_(7)", "&Drive test...", "", "1111", "eeee", "Drive test ("},
    {"Status_(8)", "&Memory usage...", "", "1111", "eeee", "Memory usage"},
    {"Status_(9)", "&Performance...", "", "1100", "eeee", ""},
    {"Status_(11)", "&Zarnix log...", "", "1111", "eeee", "Zarnix log"},
    {"Tools", "&Tools", "", "1111", "eeee", ""},
    {"Tools1(0)", "Clean &Restart...", "", "1111", "eeee", ""},
    {"Tools1(1)", "C&lose Apps...", "", "1111", "eeee", ""},
    {"Tools1(2)", "", "", "1111", "eeee", ""},
    {"Tools1(3)", "&Error checking...", "", "1111", "eeee", "Check disk  "},
    {"Tools1(4)", "&File search", "", "1111", "eeee", ""},
    {"Find_(0)", "&Large files...", "", "1111", "eeee", "Files larger than "},
    {"Find_(1)", "&Inactive files...", "", "0000", "dddd", ""},
    {"Find_(2)", "", "", "1111", "eeee", ""},
    {"Find_(3)", "&Documents...", "", "1111", "eeee", " files"},
    {"Find_(6)", "&Pictures...", "", "1111", "eeee", " files"},
    {"Find_(7)", "&Project...", "", "0000", "dddd", ""},
    {"Find_(10)", "&Web...", "", "1111", "eeee", " files"},
    {"Security_Menu(0)", "&Privacy and cleanup", "", "1111", "eeee", ""},
    {"Security_(0)", "&Cookies...", "", "1111", "eeee", "Cookies"},
    {"Security_(1)", "&History...", "", "1111", "eeee", ""},
    {"Security_(2)", "&Internet temp files...", "", "1111", "eeed", "Internet temporary files"},
    {"Security_(3)", "&URL cache...", "", "1111", "eeee", "URL cache"},
    {"Security_(4)", "&Web content...", "", "1111", "eeee", "Web content"},
    {"Security_(6)", "&Temporary files...", "", "1111", "edee", "Temporary files"},
    {"Security_(9)", "&Recycle Bin...", "", "1111", "eeee", "Recycle Bin"},
    {"Security_(7)", "", "", "1011", "eeee", ""},
    {"Security_(8)", "&X free space...", "", "1011", "eeee", ""},
    {"Tuneup_Menu(0)", "&Tuneup", "", "1111", "eeee", ""},
    {"Tune_(0)", "&Display...", "", "1100", "eeee", ""},
    {"Tune_(1)", "&Internet...", "", "1111", "eeee", ""},
    {"Tune_(2)", "&MFT...", "", "1111", "eeee", ""},
    {"Tune_(3)", "&System...", "", "1111", "eeee", ""},
    {"Tools2(0)", "&Virtual memory...", "", "1111", "eeee", ""},
    {"Tools2(1)", "&Windows' tools", "", "1111", "eeee", ""},
    {"SysTools_(0)", "&Event viewer|&Automatic skip driver", "", "1110", "eeee", ""},
    {"SysTools_(1)", "&Disk cleanup...", "", "1110", "eeee", ""},
    {"SysTools_(2)", "&File signature verification...", "", "1100", "eeee", ""},
    {"SysTools_(3)", "&Registry checker", "", "0010", "eeee", ""},
    {"SysTools_(4)", "System &configuration utility...", "", "1010", "eeee", ""},
    {"SysTools_(5)", "System &configuration editor...", "", "0101", "eeee", ""},
    {"SysTools_(6)", "System &File checker...", "", "0000", "eeee", ""},
    {"SysTools_(7)", "System &information...", "", "1110", "eeee", ""},
    {"SysTools_(8)", "&Update information...", "", "0000", "eeee", ""},
    {"SysTools_(9)", "&Version conflict...", "", "0000", "eeee", ""},
    {"SysTools_(10)", "(none on this machine)", "", "0000", "dddd", ""},
    {"Help", "&Help", "", "1111", "eeee", ""},
    {"Help_(0)", "&Help Topics", "F1", "1111", "eeee", ""},
    {"Help_(1)", "&What's This?", "", "1111", "eeee", ""},
    {"Help_(2)", "&About Zarnix", "", "1111", "eeee", ""},
    {"Help_(3)", "", "", "1111", "eeee", ""},
    {"Help_(4)", "&Check for an update", "", "1111", "eeee", ""},
};

struct EditionCase {
  platform::Edition edition;
  std::set<std::string> files;  // what lies in the Windows and system folders
  std::string temp;             // the user's temporary folder
  // When false, the "Cache" shell folder is erased for that edition's run.
  bool internetCache;
};

TEST_F(MenuTreeWindowTest, TreePerEditionFollowsTheWindowsAndItsFiles) {
  const EditionCase cases[] = {
      {platform::Edition::WinXP, {"C:\\WINDOWS\\PCHEALTH\\HELPCTR\\BINARIES\\MSCONFIG.EXE"}, "C:\\TEMP", true},
      // The temporary folder is the Windows folder: never offered for cleaning.
      {platform::Edition::Win2000, {"C:\\WINDOWS\\SYSTEM32\\SYSEDIT.EXE"}, "C:\\WINDOWS", true},
      {platform::Edition::Win98SE,
       {"C:\\WINDOWS\\ASD.EXE", "C:\\WINDOWS\\CLEANMGR.EXE", "C:\\WINDOWS\\SCANREGW.EXE",
        "C:\\WINDOWS\\SYSTEM\\MSCONFIG.EXE", "C:\\WINDOWS\\SYSTEM\\SYSEDIT.EXE",
        "C:\\PROGRAM FILES\\COMMON FILES\\MICROSOFT SHARED\\MSINFO\\MSINFO32.EXE"},
       "C:\\WINDOWS\\TEMP",
       true},
      {platform::Edition::Win95, {"C:\\WINDOWS\\SYSTEM\\SYSEDIT.EXE"}, "C:\\WINDOWS\\TEMP", false},
  };
  // The loop index doubles as the index into each row's shown and enabled strings, so the cases
  // must stay in the order XP, 2000, 98 SE, 95.
  for (std::size_t column = 0; column < std::size(cases); ++column) {
    const EditionCase& c = cases[column];
    SCOPED_TRACE(platform::EditionName(c.edition));
    SaveSetting(infra, "FU", false);
    UseEdition(c.edition);
    machine.files = c.files;
    machine.temp = c.temp;
    // Restored at the end of the loop body, so the next edition sees the cache folder again.
    if (!c.internetCache) machine.folders.erase("Cache");
    Load();
    const bool nt = platform::IsNtEdition(c.edition);
    for (const ExpectedItem& e : kTree) {
      SCOPED_TRACE(e.name);
      QAction* a = Action(e.name);
      // Action has already recorded the failure; skipping avoids dereferencing null.
      if (a == nullptr) continue;
      std::string caption = e.caption;
      // The NT family takes the text before '|' and Windows 9x the text after it. On 98 SE,
      // "&Event viewer|&Automatic skip driver" becomes "&Automatic skip driver".
      if (const std::size_t bar = caption.find('|'); bar != std::string::npos) {
        caption = nt ? caption.substr(0, bar) : caption.substr(bar + 1);
      }
      // Example: "Status_(6)" has shown flags "0011" and mode "Processor usage". On 98 SE it is
      // expected visible only if the tools window serves that mode.
      const bool served = *e.mode == '\0' || tools::ToolModeAvailable(e.mode);
      EXPECT_EQ(a->isVisible(), e.shown[column] == '1' && served);
      // Separators are checked only for visibility and empty text; they have no caption, shortcut
      // or enabled flag worth comparing.
      if (a->isSeparator()) {
        EXPECT_TRUE(a->text().isEmpty()) << "a separator with a text is drawn as a heading";
        continue;
      }
      EXPECT_EQ(a->text().toStdString(), caption);
      EXPECT_EQ(a->shortcut().toString().toStdString(), e.shortcut);
      // The top menus are enabled together at the end of start-up (below);
      // a hidden item can never be chosen.
      if (std::string(e.name).find('(') != std::string::npos && a->isVisible()) {
        EXPECT_EQ(a->isEnabled(), e.enabled[column] == 'e');
      }
    }
    // The menus themselves open only once start-up has finished.
    for (const char* menu : {"File", "Preferences", "Tools", "Help"}) {
      EXPECT_TRUE(window->findChild<QMenu*>(menu)->isEnabled()) << menu;
    }
    // Each edition needs a fresh window, because the menu tree is built from the machine as it
    // stands at Load.
    window->State().Closing = true;
    window->close();
    window.reset();
    machine.folders["Cache"] = "C:\\Documents and Settings\\Owner\\Temporary Internet Files";
  }
}

// A menu none of whose items can be offered is not offered either; one
// item left is enough to keep it. Windows' tools is always offered.
TEST(MenuTreeEvaluation, AMenuWithNothingToChooseIsHidden) {
  // Evaluates the whole tree from the facts and picks the named row. A missing name records a
  // failure and yields a default state, so the caller's expectation also fails rather than
  // crashing.
  const auto state = [](const menus::MenuFacts& f, const std::string& name) {
    for (menus::MenuItemState& st : menus::EvaluateMenuTree(f)) {
      if (st.name == name) return st;
    }
    ADD_FAILURE() << name;
    return menus::MenuItemState{};
  };
  const auto visible = [&](const menus::MenuFacts& f, const std::string& name) { return state(f, name).visible; };
  const auto enabled = [&](const menus::MenuFacts& f, const std::string& name) { return state(f, name).enabled; };
  const auto caption = [&](const menus::MenuFacts& f, const std::string& name) { return state(f, name).caption; };
  // Besides the two version flags, everything is left at its default: no file is found and no
  // tools window mode is served.
  menus::MenuFacts win95;  // nothing served, no files
  win95.nt = false;
  win95.xp = false;
  EXPECT_FALSE(visible(win95, "Status")) << "only separators would be left";
  // No Windows' tool exists: the submenu stays, holding one line that says so and cannot be chosen.
  EXPECT_TRUE(visible(win95, "Tools2(1)"));
  EXPECT_TRUE(visible(win95, "SysTools_(10)"));
  EXPECT_FALSE(enabled(win95, "SysTools_(10)"));
  EXPECT_EQ(caption(win95, "SysTools_(10)"), "(none on this machine)");
  EXPECT_TRUE(visible(win95, "Tools")) << "the tune-ups stay";
  // With the system folder set to match, exactly one Windows' tool exists. That is enough for the
  // placeholder line to give way.
  win95.fileExists = [](const std::string& path) { return path == "C:\\WINDOWS\\SYSTEM\\SYSEDIT.EXE"; };
  win95.systemDir = "C:\\WINDOWS\\SYSTEM";
  EXPECT_TRUE(visible(win95, "Tools2(1)"));
  EXPECT_FALSE(visible(win95, "SysTools_(10)")) << "a tool exists";

  // Left at the defaults, which the expectation below treats as the NT family.
  menus::MenuFacts xp;
  EXPECT_TRUE(visible(xp, "Status")) << "the performance monitor is always offered on the NT family";
  EXPECT_FALSE(visible(xp, "Tools1(4)")) << "file search without the tools window";
  // Serving only " files" is enough: the Documents, Pictures and Web items use that mode, so the
  // File search submenu has something to offer.
  xp.modeServed = [](const std::string& mode) { return mode == " files"; };
  EXPECT_TRUE(visible(xp, "Tools1(4)"));
}

TEST_F(MenuTreeWindowTest, ItemsNestInTheirMenus) {
  Load();
  const std::pair<const char*, const char*> placed[] = {
      {"File_(1)", "File"},          {"Preferences_(2)", "Preferences"}, {"Status_(9)", "Status"},
      {"Tools1(3)", "Tools"},        {"Find_(3)", "Find_"},             {"Security_(8)", "Security_"},
      {"Tune_(2)", "Tune_"},         {"SysTools_(7)", "SysTools_"},     {"Help_(4)", "Help"},
      {"Tools1(4)", "Tools"},        {"Tools2(1)", "Tools"},            {"Tuneup_Menu(0)", "Tools"},
  };
  // Each item's action must be among its menu's own actions, not just anywhere in the window.
  for (const auto& [item, menu] : placed) {
    QMenu* m = window->findChild<QMenu*>(menu);
    ASSERT_NE(m, nullptr) << menu;
    EXPECT_TRUE(m->actions().contains(Action(item))) << item << " in " << menu;
  }
  // The two submenu entries carry the Find_ and SysTools_ menus themselves.
  EXPECT_EQ(Action("Tools1(4)")->menu(), window->findChild<QMenu*>("Find_"));
  EXPECT_EQ(Action("Tools2(1)")->menu(), window->findChild<QMenu*>("SysTools_"));
}

// ProvideSystemControl is not called here, so the window holds only the procedures Zarn supplies
// by itself.
TEST_F(MenuTreeWindowTest, UnattendedRunsAndMissingProceduresHideTheirItems) {
  // Items of procedures the window does not carry are not offered: they
  // would do nothing.
  ZarnServices services{engine, host, infra, clock, prefs, true};
  services.tools = &toolsHost;
  services.menuMachine = &machine;
  window = std::make_unique<Zarn>(services);
  ASSERT_TRUE(window->Load(""));
  // An item is offered exactly when the window carries its procedure.
  const menus::SystemControl& built = window->SystemEntries();
  // A std::function converts to true only when it holds a target, so each flag says whether that
  // procedure is carried.
  const std::pair<const char*, bool> items[] = {{"Tools1(0)", static_cast<bool>(built.CleanRestart)},
                                                {"Tools1(1)", static_cast<bool>(built.CloseApplications)},
                                                {"Tools2(0)", static_cast<bool>(built.StartVmSetup)},
                                                {"Security_(8)", static_cast<bool>(built.EraseFreeSpace)}};
  for (const auto& [item, carried] : items) EXPECT_EQ(Action(item)->isVisible(), carried) << item;
  EXPECT_FALSE(Action("Tools2(0)")->isVisible()) << "no virtual memory setup is built in";
  // Error checking is offered exactly when the tools window serves its check-disk mode.
  EXPECT_TRUE(Action("Tools1(3)")->isVisible() == tools::ToolModeAvailable(tools::kModeCheckDisk));

  // An unattended run offers no clean restart, whatever is built in.
  window.reset();
  window = std::make_unique<Zarn>(services);
  ProvideSystemControl(*window);
  // With a saved batch-defrag drive, the command line "0" makes this the unattended load described
  // above. Its result is not checked.
  SaveSetting(infra, "BatchDefrag", std::string("C"));
  window->Load("0");
  // Clean restart, Close Apps and the separator after them all go. Virtual memory setup stays,
  // because its procedure was provided this time.
  for (const char* item : {"Tools1(0)", "Tools1(1)", "Tools1(2)"}) {
    EXPECT_FALSE(Action(item)->isVisible()) << item;
  }
  EXPECT_TRUE(Action("Tools2(0)")->isVisible());
}

TEST_F(MenuTreeWindowTest, WhatsThisOnAMenuItemShowsItsTopicAndRunsNothing) {
  Load();
  // The popup must be non-empty; otherwise an item with no What's This text would pass the
  // comparison that follows.
  const std::string popup = help::HelpBook::Shipped().PopupHtml("schedule");
  ASSERT_FALSE(popup.empty());
  EXPECT_EQ(Action("Preferences_(2)")->whatsThis().toStdString(), popup);

  // Triggering What's This? puts the application into What's This mode, which the next assertion
  // requires.
  Action("Help_(1)")->trigger();
  ASSERT_TRUE(QWhatsThis::inWhatsThisMode());
  ClickItem("Preferences", "Preferences_(2)");
  // A click in the mode must show help only; no preferences page may be opened.
  EXPECT_TRUE(prefs.titles.empty()) << "the page opened: " << prefs.titles.front();
  EXPECT_FALSE(QWhatsThis::inWhatsThisMode()) << "the pointer is back to normal";
  bool popupShown = false;
  // QWhatsThat is Qt's class for the What's This popup; one visible top-level widget of that class
  // means the topic was shown.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    popupShown = popupShown || (w->isVisible() && std::string(w->metaObject()->className()) == "QWhatsThat");
  }
  EXPECT_TRUE(popupShown);

  // Out of the mode the same click opens the page.
  QWhatsThis::hideText();
  ClickItem("Preferences", "Preferences_(2)");
  ASSERT_EQ(prefs.titles.size(), 1u);
  EXPECT_EQ(prefs.titles[0], "Scheduled defrag preferences");
}

TEST_F(MenuTreeWindowTest, WindowsToolsAndDrivesActEvenInWhatsThisMode) {
  // The event viewer item starts this host program through the machine's tool table.
  machine.tools["EVENTVWR.EXE"] = "/usr/bin/logviewer";
  Load();
  const int passes = engine.passCount;
  Action("Help_(1)")->trigger();
  // Unlike preferences items, a Windows' tool starts its program even when clicked in What's This
  // mode.
  ClickItem("SysTools_", "SysTools_(0)");
  ASSERT_EQ(machine.started.size(), 1u);
  EXPECT_EQ(machine.started[0], std::vector<std::string>{"/usr/bin/logviewer"});

  // kTree hides the Drive menu on every edition, so its entry is made visible here before Drv_(1)
  // is clicked in What's This mode.
  QWhatsThis::enterWhatsThisMode();
  window->findChild<QMenu*>("Disk_Menu")->menuAction()->setVisible(true);
  ClickItem("Disk_Menu", "Drv_(1)");
  // Choosing a drive runs one more drive pass, even in What's This mode.
  EXPECT_EQ(engine.passCount, passes + 1) << "choosing the drive maps it";
}

TEST_F(MenuTreeWindowTest, EveryItemAndControlHasAHelpTopic) {
  const help::HelpBook& book = help::HelpBook::Shipped();
  // Every topic a table row names must exist in the shipped book. Every item row that can ever be
  // shown must name a topic.
  for (const menus::MenuRow& row : menus::MenuTable()) {
    if (*row.topic != '\0') {
      EXPECT_NE(book.Find(row.topic), nullptr) << row.name << " names " << row.topic;
    }
    const bool choosable = row.kind == menus::ItemKind::Item && row.shown != menus::Shown::Never;
    if (choosable) {
      EXPECT_NE(*row.topic, '\0') << row.name << " has no topic";
    }
  }
  Load();
  // Main-window controls, found by object name, must each carry What's This text.
  for (const char* control : {"List1", "Image1(5)", "Image1(9)", "Image1(10)", "picMap", "legend", "txtLog"}) {
    EXPECT_FALSE(window->findChild<QWidget*>(control)->whatsThis().isEmpty()) << control;
  }
  // The schedule topic tells how the host checks the schedule.
  const std::string schedule = book.Find("schedule")->html;
  EXPECT_NE(schedule.find("dudozav --machine \"$HOME/.local/share/zarnix/machine\" c"), std::string::npos);
  EXPECT_NE(schedule.find("ExecStart=/usr/local/bin/dudozav --machine %h/.local/share/zarnix/machine c"),
            std::string::npos);
  EXPECT_NE(schedule.find("OnCalendar=hourly"), std::string::npos);
  // Each of the three tune-up topics must say it changes nothing on the host.
  for (const char* tune : {"tune-system", "tune-internet", "tune-display"}) {
    EXPECT_NE(book.Find(tune)->html.find("change nothing on the host"), std::string::npos) << tune;
  }
}

TEST_F(MenuTreeWindowTest, HelpTopicsAndF1OpenTheHelpWindowUnlessUnattended) {
  Load();
  // Help Topics opens the help window at its contents page.
  Action("Help_(0)")->trigger();
  help::HelpWindow* help = window->HelpWindowShown();
  ASSERT_NE(help, nullptr);
  EXPECT_TRUE(help->isVisible());
  EXPECT_EQ(help->CurrentTopic(), help::HelpBook::kContents);
  auto* text = help->findChild<QTextBrowser*>("helpText");
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(text->toPlainText().contains("Scheduled defrag preferences"));
  // A link of the contents opens its topic in the same window.
  emit text->anchorClicked(QUrl("topic:schedule"));
  EXPECT_EQ(help->CurrentTopic(), "schedule");
  EXPECT_TRUE(text->toPlainText().contains("OnCalendar=hourly"));

  help->hide();
  // F1 on the main window reopens help at the contents, even though the last page shown was the
  // schedule topic.
  QTest::keyClick(window.get(), Qt::Key_F1);
  EXPECT_TRUE(help->isVisible());
  EXPECT_EQ(help->CurrentTopic(), help::HelpBook::kContents);

  help->hide();
  // In an unattended run help is refused with a message and the window stays hidden.
  infra.Mode.Unattended = true;  // a restart stage of virtual memory setup
  Action("Help_(0)")->trigger();
  EXPECT_FALSE(help->isVisible());
  ASSERT_FALSE(messages.shown.empty());
  EXPECT_EQ(messages.shown.back(), "Help is not available at this time");
}

// One Windows' tool or program-starting item chosen on a machine.
struct ToolCase {
  const char* name;
  platform::Edition edition;
  const char* item;
  // Copied into machine.tools before the window loads, so only these programs count as mapped.
  std::map<std::string, std::string> mapped;
  // For example, the history case expects the file manager followed by the host form of the
  // History folder as one argument.
  std::vector<std::string> argv;  // what starts; empty: nothing does
  const char* message;            // the message shown, "" for none
};

TEST_F(MenuTreeWindowTest, EachWindowsToolStartsItsMappedProgramOrSaysWhyNot) {
  const std::string history = "C:\\Documents and Settings\\Owner\\Local Settings\\History";
  // The only host path the machine translates; it is keyed by the Windows History folder above.
  const std::string hostHistory = "/m/drives/C/Documents and Settings/Owner/Local Settings/History";
  const ToolCase cases[] = {
      {"event viewer mapped", platform::Edition::WinXP, "SysTools_(0)", {{"EVENTVWR.EXE", "/usr/bin/logs"}},
       {"/usr/bin/logs"}, ""},
      {"event viewer not mapped", platform::Edition::WinXP, "SysTools_(0)", {}, {},
       "eventvwr.exe is not available on this machine."},
      {"performance monitor", platform::Edition::WinXP, "Status_(9)", {{"PERFMON.EXE", "/usr/bin/monitor"}},
       {"/usr/bin/monitor"}, ""},
      {"system information mapped", platform::Edition::WinXP, "SysTools_(7)", {{"MSINFO32.EXE", "/usr/bin/info"}},
       {"/usr/bin/info"}, ""},
      {"signature check", platform::Edition::WinXP, "SysTools_(2)", {}, {},
       "sigverif.exe is not available on this machine."},
      {"configuration editor on 95", platform::Edition::Win95, "SysTools_(5)", {{"SYSEDIT.EXE", "/usr/bin/editor"}},
       {"/usr/bin/editor"}, ""},
      // The folder, blanks and all, is one argument, named as the host names it.
      {"history folder", platform::Edition::WinXP, "Security_(1)", {{"EXPLORER.EXE", "/usr/bin/files"}},
       {"/usr/bin/files", hostHistory}, ""},
      {"history without a file manager", platform::Edition::WinXP, "Security_(1)", {}, {},
       "Explorer.exe is not available on this machine."},
      // Windows 9x checks the current drive with its own disk checker.
      {"disk checker on 98 SE", platform::Edition::Win98SE, "Tools1(3)", {{"SCANDSKW.EXE", "/usr/bin/fsck-ui"}},
       {"/usr/bin/fsck-ui", "C:"}, ""},
  };
  // Each case sets up its own edition, tool table and window, so no case depends on the one before
  // it.
  for (const ToolCase& c : cases) {
    SCOPED_TRACE(c.name);
    SaveSetting(infra, "FU", false);
    UseEdition(c.edition);
    // This file makes the configuration editor exist in the Windows 95 system folder, which the 95
    // case needs for its item to be shown.
    machine.files = {"C:\\WINDOWS\\SYSTEM\\SYSEDIT.EXE"};
    machine.tools = c.mapped;
    machine.hostPaths = {{history, hostHistory}};
    machine.started.clear();
    messages.shown.clear();
    Load();
    QAction* a = Action(c.item);
    ASSERT_NE(a, nullptr);
    // The item must be offered on that edition; otherwise the case would trigger something a user
    // could never choose.
    ASSERT_TRUE(a->isVisible());
    a->trigger();
    if (c.argv.empty()) {
      EXPECT_TRUE(machine.started.empty());
    } else {
      ASSERT_EQ(machine.started.size(), 1u);
      EXPECT_EQ(machine.started[0], c.argv);
    }
    // An empty expected message means no message box at all.
    if (*c.message == '\0') {
      EXPECT_TRUE(messages.shown.empty()) << messages.shown.front();
    } else {
      ASSERT_EQ(messages.shown.size(), 1u);
      EXPECT_EQ(messages.shown[0], c.message);
    }
    window->State().Closing = true;
    window->close();
    window.reset();
  }
}

TEST_F(MenuTreeWindowTest, AToolThatCannotStartIsReported) {
  // The program is mapped, so the failure must come from starting it, not from a missing mapping.
  machine.tools["EVENTVWR.EXE"] = "/nowhere/logs";
  machine.startFails = Error::FromErrno(ENOENT, "/nowhere/logs");
  Load();
  Action("SysTools_(0)")->trigger();
  ASSERT_EQ(messages.shown.size(), 1u);
  // rfind with position 0 is a starts-with check: the message must open with this sentence. The
  // next line requires it to name the failing path.
  EXPECT_EQ(messages.shown[0].rfind("eventvwr.exe could not be started.", 0), 0u) << messages.shown[0];
  EXPECT_NE(messages.shown[0].find("/nowhere/logs"), std::string::npos);
}

TEST_F(MenuTreeWindowTest, OwnEquivalentsStandInForUnmappedTools) {
  Load();
  // System information: a summary of the machine.
  Action("SysTools_(7)")->trigger();
  ASSERT_EQ(messages.shown.size(), 1u);
  EXPECT_NE(messages.shown[0].find("Windows XP 5.1.2600"), std::string::npos) << messages.shown[0];
  EXPECT_NE(messages.shown[0].find("Memory: 512 MB"), std::string::npos);
  EXPECT_NE(messages.shown[0].find("C:  [SYSTEM]  FAT32"), std::string::npos);
  EXPECT_TRUE(machine.started.empty());

  // Disk cleanup: the tools window's temporary files.
  ASSERT_TRUE(tools::ToolModeAvailable(tools::kModeTempFiles));
  // With no disk cleanup program mapped, the item opens the tools window in temporary-files mode
  // instead.
  EXPECT_EQ(ModeOfToolWindowOpenedBy([this] { Action("SysTools_(1)")->trigger(); }), tools::kModeTempFiles);

  // A temporary folder that is the Windows folder is never cleaned, not even this way.
  window->State().Closing = true;
  window->close();
  // The same item now refuses: it opens no tools window and shows a message instead.
  machine.temp = "C:\\WINDOWS";
  messages.shown.clear();
  Load();
  EXPECT_EQ(ModeOfToolWindowOpenedBy([this] { Action("SysTools_(1)")->trigger(); }), "(no tools window)");
  ASSERT_EQ(messages.shown.size(), 1u);
  EXPECT_EQ(messages.shown[0], "Cleanmgr.exe is not available on this machine.");
}

TEST_F(MenuTreeWindowTest, TuneupsAskToRestartTheMachineUnlessCancelled) {
  // accepted confirms the tune-up page, answer is the reply to the restart question, asked says
  // whether that question appears, and restarts lists the host's restart requests. Tune_(1) with
  // Yes gives one 'r'; Tune_(3) with No gives none; cancelling Tune_(0) asks nothing.
  struct Case {
    const char* item;
    bool accepted;
    std::int32_t answer;
    bool asked;
    std::vector<char> restarts;
  } cases[] = {
      {"Tune_(1)", true, platform::kIdYes, true, {'r'}},
      {"Tune_(3)", true, platform::kIdNo, true, {}},
      {"Tune_(0)", false, platform::kIdYes, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    host.restartRequests.clear();
    messages.shown.clear();
    Load();
    // Set after Load and before the trigger, so it applies to the page this item opens.
    prefs.accept = c.accepted;
    messages.answers = {c.answer};
    Action(c.item)->trigger();
    EXPECT_EQ(!messages.shown.empty() && messages.shown.back() == kRestartQuestion, c.asked);
    EXPECT_EQ(host.restartRequests, c.restarts);
    // Yes ends the program: the restart is the machine's to carry out.
    EXPECT_EQ(window->State().Closing, !c.restarts.empty());
    window->State().Closing = true;
    window->close();
    window.reset();
  }
}

TEST_F(MenuTreeWindowTest, MftTuneupDefragmentsWithTheFlagRaisedForThatRunOnly) {
  Load();
  const std::size_t before = engine.history.size();
  // A cancelled MFT page must start no drive run and ask nothing.
  prefs.accept = false;
  Action("Tune_(2)")->trigger();
  EXPECT_EQ(engine.history.size(), before) << "a cancelled page runs nothing";
  EXPECT_TRUE(messages.shown.empty());

  prefs.accept = true;
  // Answering No keeps the program running after the restart question.
  messages.answers = {platform::kIdNo};
  Action("Tune_(2)")->trigger();
  ASSERT_EQ(prefs.titles.back(), "MFT tuneup");
  ASSERT_EQ(engine.history.size(), before + 1);
  // The run started by the tune-up asks for a defragmentation with MftTuneupMode set.
  EXPECT_TRUE(engine.history.back().second.DefragRequested);
  EXPECT_TRUE(engine.history.back().second.Preferences.MftTuneupMode);
  ASSERT_FALSE(messages.shown.empty());
  EXPECT_EQ(messages.shown.back(), kRestartQuestion);

  // A plain Defragment afterwards runs with the flag cleared, so the tune-up's flag did not stay
  // in the preferences.
  Action("File_(1)")->trigger();
  EXPECT_FALSE(engine.history.back().second.Preferences.MftTuneupMode);
}

TEST_F(MenuTreeWindowTest, SystemControlItemsRunTheirProcedures) {
  Load();
  // Clean Restart runs its procedure at once. Close Apps first asks, and the No answered below
  // stops it, so CloseApplications is recorded only once, after Yes.
  Action("Tools1(0)")->trigger();
  messages.answers = {platform::kIdNo};
  Action("Tools1(1)")->trigger();
  EXPECT_EQ(messages.shown.back(), "Close all other applications?");
  messages.answers = {platform::kIdYes};
  Action("Tools1(1)")->trigger();
  Action("Security_(8)")->trigger();
  Action("Tools2(0)")->trigger();
  // The order of names matches the order the items were chosen.
  EXPECT_EQ(systemCalls,
            (std::vector<std::string>{"CleanRestart", "CloseApplications", "EraseFreeSpace", "StartVmSetup"}));
}

// Receives the addresses handed to the desktop.
class UrlRecorder : public QObject {
  Q_OBJECT
 public:
  // Every URL that reached Open, in order.
  std::vector<QUrl> urls;
 public slots:
  // QDesktopServices calls this slot by name for each URL of a scheme routed to the recorder.
  void Open(const QUrl& url) { urls.push_back(url); }
};

TEST_F(MenuTreeWindowTest, CheckForAnUpdateOpensTheUpgradePageThroughTheDesktop) {
  UrlRecorder recorder;
  // Routing https to the recorder keeps a real browser from opening. The handler is removed right
  // after the trigger so it cannot reach later tests.
  QDesktopServices::setUrlHandler("https", &recorder, "Open");
  Load();
  Action("Help_(4)")->trigger();
  QDesktopServices::unsetUrlHandler("https");
  ASSERT_EQ(recorder.urls.size(), 1u);
  // Only the path is checked, not the host.
  EXPECT_EQ(recorder.urls[0].path(), "/upgrades.htm");
}

}  // namespace
}  // namespace zarnix::app

#include "MenuTreeWindowTest.moc"
