// Open tasks against the host's own process table: what `ps -e` shows is
// listed, and Close ends only the chosen child of this test, only while it
// is still the process that was listed.
#include <QListWidget>
#include <gtest/gtest.h>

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

namespace zarnix::tools::test {
namespace {

using namespace std::chrono_literals;
namespace host = platform::host;

std::set<std::int64_t> PsPids() {
  std::set<std::int64_t> out;
  std::istringstream in(Output("ps -e -o pid="));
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
  Result<void> TerminateIfSame(const host::HostProcess& listed) override { return real_.TerminateIfSame(listed); }

 private:
  host::HostProcessTable real_;
  std::int64_t shifted_;
};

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

  static int RowOf(Zudezi& w, pid_t pid) {
    QListWidget* l = w.List(0);
    for (int i = 0; i < l->count(); ++i) {
      if (l->item(i)->data(Qt::UserRole).toLongLong() == pid) return i;
    }
    return -1;
  }

  StatusMachine machine_{"tasks"};
  Infra infra_;
  ScriptedBoxes boxes_;
};

TEST_F(OpenTasks, ListsEveryProcessPsShowsWithItsExecutable) {
  Child child({"sleep", "600"});
  ASSERT_GT(child.Pid(), 0);
  // Wait until the child runs sleep itself (not the spawning copy of the test).
  for (int i = 0; i < 100 && ExeOf(child.Pid()).find("sleep") == std::string::npos; ++i) std::this_thread::sleep_for(10ms);
  const std::string sleepExe = ExeOf(child.Pid());
  ASSERT_NE(sleepExe.find("sleep"), std::string::npos);

  const std::set<std::int64_t> before = PsPids();
  auto w = Open();
  const std::set<std::int64_t> after = PsPids();

  const int row = RowOf(*w, child.Pid());
  ASSERT_GE(row, 0);
  EXPECT_EQ(w->List(0)->item(row)->text().toStdString(), sleepExe);
  EXPECT_EQ(w->Caption(), kModeOpenTasks);

  std::set<std::int64_t> listed;
  for (int i = 0; i < w->List(0)->count(); ++i) listed.insert(w->List(0)->item(i)->data(Qt::UserRole).toLongLong());
  int checked = 0;
  for (std::int64_t pid : before) {
    if (!after.count(pid)) continue;  // ended while the list was taken
    const std::string exe = ExeOf(pid);
    if (exe.empty()) continue;  // not ours to read: the list cannot name it either
    EXPECT_TRUE(listed.count(pid)) << pid << " " << exe;
    ++checked;
  }
  EXPECT_GE(checked, 2);
  // Lines are in text order.
  const std::vector<std::string> lines = w->Lines(0);
  EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end()));
}

TEST_F(OpenTasks, CloseEndsOnlyTheSelectedCurrentLinesProcess) {
  Child chosen({"sleep", "600"});
  Child other({"sleep", "600"});
  for (int i = 0; i < 100 && ExeOf(other.Pid()).find("sleep") == std::string::npos; ++i) std::this_thread::sleep_for(10ms);
  auto w = Open();
  const int row = RowOf(*w, chosen.Pid());
  ASSERT_GE(row, 0);
  QListWidget* l = w->List(0);
  l->clearSelection();
  l->setCurrentRow(row);
  l->item(row)->setSelected(true);
  // A second selected line does not widen Close beyond the current one.
  l->item(RowOf(*w, other.Pid()))->setSelected(true);
  boxes_.answers.push_back(platform::kIdYes);
  w->DeleteCommand();

  ASSERT_EQ(boxes_.asked.size(), 1u);
  EXPECT_EQ(boxes_.asked[0].text, kCloseTaskText);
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
  for (int i = 0; i < 100 && ExeOf(selected.Pid()).find("sleep") == std::string::npos; ++i) std::this_thread::sleep_for(10ms);
  auto w = Open();
  QListWidget* l = w->List(0);
  l->clearSelection();
  l->setCurrentRow(RowOf(*w, focused.Pid()), QItemSelectionModel::NoUpdate);
  l->item(RowOf(*w, selected.Pid()))->setSelected(true);
  ASSERT_FALSE(l->currentItem()->isSelected());
  boxes_.answers.push_back(platform::kIdYes);
  w->DeleteCommand();
  EXPECT_TRUE(focused.Running());
  EXPECT_TRUE(selected.Running());

  // Current and selected, but the question is answered No.
  l->clearSelection();
  l->setCurrentRow(RowOf(*w, focused.Pid()));
  l->currentItem()->setSelected(true);
  boxes_.answers.push_back(platform::kIdNo);
  w->DeleteCommand();
  EXPECT_TRUE(focused.Running());
}

TEST_F(OpenTasks, AProcessWhoseStartTimeChangedIsNotSignalled) {
  Child child({"sleep", "600"});
  for (int i = 0; i < 100 && ExeOf(child.Pid()).find("sleep") == std::string::npos; ++i) std::this_thread::sleep_for(10ms);
  ShiftedStartTable table(child.Pid());
  auto w = Open(&table);
  const int row = RowOf(*w, child.Pid());
  ASSERT_GE(row, 0);
  w->List(0)->setCurrentRow(row);
  w->List(0)->item(row)->setSelected(true);
  boxes_.answers.push_back(platform::kIdYes);
  w->DeleteCommand();
  EXPECT_FALSE(child.EndsWithin(300ms));
  // ... and the refreshed list still shows it.
  EXPECT_GE(RowOf(*w, child.Pid()), 0);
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
