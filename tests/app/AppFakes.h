// Test doubles for the window's services: a machine held in memory, a
// message box that records and answers from a script, a preferences
// opener that records the pages asked for, a clock that never waits, and
// a log kept in memory, and a QApplication on the off-screen platform
// shared by the window tests.
#pragma once

#include <QApplication>
#include <deque>
#include <filesystem>
#include <optional>
#include <map>
#include <string>
#include <vector>

#include "app/AppHost.h"
#include "app/Preferences.h"
#include "infra/Infra.h"
#include "infra/LogStore.h"
#include "platform/Clock.h"
#include "platform/MessageBoxService.h"
#include "platform/machine/Machine.h"
#include "platform/Registry.h"

namespace zarnix::app::test {

// Creates the application object once, off-screen.
void EnsureQtApplication();

// The program's services on a test's fakes, with the first-use notice
// ("FU") already seen, as a window test starts.
void UseTestServices(Infra& infra, platform::Clock& clock, platform::MessageBoxService& messages,
                     platform::Registry& registry, LogStore& logStore);

class FakeHost : public AppHost {
 public:
  platform::OsVersion edition;  // XP unless a test says otherwise
  std::vector<char> restartRequests;
  bool screenSaver = true;
  int screenSaverSwitches = 0;
  bool siblingPresent = true;
  std::vector<std::string> windowTitles;

  platform::OsVersion Edition() override { return edition; }
  std::uint32_t MemoryMB() override { return 512; }
  std::string WindowsDir() override { return "C:\\WINDOWS"; }
  std::string SystemDir() override { return "C:\\WINDOWS\\system32"; }
  std::string ProgramDir() override { return "C:\\PROGRA~1\\ZARNIX\\"; }
  std::string LogFilePath() override { return "/machine/program/Zarnix.log"; }
  bool SiblingProgramPresent() override { return siblingPresent; }
  std::string SiblingProgramPath() override { return "/machine/program/dudozav"; }
  void RecordRestartRequest(char mode) override { restartRequests.push_back(mode); }
  bool ScreenSaverActive() override { return screenSaver; }
  void SetScreenSaverActive(bool active) override {
    screenSaver = active;
    ++screenSaverSwitches;
  }
  std::vector<std::string> VisibleWindowTitles() override { return windowTitles; }
  int priorityLowered = 0;
  void LowerOwnPriority() override { ++priorityLowered; }
};

// The log file kept in memory, whole entries only.
class MemoryLogStore : public LogStore {
 public:
  std::string text;
  bool Append(const std::string&, std::string_view t) override {
    text.append(t);
    return true;
  }
  std::string ReadAll(const std::string&) override { return text; }
  bool Remove(const std::string&) override {
    text.clear();
    return true;
  }
};

class ScriptedMessages : public platform::MessageBoxService {
 public:
  std::vector<std::string> shown;
  std::deque<std::int32_t> answers;  // empty: OK
  std::int32_t Show(const std::string& text, const std::string&, std::int32_t) override {
    shown.push_back(text);
    if (answers.empty()) return platform::kIdOk;
    const std::int32_t a = answers.front();
    answers.pop_front();
    return a;
  }
};

class RecordingPreferences : public PreferencesOpener {
 public:
  std::vector<std::string> titles;
  bool accept = false;
  // What an accepted page leaves for the opener.
  prefs::SettingsResults results;
  bool ShowPreferences(const std::string& title) override {
    titles.push_back(title);
    return accept;
  }
  prefs::SettingsResults Results() const override { return results; }
};

class InstantClock : public platform::Clock {
 public:
  std::uint64_t ticks = 1000;
  std::uint64_t TickMs() override { return ticks += 7; }
  std::time_t Now() override { return 1765584000; }  // a fixed day
  void SleepMs(std::uint32_t ms) override { ticks += ms; }
};

// A machine in machineDir whose drive `letter` is the image file; nullopt
// with error set when it cannot be made.
inline std::optional<platform::Machine> MachineWithImageDrive(const std::filesystem::path& machineDir, char letter,
                                                            const std::filesystem::path& image,
                                                            platform::Edition edition, std::string& error) {
  auto machine = platform::Machine::Create(machineDir, edition, 512);
  if (!machine) {
    error = machine.error().message;
    return std::nullopt;
  }
  const auto added = machine->Update(
      [&](platform::MachineConfig& c) -> Result<void> {
        platform::DriveBacking b;
        b.kind = platform::BackingKind::Image;
        b.hostPath = std::filesystem::absolute(image);
        b.written = b.hostPath.string();
        c.drives[letter] = b;
        return Ok();
      });
  if (!added) {
    error = added.error().message;
    return std::nullopt;
  }
  return machine.release_value();
}

}  // namespace zarnix::app::test
