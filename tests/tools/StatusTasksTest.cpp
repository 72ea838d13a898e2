// Open tasks against the host's own process table: the user's own
// processes as `ps -U` shows them (never the program itself) with id, user
// and command line, the machine's own programs marked, and Close ending
// only the chosen child of this test, only while it is still the process
// that was listed.
#include <QListWidget>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "infra/Infra.h"
#include "platform/host/HostProcesses.h"
#include "tests/tools/StatusTestSupport.h"
#include "tests/tools/ToolsQt.h"
#include "tests/tools/ToolsTestMachine.h"
#include "tools/ToolModes.h"
#include "tools/Zudezi.h"
#include "tools/status/StatusViews.h"
#include "tools/status/TaskLines.h"

namespace zarnix::tools::test {
namespace {

using namespace std::chrono_literals;
namespace host = platform::host;

// The processes whose real user is this test's.
std::set<std::int64_t> PsPids() {
  std::set<std::int64_t> out;
  std::istringstream in(Output("ps -U " + std::to_string(::getuid()) + " -o pid="));
  for (std::int64_t pid = 0; in >> pid;) out.insert(pid);
  return out;
}

// The host table, except that the listing reports one process with a
// different start time, as if the id had been given to a new process.
class ShiftedStartTable final : public host::ProcessTable {
 public:
  explicit ShiftedStartTable(std::int64_t shifted) : shifted_(shifted) {}
  Result<std::vector<host::HostProcess>> List() override {
    auto all = TRY(real_.List());
    for (host::HostProcess& p : all) {
      if (p.id == shifted_) p.startTicks += 1;
    }
    return all;
  }
  Result<std::vector<host::ProcessDetails>> ListDetails() override {
    auto all = TRY(real_.ListDetails());
    for (host::ProcessDetails& d : all) {
      if (d.process.id == shifted_) d.process.startTicks += 1;
    }
    return all;
  }
  Result<void> TerminateIfSame(const host::HostProcess& listed) override { return real_.TerminateIfSame(listed); }

 private:
  host::HostProcessTable real_;
  std::int64_t shifted_;
};

// A table that lists what the test gives it and records what it was asked to end.
class FixedTable final : public host::ProcessTable {
 public:
  std::vector<host::ProcessDetails> details;
  std::vector<host::HostProcess> ended;
  Result<std::vector<host::HostProcess>> List() override {
    std::vector<host::HostProcess> out;
    for (const host::ProcessDetails& d : details) out.push_back(d.process);
    return out;
  }
  Result<std::vector<host::ProcessDetails>> ListDetails() override { return details; }
  Result<void> TerminateIfSame(const host::HostProcess& listed) override {
    ended.push_back(listed);
    return Ok();
  }
};

std::string UserName() {
  std::string name = Output("id -un");
  while (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

host::ProcessDetails Details(std::int64_t id, std::uint64_t start, const char* exe, std::uint32_t user,
                             const char* userName, const char* commandLine) {
  host::ProcessDetails d;
  d.process.id = id;
  d.process.startTicks = start;
  d.process.exe = exe;
  d.userId = user;
  d.userName = userName;
  d.commandLine = commandLine;
  return d;
}

// The real user id /proc gives for the process; empty once it has ended.
std::string RealUserOf(std::int64_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Uid:", 0) == 0) {
      std::istringstream fields(line.substr(4));
      std::string real;
      fields >> real;
      return real;
    }
  }
  return {};
}

void WaitForExe(const Child& child, const char* name) {
  for (int i = 0; i < 100 && ExeOf(child.Pid()).find(name) == std::string::npos; ++i) std::this_thread::sleep_for(10ms);
}

class OpenTasks : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQt();
    infra_.services.messageBox = &boxes_;
  }

  std::unique_ptr<Zudezi> Open(host::ProcessTable* table = nullptr) {
    ZudeziServices sv{machine_, infra_};
    sv.status.processes = table;
    auto w = std::make_unique<Zudezi>(sv, kModeOpenTasks);
    w->Activate();
    return w;
  }

  static int RowOf(Zudezi& w, std::int64_t pid) {
    QListWidget* l = w.List(0);
    for (int i = 0; i < l->count(); ++i) {
      if (l->item(i)->data(Qt::UserRole).toLongLong() == pid) return i;
    }
    return -1;
  }

  static void Choose(Zudezi& w, std::int64_t pid) {
    QListWidget* l = w.List(0);
    l->clearSelection();
    l->setCurrentRow(RowOf(w, pid));
    l->currentItem()->setSelected(true);
  }

  StatusMachine machine_{"tasks"};
  Infra infra_;
  ScriptedBoxes boxes_;
};

