// Closing the machine's programs on an X display of the test's own (Xvfb).
// Every window here belongs to a child this test forked; the ones recorded
// as the machine's programs may be asked to close, the others stand for
// the host's own programs and must come through untouched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include "platform/DetachedProgram.h"
#include "platform/host/HostProcesses.h"
#include "platform/host/TopWindows.h"
#include "platform/machine/MachinePrograms.h"
#include "system/restart/CloseApplications.h"
#include "tests/support/X11TestWindows.h"

namespace zarnix::system::restart {
namespace {

using namespace std::chrono_literals;
namespace host = platform::host;

using ::zarnix::test::Answer;
using ::zarnix::test::ForkWindow;
using ::zarnix::test::OwnChild;
using ::zarnix::test::OwnDisplay;
using ::zarnix::test::WaitFor;

class CloseApps : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v Xvfb >/dev/null") != 0) GTEST_SKIP() << "Xvfb missing";
    dir_ = std::filesystem::temp_directory_path() / ("closeapps-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    display_ = std::make_unique<OwnDisplay>();
    ASSERT_FALSE(display_->Name().empty()) << "Xvfb did not start";
    windows_ = std::make_unique<host::X11WindowSystem>(display_->Name());
    programs_ = std::make_unique<platform::MachinePrograms>(platform::MachinePrograms::FileIn(dir_), table_);
    // Stand-ins for the host's own programs: a window and a plain process.
    hostWindow_ = ForkWindow(display_->Name(), "Host editor", Answer::Closes);
    hostProcess_ = ForkWindow("", "", Answer::Hangs);  // no display: it only sleeps
    ASSERT_TRUE(WaitFor([&] { return Listed("Host editor"); }));
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  bool Listed(const std::string& title) {
    for (const host::TopWindow& w : windows_->TopWindows()) {
      if (w.caption == title) return true;
    }
    return false;
  }

  // A program of the machine: forked here, then recorded as the machine's.
  std::unique_ptr<OwnChild> MachineWindow(const std::string& title, Answer answer) {
    auto child = ForkWindow(display_->Name(), title, answer);
    EXPECT_TRUE(WaitFor([&] { return Listed(title); })) << title;
    EXPECT_TRUE(programs_->Record(child->Pid()).ok());
    return child;
  }

  ClosingServices Services() {
    return ClosingServices{*windows_, *programs_,
                           [this](int seconds) {
                             waited_ += seconds;
                             // The close requests were sent; give the answers time to arrive.
                             std::this_thread::sleep_for(1s);
                           },
                           [this](const std::string& text) { messages_.push_back(text); },
                           [this](const std::string& text) { status_.push_back(text); }};
  }

  void ExpectHostUntouched() {
    EXPECT_FALSE(hostWindow_->Ended());
    EXPECT_TRUE(Listed("Host editor"));
    EXPECT_FALSE(hostProcess_->Ended());
  }

  std::filesystem::path dir_;
  host::HostProcessTable table_;
  std::unique_ptr<OwnDisplay> display_;
  std::unique_ptr<host::X11WindowSystem> windows_;
  std::unique_ptr<platform::MachinePrograms> programs_;
  std::unique_ptr<OwnChild> hostWindow_, hostProcess_;
  std::vector<std::string> messages_, status_;
  int waited_ = 0;
};

TEST_F(CloseApps, EachAnswerGivesItsResultAndTheHostsProgramsStay) {
  struct Case {
    const char* title;
    Answer answer;
    bool closed;        // CloseApplications' result
    bool programEnds;   // the program's process ends
    const char* message;
  };
  const Case cases[] = {
      {"Notepad - a.txt", Answer::Closes, true, true, nullptr},
      {"Paint - b.bmp", Answer::Refuses, false, false, "Paint - b.bmp did not close."},
      {"Busy program", Answer::Hangs, false, false, "Busy program did not close."},
      {"VirusScan On-Access", Answer::Refuses, true, false, nullptr},
      // Another copy of this program is never listed, so never asked.
      {"Zarnix - D:", Answer::Closes, true, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    messages_.clear();
    auto program = MachineWindow(c.title, c.answer);
    ClosingServices services = Services();
    EXPECT_EQ(CloseApplications(services, true), c.closed);
    if (c.message != nullptr) {
      EXPECT_EQ(messages_, std::vector<std::string>{c.message});
    } else {
      EXPECT_TRUE(messages_.empty());
    }
    EXPECT_EQ(WaitFor([&] { return program->Ended(); }, c.programEnds ? 20s : 300ms), c.programEnds);
    EXPECT_EQ(status_.front(), "Closing applications...");
    EXPECT_EQ(status_.back(), "");
    ExpectHostUntouched();
  }
}

TEST_F(CloseApps, OnlyTheFirstWindowThatStayedIsReportedAndUnreportedRunsStaySilent) {
  auto refuses = MachineWindow("Paint - b.bmp", Answer::Refuses);
  auto hangs = MachineWindow("Busy program", Answer::Hangs);
  auto closes = MachineWindow("Notepad - a.txt", Answer::Closes);
  ClosingServices services = Services();
  EXPECT_FALSE(CloseApplications(services, false));
  EXPECT_TRUE(messages_.empty());
  EXPECT_TRUE(WaitFor([&] { return closes->Ended(); }));
  messages_.clear();
  EXPECT_FALSE(CloseApplications(services, true));
  EXPECT_EQ(messages_.size(), 1u);
  ExpectHostUntouched();
}

TEST_F(CloseApps, WithoutMachineProgramsNothingIsAskedOrAwaited) {
  ClosingServices services = Services();
  EXPECT_TRUE(CloseApplications(services, true));
  EXPECT_EQ(waited_, 0);
  EXPECT_TRUE(ListTopWindows(services).empty());
  ExpectHostUntouched();
}

TEST_F(CloseApps, RestartEndsOnlyTheMachinesPrograms) {
  // Started the way the machine starts programs: detached and recorded.
  const Result<host::HostProcess> started = platform::StartMachineProgram(*programs_, {"/bin/sleep", "60"});
  ASSERT_TRUE(started.ok()) << started.error().message;
  EXPECT_EQ(started.value().exe.substr(started.value().exe.rfind('/')), "/sleep");
  auto refuses = MachineWindow("Paint - b.bmp", Answer::Refuses);
  EXPECT_EQ(platform::EndMachinePrograms(*programs_), 2);
  EXPECT_TRUE(WaitFor([&] { return refuses->Ended(); }));
  EXPECT_TRUE(WaitFor([&] { return ::kill(static_cast<pid_t>(started.value().id), 0) != 0; }));
  ExpectHostUntouched();
  // The records of ended programs are gone.
  EXPECT_TRUE(WaitFor([&] { return programs_->Running().value().empty(); }));
}

}  // namespace

TEST(MachineProgramsRecord, OnlyWhatWasRecordedAsRunningMayBeEnded) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("machineprograms-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  host::HostProcessTable table;
  platform::MachinePrograms programs(platform::MachinePrograms::FileIn(dir), table);

  const pid_t child = ::fork();
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (;;) ::pause();
  }
  OwnChild own(child);
  // A process that is not one of the machine's cannot be ended through it.
  host::HostProcess stranger{child, 0, "/bin/true"};
  const std::vector<host::HostProcess> all = table.List().value();
  for (const host::HostProcess& p : all) {
    if (p.id == child) stranger = p;
  }
  EXPECT_EQ(programs.End(stranger).error().code, EPERM);
  EXPECT_FALSE(own.Ended());

  // A record whose start time no longer matches (the id was given to a new
  // process) is not taken for a running program.
  {
    std::FILE* f = std::fopen(platform::MachinePrograms::FileIn(dir).c_str(), "w");
    std::fprintf(f, "%d\t%llu\t%s\n", child, static_cast<unsigned long long>(stranger.startTicks + 1),
                 stranger.exe.c_str());
    std::fprintf(f, "garbage line\n");
    std::fclose(f);
  }
  EXPECT_TRUE(programs.Running().value().empty());

  EXPECT_EQ(programs.Record(999999999).error().code, ESRCH);
  const Result<host::HostProcess> recorded = programs.Record(child);
  ASSERT_TRUE(recorded.ok());
  EXPECT_EQ(recorded.value(), stranger);
  EXPECT_EQ(programs.Running().value(), std::vector<host::HostProcess>{stranger});
  EXPECT_TRUE(programs.End(stranger).ok());
  EXPECT_TRUE(WaitFor([&] { return own.Ended(); }));
  std::filesystem::remove_all(dir);
}

}  // namespace zarnix::system::restart
