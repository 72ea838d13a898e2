// Small in-memory stand-ins for the services the shared routines use.
#pragma once

#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "infra/DriveSummary.h"
#include "infra/Infra.h"
#include "infra/LogStore.h"
#include "infra/Processes.h"
#include "infra/UiHooks.h"
#include "tests/support/FakeClock.h"
#include "tests/support/ScriptedMessageBox.h"

namespace zarnix::testing {

// Keeps each log path's text in memory. While failing is set, Append reports failure and stores
// nothing, which lets tests check that writers carry on past a failing store.
class MemoryLogStore final : public LogStore {
 public:
  std::map<std::string, std::string> files;
  bool failing = false;
  bool Append(const std::string& path, std::string_view text) override {
    if (failing) return false;
    files[path].append(text);
    return true;
  }
  // An unknown path reads as an empty string, the same as an empty log.
  std::string ReadAll(const std::string& path) override {
    auto it = files.find(path);
    return it == files.end() ? std::string() : it->second;
  }
  // Returns true only when the path existed and was removed.
  bool Remove(const std::string& path) override { return files.erase(path) > 0; }
};

class FixedDriveSummary final : public DriveSummaryProvider {
 public:
  DriveSummary summary;
  DriveSummary CurrentDriveSummary() const override { return summary; }
};

// Records every hook call as a short string in call order, so tests can compare the exact
// sequence. ShowHelp always reports success.
class RecordingUi final : public UiHooks {
 public:
  std::vector<std::string> calls;
  void ReleaseDrive() override { calls.push_back("ReleaseDrive"); }
  void SetDefaultPointer() override { calls.push_back("SetDefaultPointer"); }
  void ShowToolWindow(const std::string& mode) override { calls.push_back("Tool:" + mode); }
  void PumpEvents() override { calls.push_back("Pump"); }
  void PulseBusyIndicator() override { calls.push_back("Pulse"); }
  void KeepMainWindowOnTop() override { calls.push_back("OnTop"); }
  bool ShowHelp(const std::string& file, std::int32_t command, std::int32_t data) override {
    calls.push_back("Help:" + file + ":" + std::to_string(command) + ":" + std::to_string(data));
    return true;
  }
};

// Records every terminate, start and shell request and always reports success. Terminate never
// changes the running list, so a process stays in later snapshots.
class FakeProcesses final : public ProcessService {
 public:
  std::vector<ProcessEntry> running;
  std::vector<std::int64_t> terminated;
  std::vector<std::vector<std::string>> started;
  std::vector<ShellRequest> shell;
  std::map<std::string, ShortcutTarget> shortcuts;
  std::vector<ProcessEntry> Snapshot() override { return running; }
  bool Terminate(std::int64_t id) override {
    terminated.push_back(id);
    return true;
  }
  bool Start(const std::vector<std::string>& argv) override {
    started.push_back(argv);
    return true;
  }
  bool ShellExecute(const ShellRequest& request) override {
    shell.push_back(request);
    return true;
  }
  // Shortcut lookup is an exact, case-sensitive match on the map key; any other path resolves to
  // nothing.
  std::optional<ShortcutTarget> ResolveShortcut(const std::string& path) override {
    auto it = shortcuts.find(path);
    if (it == shortcuts.end()) return std::nullopt;
    return it->second;
  }
};

// Log dates are local time; the tests pin the zone so texts are fixed.
inline void UseUtc() {
  // tzset makes the C library re-read TZ, so later local-time conversions use UTC.
  setenv("TZ", "UTC0", 1);
  tzset();
}

// 2026-12-13 15:04:05 UTC
inline constexpr std::time_t kAfternoon = 1797174245;

// One Infra wired to all the fakes above.
struct Bench {
  platform::FakeClock clock{0, kAfternoon};
  platform::ScriptedMessageBox boxes;
  MemoryLogStore logs;
  FixedDriveSummary drive;
  RecordingUi ui;
  FakeProcesses processes;
  Infra infra;

  // Infra holds raw pointers to the members above, so a Bench must stay where it was built. A
  // copy's infra would still point at the original's services.
  Bench() {
    UseUtc();
    infra.services.clock = &clock;
    infra.services.messageBox = &boxes;
    infra.services.logStore = &logs;
    infra.services.driveSummary = &drive;
    infra.services.ui = &ui;
    infra.services.processes = &processes;
    infra.Log.LogFile = "/prog/Zarnix.log";
    // Both flags are set so that records name the system WinXP.
    infra.System.IsWinNT = true;
    infra.System.IsWinXP = true;
  }
  // Reads whatever has been appended at the configured log path.
  std::string Log() { return logs.ReadAll(infra.Log.LogFile); }
  const std::vector<platform::ScriptedMessageBox::Shown>& Shown() const {
    return boxes.ShownBoxes();
  }
};

}  // namespace zarnix::testing
