// Test doubles for the window's services: a machine held in memory, a
// message box that records and answers from a script, a preferences
// opener that records the pages asked for, a clock that never waits, and
// a QApplication on the off-screen platform shared by the window tests.
#pragma once

#include <QApplication>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "app/AppHost.h"
#include "app/Preferences.h"
#include "platform/Clock.h"
#include "platform/MessageBoxService.h"

namespace zarnix::app::test {

// Creates the application object once, off-screen.
void EnsureQtApplication();

class FakeHost : public AppHost {
 public:
  platform::OsVersion edition;
  std::map<std::string, std::string> settings;
  std::string log;
  std::vector<char> restartRequests;
  bool screenSaver = true;
  int screenSaverSwitches = 0;
  bool siblingPresent = true;
  bool settingsOpen = true;
  std::vector<std::string> windowTitles;

  platform::OsVersion Edition() override { return edition; }
  std::uint32_t MemoryMB() override { return 512; }
  std::string WindowsDir() override { return "C:\\WINDOWS"; }
  std::string SystemDir() override { return "C:\\WINDOWS\\system32"; }
  std::string ProgramDir() override { return "/machine/program/"; }
  bool SiblingProgramPresent() override { return siblingPresent; }
  std::string SiblingProgramPath() override { return "/machine/program/dudozav"; }
  std::string CheckSystemRequirements() override { return {}; }
  bool OpenSettings() override { return settingsOpen; }
  std::optional<std::string> ReadSetting(const std::string& name) override {
    auto it = settings.find(name);
    if (it == settings.end()) return std::nullopt;
    return it->second;
  }
  void SaveSetting(const std::string& name, const std::string& value) override { settings[name] = value; }
  void AppendLog(const std::string& text) override { log += text; }
  void RecordRestartRequest(char mode) override { restartRequests.push_back(mode); }
  bool ScreenSaverActive() override { return screenSaver; }
  void SetScreenSaverActive(bool active) override {
    screenSaver = active;
    ++screenSaverSwitches;
  }
  std::vector<std::string> VisibleWindowTitles() override { return windowTitles; }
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
  bool ShowPreferences(const std::string& title) override {
    titles.push_back(title);
    return accept;
  }
};

class InstantClock : public platform::Clock {
 public:
  std::uint64_t ticks = 1000;
  std::uint64_t TickMs() override { return ticks += 7; }
  std::time_t Now() override { return 1765584000; }  // a fixed day
  void SleepMs(std::uint32_t ms) override { ticks += ms; }
};

}  // namespace zarnix::app::test
