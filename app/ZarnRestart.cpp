#include "app/ZarnRestart.h"

#include <QApplication>
#include <QCursor>

#include "app/menus/WindowsTools.h"
#include "infra/LogFile.h"
#include "infra/Messages.h"
#include "infra/Waiting.h"
#include "system/restart/Startups.h"
#include "infra/Waiting.h"
#include "platform/host/TopWindows.h"
#include "system/restart/CloseApplications.h"

namespace zarnix::app {

void InstallCloseApps(Zarn& window, Infra& infra, platform::MachinePrograms& programs) {
  window.SystemEntries().CloseApplications = [&window, &infra, &programs] {
    platform::host::X11WindowSystem windows;
    system::restart::ClosingServices services{
        windows, programs, [&infra](int seconds) { WaitSeconds(infra, seconds); },
        [&infra](const std::string& text) { ShowMsg(infra, text); },
        [&window](const std::string& text) { window.ShowStatusMessage(text); }};
    // Esc and closing the window only ask for a stop while programs close.
    window.State().RunHidden = true;
    QApplication::setOverrideCursor(Qt::BusyCursor);
    if (!window.State().Unattended) window.lower();
    system::restart::CloseApplications(services, true);
    QApplication::restoreOverrideCursor();
    window.State().RunHidden = false;
  };
}

namespace {

// "C:\PATH\PROG.EXE" /x, or C:\PATH\PROG.EXE /x: the program and its arguments.
std::vector<std::string> CommandWords(const std::string& command) {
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
  const std::size_t slash = words[0].find_last_of("\\/");
  const std::string name = slash == std::string::npos ? words[0] : words[0].substr(slash + 1);
  const std::string mapped = machine.MappedProgram(menus::ProgramKey(name));
  if (mapped.empty()) {
    WriteLogRecord(infra, "Startup program not available on this machine: " + command);
    return;
  }
  words[0] = mapped;
  const Result<void> started = machine.StartProgram(words);
  if (!started) WriteLogRecord(infra, "Startup program not started: " + command + " (" + started.error().message + ")");
}

}  // namespace

bool RestoreMachineStartups(Infra& infra, platform::Registry& registry, bool ntFamily, const std::string& programDir,
                            const std::function<platform::files::DriveFiles*(char letter)>& drive,
                            menus::MenuMachine& machine) {
  using namespace system::restart;
  const auto start = [&](const std::string& command) { StartRestored(infra, machine, command); };
  StartupItems items{registry, ntFamily, {}, nullptr, start};
  // The user's, the common and the alternate startup folder.
  items.folders.folders = {SpecialFolderPath(infra, 7), SpecialFolderPath(infra, 24), SpecialFolderPath(infra, 29)};
  items.folders.programDir = programDir;
  items.folders.drive = drive;
  items.folders.openAll = [&](const std::string& folder) {
    platform::files::DriveFiles* files = folder.size() > 1 ? drive(folder[0]) : nullptr;
    std::vector<platform::files::FileInfo> entries;
    if (files == nullptr || files->List(folder, entries) != 0) return;
    for (const platform::files::FileInfo& e : entries) {
      const bool ini = e.name.size() > 4 && (e.name.substr(e.name.size() - 4) == ".ini" ||
                                             e.name.substr(e.name.size() - 4) == ".INI");
      if (!e.isFolder && !ini) start(folder + "\\" + e.name);
    }
  };
  std::optional<WinIni> ini;
  platform::files::DriveFiles* c = drive('C');
  if (!ntFamily && c != nullptr) ini.emplace(WinIni{*c, "C:\\WINDOWS\\WIN.INI", registry, start});
  items.winIni = ini ? &*ini : nullptr;
  return RestoreStartups(items);
}

}  // namespace zarnix::app
