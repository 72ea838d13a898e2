/*
 * Connects the Tools menu's close-programs and clean-restart commands, and the startup restore, to
 * the system-control module. Each entry point builds service bundles over the window, infra and
 * machine. ClosingOver supplies waits, messages and status text to the program closer. ItemsOf
 * describes the startup folders and, off the NT family, WIN.INI. LanOver supplies the LAN prompts.
 * Closing runs inside WhileClosingPrograms. A clean restart first asks the preferences page, and
 * restarts only when the suspended-restart preparation returns Restart.
 */
#include "app/ZarnRestart.h"

#include <QApplication>
#include <QCursor>
#include <optional>

#include "app/CommandLine.h"
#include "app/menus/WindowsTools.h"
#include "infra/LogFile.h"
#include "infra/Messages.h"
#include "infra/Settings.h"
#include "infra/Waiting.h"
#include "platform/host/TopWindows.h"
#include "system/restart/CloseApplications.h"
#include "system/restart/DesktopExtras.h"
#include "system/restart/Startups.h"
#include "system/restart/SuspendedRestart.h"

namespace zarnix::app {

namespace {

system::restart::ClosingServices ClosingOver(Zarn& window, Infra& infra, platform::host::WindowSystem& windows,
                                             platform::MachinePrograms& programs) {
  // The lambdas capture infra and window by reference, so the bundle is only used while the
  // caller's references live.
  return system::restart::ClosingServices{windows, programs, [&infra](int seconds) { WaitSeconds(infra, seconds); },
                                          [&infra](const std::string& text) { ShowMsg(infra, text); },
                                          [&window](const std::string& text) { window.ShowStatusMessage(text); }};
}

// Closing programs only asks for a stop on Esc or close meanwhile, and
// the window gives way to the programs it asks.
template <typename Work>
auto WhileClosingPrograms(Zarn& window, Work work) {
  // RunHidden and the busy cursor hold for exactly the work's length and are undone in reverse
  // order; an unattended run's window is not lowered.
  window.State().RunHidden = true;
  QApplication::setOverrideCursor(Qt::BusyCursor);
  if (!window.State().Unattended) window.lower();
  auto result = work();
  QApplication::restoreOverrideCursor();
  window.State().RunHidden = false;
  return result;
}

// "C:\PATH\PROG.EXE" /x, or C:\PATH\PROG.EXE /x: the program and its arguments.
std::vector<std::string> CommandWords(const std::string& command) {
  // Quotes toggle a mode in which blanks are kept, and are themselves dropped: "\"C:\P Q\A.EXE\"
  // /x" gives {C:\P Q\A.EXE, /x}; an empty or all-blank command gives no words.
  std::vector<std::string> words;
  std::string word;
  bool quoted = false;
  for (const char c : command) {
    if (c == '"') {
      quoted = !quoted;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

void StartRestored(Infra& infra, menus::MenuMachine& machine, const std::string& command) {
  std::vector<std::string> words = CommandWords(command);
  if (words.empty()) return;
  // The lookup key is the last path part: C:\PATH\PROG.EXE gives PROG.EXE.
  const std::size_t slash = words[0].find_last_of("\\/");
  const std::string name = slash == std::string::npos ? words[0] : words[0].substr(slash + 1);
  const std::string mapped = machine.MappedProgram(menus::ProgramKey(name));
  if (mapped.empty()) {
    WriteLogRecord(infra, "Startup program not available on this machine: " + command);
    return;
  }
  // Only the program word is replaced by the mapped host program; the arguments go through
  // unchanged.
  words[0] = mapped;
  const Result<void> started = machine.StartProgram(words);
  if (!started) WriteLogRecord(infra, "Startup program not started: " + command + " (" + started.error().message + ")");
}

// Only the casings ".ini", ".INI" and ".Ini" match; a name under four characters never does.
bool IsIniFile(const std::string& name) {
  if (name.size() < 4) return false;
  const std::string tail = name.substr(name.size() - 4);
  return tail == ".ini" || tail == ".INI" || tail == ".Ini";
}

// The machine's startup items as the system-control module parks and
// restores them. The WIN.INI of Windows 9x is held in `ini`.
system::restart::StartupItems ItemsOf(MachineStartups& m, std::optional<system::restart::WinIni>& ini) {
  using namespace system::restart;
  Infra& infra = m.infra;
  menus::MenuMachine& machine = m.machine;
  const StartCommand start = [&infra, &machine](const std::string& command) { StartRestored(infra, machine, command); };
  // Folders and winIni start empty and are filled in below; every restored command goes through
  // StartRestored.
  StartupItems items{m.registry, m.ntFamily, {}, nullptr, start};
  // The user's, the common and the alternate startup folder.
  items.folders.folders = {SpecialFolderPath(infra, 7), SpecialFolderPath(infra, 24), SpecialFolderPath(infra, 29)};
  items.folders.programDir = m.programDir;
  items.folders.drive = m.drive;
  items.folders.openAll = [drive = m.drive, start](const std::string& folder) {
    // The folder's first character picks the drive; a one-character folder, a missing drive or a
    // failed listing starts nothing.
    platform::files::DriveFiles* files = folder.size() > 1 ? drive(folder[0]) : nullptr;
    std::vector<platform::files::FileInfo> entries;
    if (files == nullptr || files->List(folder, entries) != 0) return;
    for (const platform::files::FileInfo& e : entries) {
      if (!e.isFolder && !IsIniFile(e.name)) start(folder + "\\" + e.name);
    }
  };
  platform::files::DriveFiles* c = m.drive('C');
  // The WinIni lives in the caller's optional, so items.winIni points at storage the caller owns;
  // it is set only off the NT family and only when drive C opens.
  if (!m.ntFamily && c != nullptr) ini.emplace(WinIni{*c, "C:\\WINDOWS\\WIN.INI", m.registry, start});
  items.winIni = ini ? &*ini : nullptr;
  return items;
}

bool NetworkLibraryPresent(MachineStartups& m) {
  platform::files::DriveFiles* c = m.drive('C');
  platform::files::FileInfo info;
  // The path's first two characters are dropped before the Stat on drive C's files.
  return c != nullptr && c->Stat(platform::NetworkLibraryPath(m.ntFamily).substr(2), info) == 0;
}

// The restart argument the page's choice asks for; empty when the user
// backed out (a batch run without drives to work).
std::string RestartArgument(Infra& infra, PreferencesOpener& preferences) {
  // An empty result means the user backed out. Unchecked batch gives "2"; checked with batch drive
  // letters gives "0"; checked without letters opens the batch page, and still none gives "".
  if (!preferences.ShowPreferences("Clean restart") || preferences.Results().CancelRequested) return {};
  const bool withBatch = preferences.Results().CombineWithBatch;
  // The choice is saved before the batch check, so it is kept even when the user then backs out.
  SaveSetting(infra, "Restart", withBatch);
  infra.Settings.Restart = withBatch;
  if (!withBatch) return "2";
  if (DriveLettersOf(infra.Settings.BatchDefrag).empty()) {
    if (!preferences.ShowPreferences("Batch defrag preferences")) return {};
    if (DriveLettersOf(infra.Settings.BatchDefrag).empty()) return {};
  }
  return "0";
}

system::restart::LanServices LanOver(MachineStartups& m) {
  Infra& infra = m.infra;
  return system::restart::LanServices{m.lanSessions, m.ntFamily, NetworkLibraryPresent(m),
                                      [&infra](const std::string& prompt) {
                                        return ShowMsg(infra, prompt, platform::kMbOkCancel) == platform::kIdOk;
                                      },
                                      [&infra](const std::string& text) { ShowError(infra, text); },
                                      {}};
}

void CleanRestart(Zarn& window, PreferencesOpener& preferences, MachineStartups& m) {
  using namespace system::restart;
  const std::string argument = RestartArgument(m.infra, preferences);
  if (argument.empty()) return;
  Infra& infra = m.infra;
  // Declared here so items.winIni stays valid through the whole restart preparation.
  std::optional<WinIni> ini;
  StartupItems items = ItemsOf(m, ini);
  LanServices lan = LanOver(m);
  platform::host::X11WindowSystem windows;
  ClosingServices closing = ClosingOver(window, infra, windows, m.programs);
  SuspendedRestart restart{items,
                           &closing,
                           lan,
                           [&infra](const std::string& question) {
                             return ShowMsg(infra, question, platform::kMbYesNo) == platform::kIdYes;
                           },
                           [&infra](const std::string& text) {
                             WriteLogRecord(infra, text);
                             ShowError(infra, text);
                           },
                           "\"" + m.programDir + "Zarnix.exe\" " + argument,
                           platform::RegRoot::CurrentUser};
  const SuspendedRestartOutcome outcome =
      WhileClosingPrograms(window, [&restart] { return PrepareSuspendedRestart(restart); });
  // Drives are released and the status cleared whatever the outcome; only a Restart outcome goes
  // on to restart the machine.
  m.releaseDrives();
  window.ShowStatusMessage("");
  if (outcome == SuspendedRestartOutcome::Restart) window.RestartSystem('r');
}

}  // namespace

void InstallCloseApps(Zarn& window, Infra& infra, platform::MachinePrograms& programs) {
  // The stored entry captures window, infra and programs by reference, so they must outlive the
  // window's command table.
  window.SystemEntries().CloseApplications = [&window, &infra, &programs] {
    platform::host::X11WindowSystem windows;
    system::restart::ClosingServices services = ClosingOver(window, infra, windows, programs);
    WhileClosingPrograms(window, [&services] { return system::restart::CloseApplications(services, true); });
  };
}

void InstallCleanRestart(Zarn& window, PreferencesOpener& preferences, MachineStartups& startups) {
  window.SystemEntries().CleanRestart = [&window, &preferences, &startups] {
    CleanRestart(window, preferences, startups);
  };
}

bool CloseMachinePrograms(Zarn& window, MachineStartups& m) {
  platform::host::X11WindowSystem windows;
  system::restart::ClosingServices services = ClosingOver(window, m.infra, windows, m.programs);
  return WhileClosingPrograms(window, [&services] { return system::restart::CloseApplications(services, true); });
}

bool DisconnectMachineLanUsers(MachineStartups& m) {
  system::restart::LanServices lan = LanOver(m);
  bool quitRequested = false;
  // A quit request during the disconnect counts as failure even when no user stayed.
  const bool none = system::restart::DisconnectLanUsers(lan, false, quitRequested);
  return none && !quitRequested;
}

bool RestoreMachineStartups(MachineStartups& m) {
  using namespace system::restart;
  std::optional<WinIni> ini;
  StartupItems items = ItemsOf(m, ini);
  // The result is read before the desktop extras return, and the drives are released last.
  const bool suspended = RestoreStartups(items);
  // The desktop extras come back with the programs; left parked they would
  // wait for a start of the program that is not a clean one.
  SuspendDesktop(m.registry, true);
  m.releaseDrives();
  return suspended;
}

}  // namespace zarnix::app
