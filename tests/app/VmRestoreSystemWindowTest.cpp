// An interactive start that finds an unfinished virtual memory setup or a
// clean restart's leftovers: the undo, and the restart it offers when the
// leftovers come back only with one.
#include <gtest/gtest.h>

#include <memory>

#include "AppFakes.h"
#include "app/Zarn.h"
#include "infra/Processes.h"
#include "infra/Settings.h"
#include "platform/machine/Edition.h"
#include "platform/registry/MemoryRegistry.h"
#include "system/vm/RestoreSystem.h"
#include "tests/support/SimulatedDriveEngine.h"

namespace zarnix::app {
namespace {

using platform::RegRoot;

SimVolume Drive(int index, const char* label) {
  return SimFat32(index, label, 200,
                  {{std::string(1, static_cast<char>('B' + index)) + ":\\A.DAT", {{0, 5}, {50, 5}}, false, false, false}});
}

// The machine's running programs: the 9x state manager among them; ending
// one is written into the same record as the window's other steps.
class RunningPrograms final : public ProcessService {
 public:
  explicit RunningPrograms(std::vector<std::string>& calls) : calls_(calls) {}
  std::vector<ProcessEntry> Snapshot() override {
    return {{3, "C:\\WINDOWS\\EXPLORER.EXE"}, {7, "C:\\WINDOWS\\SYSTEM\\STMGR.EXE"}};
  }
  bool Terminate(std::int64_t id) override {
    calls_.push_back("end " + std::to_string(id));
    return true;
  }
  bool Start(const std::vector<std::string>&) override { return true; }
  bool ShellExecute(const ShellRequest&) override { return true; }

 private:
  std::vector<std::string>& calls_;
};

class VmRestoreSystemWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::EnsureQtApplication(); }

  void SetUp() override {
    engine.AddVolume(Drive(1, "SYSTEM"));
    engine.AddVolume(Drive(2, "DATA"));
    test::UseTestServices(infra, clock, messages, registry, logStore);
    infra.services.processes = &programs;
  }

  // An interactive start; its undo and restart hooks record their calls.
  bool Start() {
    window = std::make_unique<Zarn>(ZarnServices{engine, host, infra, clock, prefs, true});
    menus::SystemControl& c = window->SystemEntries();
    c.UndoVmSetup = [this] {
      // Whether the user can see the window by the time the undo starts.
      calls.push_back(window->isVisible() ? "undo, window shown" : "undo");
      // The undo brings the desktop settings back, as the setup's does.
      SaveSetting(infra, "Restore", false);
    };
    c.RestartToRestore = [this] {
      calls.push_back("restart");
      window->RestartSystem('r');
      return true;
    };
    return window->Load("");
  }

  test::FakeHost host;
  SimulatedDriveEngine engine;
  test::ScriptedMessages messages;
  platform::MemoryRegistry registry;
  test::MemoryLogStore logStore;
  Infra infra;
  test::RecordingPreferences prefs;
  test::InstantClock clock;
  std::unique_ptr<Zarn> window;
  std::vector<std::string> calls;
  RunningPrograms programs{calls};
};

TEST_F(VmRestoreSystemWindow, LeftoversThatNeedARestartAskForItAndTheAnswerDecides) {
  const std::string question = system::vm::kRestoreRestartQuestion;
  const std::string notice = system::vm::kRestoreRestartNotice;
  struct Case {
    const char* what;
    platform::Edition edition;
    bool desktopSuspended;
    bool servicesSaved;
    const char* tmp;  // Windows 9x: the environment's TMP
    std::int32_t answer;
    std::vector<std::string> calls;
    std::vector<std::string> shown;
    std::vector<char> restarts;
  };
  const Case cases[] = {
      {"desktop suspended, OK", platform::Edition::WinXP, true, false, "", platform::kIdOk,
       {"undo, window shown", "restart"}, {question, notice}, {'r'}},
      {"desktop suspended, Cancel", platform::Edition::WinXP, true, false, "", platform::kIdCancel,
       {"undo, window shown"}, {question}, {}},
      {"services saved by a clean restart", platform::Edition::WinXP, false, true, "", platform::kIdOk,
       {"undo, window shown", "restart"}, {question, notice}, {'r'}},
      // Only Windows 9x has the state manager; it is ended before the undo.
      {"9x: TMP still at the setup's folder", platform::Edition::Win98SE, false, false, "C:\\ZARNIX.___",
       platform::kIdOk, {"end 7", "undo, window shown", "restart"}, {question, notice}, {'r'}},
      {"9x: desktop suspended, Cancel", platform::Edition::Win98SE, true, false, "", platform::kIdCancel,
       {"end 7", "undo, window shown"}, {question}, {}},
      {"nothing that needs a restart", platform::Edition::WinXP, false, false, "C:\\WINDOWS\\TEMP", platform::kIdOk,
       {"undo"}, {}, {}},
      {"9x: nothing that needs a restart", platform::Edition::Win98SE, false, false, "C:\\WINDOWS\\TEMP",
       platform::kIdOk, {"undo"}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host.edition = platform::OsVersionOf(c.edition);
    host.restartRequests.clear();
    messages.shown.clear();
    messages.answers = {c.answer};
    calls.clear();
    SaveSetting(infra, "SSD", std::string("D:\\"));
    SaveSetting(infra, "Restore", c.desktopSuspended);
    registry.DeleteKey(RegRoot::LocalMachine, "System\\CurrentControlSet\\Services<Save>");
    if (c.servicesSaved) registry.CreateKey(RegRoot::LocalMachine, "System\\CurrentControlSet\\Services<Save>");
    registry.CreateKey(RegRoot::LocalMachine, "System\\CurrentControlSet\\Control\\SessionManager\\Environment");
    registry.SetValue(RegRoot::LocalMachine, "System\\CurrentControlSet\\Control\\SessionManager\\Environment", "TMP",
                      platform::RegValue::String(c.tmp));

    const bool opened = Start();
    EXPECT_EQ(calls, c.calls);
    std::vector<std::string> restoreTexts;
    for (const std::string& t : messages.shown) {
      if (t == question || t == notice) restoreTexts.push_back(t);
    }
    EXPECT_EQ(restoreTexts, c.shown);
    EXPECT_EQ(host.restartRequests, c.restarts);
    // A restart, or the user's no to it, ends the start here; otherwise the
    // window opens for work.
    EXPECT_EQ(opened, c.shown.empty());
    window.reset();
  }
}

}  // namespace
}  // namespace zarnix::app