TEST_F(OpenTasks, ListsTheUsersOwnProcessesWithIdUserAndCommandLineButNeverItself) {
  Child child({"sleep", "600"});
  ASSERT_GT(child.Pid(), 0);
  // Wait until the child runs sleep itself (not the spawning copy of the test).
  WaitForExe(child, "sleep");
  ASSERT_NE(ExeOf(child.Pid()).find("sleep"), std::string::npos);

  const std::set<std::int64_t> before = PsPids();
  auto w = Open();
  const std::set<std::int64_t> after = PsPids();

  const int row = RowOf(*w, child.Pid());
  ASSERT_GE(row, 0);
  const std::string user = UserName();
  EXPECT_EQ(w->List(0)->item(row)->text().toStdString(), std::to_string(child.Pid()) + "  " + user + "  sleep 600");
  EXPECT_EQ(w->Caption(), kModeOpenTasks);
  EXPECT_LT(RowOf(*w, ::getpid()), 0) << "the program lists itself";

  std::vector<std::int64_t> listed;
  for (int i = 0; i < w->List(0)->count(); ++i) listed.push_back(w->List(0)->item(i)->data(Qt::UserRole).toLongLong());
  for (std::int64_t pid : listed) {
    // ps saw it before or after, unless it was born and ended in between
    // (or still runs: then its real user is read from /proc).
    if (before.count(pid) || after.count(pid)) continue;
    const std::string uid = RealUserOf(pid);
    if (!uid.empty()) {
      EXPECT_EQ(uid, std::to_string(::getuid())) << pid << " " << ExeOf(pid) << " is not the user's";
    }
  }
  int checked = 0;
  for (std::int64_t pid : before) {
    if (!after.count(pid) || pid == ::getpid() || ExeOf(pid).empty()) continue;
    EXPECT_NE(std::find(listed.begin(), listed.end(), pid), listed.end()) << pid << " " << ExeOf(pid);
    ++checked;
  }
  EXPECT_GE(checked, 1);
  // Lines come in process id order.
  EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end()));
}

TEST_F(OpenTasks, ShowsOnlyTheUsersProcessesAndMarksTheMachinesOwn) {
  const std::uint32_t me = host::OwnUserId();
  const std::int64_t self = ::getpid();
  FixedTable table;
  struct Row {
    host::ProcessDetails process;
    std::string line;  // empty: not listed
  };
  const Row rows[] = {
      {Details(900001, 5, "/usr/bin/editor", me, "me", "editor notes.txt"), "900001  me  editor notes.txt"},
      {Details(900002, 6, "/usr/bin/game", me, "me", "/usr/bin/game --fast"),
       std::string("900002  me  /usr/bin/game --fast") + kMachineProgramMark},
      // A record whose start time no longer agrees names another process: not marked.
      {Details(900003, 8, "/usr/bin/viewer", me, "me", "viewer"), "900003  me  viewer"},
      {Details(900004, 7, "/usr/sbin/daemon", me + 1, "other", "daemon -d"), ""},
      {Details(900005, 9, "/usr/bin/quiet", me, "me", ""), "900005  me  /usr/bin/quiet"},
      {Details(self, 10, "/usr/bin/zarnix", me, "me", "zarnix"), ""},
  };
  for (const Row& r : rows) table.details.push_back(r.process);
  // The machine's record, as the machine wrote it when it started them.
  {
    std::ofstream record(machine_.MachineProgramsFile());
    record << "900002\t6\t/usr/bin/game\n900003\t7\t/usr/bin/viewer\n";
  }
  auto w = Open(&table);
  std::vector<std::string> expected;
  for (const Row& r : rows) {
    if (!r.line.empty()) expected.push_back(r.line);
  }
  EXPECT_EQ(w->Lines(0), expected);
}

TEST_F(OpenTasks, CloseNamesTheProcessAndEndsOnlyTheSelectedCurrentLinesProcess) {
  Child chosen({"sleep", "600"});
  Child other({"sleep", "600"});
  WaitForExe(other, "sleep");
  WaitForExe(chosen, "sleep");
  auto w = Open();
  const int row = RowOf(*w, chosen.Pid());
  ASSERT_GE(row, 0);
  QListWidget* l = w->List(0);
  Choose(*w, chosen.Pid());
  // A second selected line does not widen Close beyond the current one.
  l->item(RowOf(*w, other.Pid()))->setSelected(true);
  boxes_.answers.push_back(platform::kIdYes);
  w->DeleteCommand();

  ASSERT_EQ(boxes_.asked.size(), 1u);
  const std::string name = std::to_string(chosen.Pid()) + "  " + UserName() + "  sleep 600";
  EXPECT_EQ(boxes_.asked[0].text, CloseTaskQuestion(name));
  EXPECT_NE(boxes_.asked[0].text.find(kCloseTaskText), std::string::npos);
  ASSERT_TRUE(chosen.EndsWithin(5s));
  EXPECT_TRUE(WIFSIGNALED(chosen.Status()) && WTERMSIG(chosen.Status()) == SIGTERM);
  EXPECT_TRUE(other.Running());
  // The list was taken again without the ended process.
  EXPECT_LT(RowOf(*w, chosen.Pid()), 0);
  EXPECT_GE(RowOf(*w, other.Pid()), 0);
}

TEST_F(OpenTasks, NothingEndsWhenTheCurrentLineIsNotSelectedOrTheAnswerIsNo) {
  Child focused({"sleep", "600"});
  Child selected({"sleep", "600"});
  WaitForExe(selected, "sleep");
  WaitForExe(focused, "sleep");
  auto w = Open();
  QListWidget* l = w->List(0);
  l->clearSelection();
  l->setCurrentRow(RowOf(*w, focused.Pid()), QItemSelectionModel::NoUpdate);
  l->item(RowOf(*w, selected.Pid()))->setSelected(true);
  ASSERT_FALSE(l->currentItem()->isSelected());
  w->DeleteCommand();
  // Nothing was chosen: there is no process to name, so nothing is asked.
  EXPECT_TRUE(boxes_.asked.empty());
  EXPECT_TRUE(focused.Running());
  EXPECT_TRUE(selected.Running());

  // Current and selected, but the question is answered No.
  Choose(*w, focused.Pid());
  boxes_.answers.push_back(platform::kIdNo);
  w->DeleteCommand();
  EXPECT_EQ(boxes_.asked.size(), 1u);
  EXPECT_TRUE(focused.Running());
}

TEST_F(OpenTasks, AProcessWhoseStartTimeChangedIsNotSignalled) {
  Child child({"sleep", "600"});
  WaitForExe(child, "sleep");
  ShiftedStartTable table(child.Pid());
  auto w = Open(&table);
  ASSERT_GE(RowOf(*w, child.Pid()), 0);
  Choose(*w, child.Pid());
  boxes_.answers.push_back(platform::kIdYes);
  w->DeleteCommand();
  EXPECT_FALSE(child.EndsWithin(300ms));
  // ... and the refreshed list still shows it.
  EXPECT_GE(RowOf(*w, child.Pid()), 0);
}

TEST_F(OpenTasks, ATableThatCannotNameUsersListsNothing) {
  // The table only knows List(): whose each process is stays unknown.
  class Anonymous final : public host::ProcessTable {
   public:
    Result<std::vector<host::HostProcess>> List() override { return real.List(); }
    Result<void> TerminateIfSame(const host::HostProcess&) override { return Error::WithCode(EPERM, "no"); }
    host::HostProcessTable real;
  } table;
  auto w = Open(&table);
  EXPECT_EQ(w->List(0)->count(), 0);
}

TEST(HostProcessTable, TerminatesOnlyTheSameProcess) {
  Child child({"sleep", "600"});
  for (int i = 0; i < 100 && ExeOf(child.Pid()).find("sleep") == std::string::npos; ++i) std::this_thread::sleep_for(10ms);
  host::HostProcessTable table;
  auto all = table.List();
  ASSERT_TRUE(all.ok()) << all.error().message;
  host::HostProcess listed;
  for (const host::HostProcess& p : *all) {
    if (p.id == child.Pid()) listed = p;
  }
  ASSERT_EQ(listed.id, child.Pid());

  struct Case {
    const char* what;
    std::uint64_t startDelta;
    std::string exe;
  };
  const Case refused[] = {{"start time", 1, listed.exe}, {"executable", 0, "/usr/bin/true"}, {"no executable", 0, ""}};
  for (const Case& c : refused) {
    host::HostProcess fake = listed;
    fake.startTicks += c.startDelta;
    fake.exe = c.exe;
    const Result<void> r = table.TerminateIfSame(fake);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error().code, ESTALE) << c.what;
  }
  EXPECT_TRUE(child.Running());

  ASSERT_TRUE(table.TerminateIfSame(listed).ok());
  ASSERT_TRUE(child.EndsWithin(5s));
  EXPECT_EQ(WTERMSIG(child.Status()), SIGTERM);
  // Once reaped the id names nothing: no signal goes anywhere.
  const Result<void> gone = table.TerminateIfSame(listed);
  ASSERT_FALSE(gone.ok());
  EXPECT_TRUE(gone.error().code == ESRCH || gone.error().code == ESTALE);  // ESTALE if the id was reused
}

}  // namespace
}  // namespace zarnix::tools::test
