// LAN users over the machine's simulated sessions: lines from the session
// store, Close ending exactly the selected users, nothing listed without
// the network library; and `zarnix-machine lan` on the same store.
#include <QAction>
#include <QLabel>
#include <QListWidget>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "infra/Infra.h"
#include "platform/MachineTool.h"
#include "platform/machine/LanSessions.h"
#include "tests/TestPaths.h"
#include "tests/tools/StatusTestSupport.h"
#include "tests/tools/ToolsQt.h"
#include "tools/ToolModes.h"
#include "tools/Zudezi.h"
#include "tools/status/StatusViews.h"

namespace zarnix::tools::test {
namespace {

class LanUsers : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQt();
    infra_.services.messageBox = &boxes_;
  }
  std::unique_ptr<Zudezi> Open(bool nt = true) {
    ZudeziServices sv{machine_, infra_};
    sv.isNt = nt;
    auto w = std::make_unique<Zudezi>(sv, kModeLanUsers);
    w->Activate();
    return w;
  }
  platform::LanSessions Store() { return *machine_.LanSessionStore(); }

  StatusMachine machine_{"lan"};
  Infra infra_;
  ScriptedBoxes boxes_;
};

TEST_F(LanUsers, TwoSessionsTwoLinesAndCloseKeepsTheOther) {
  for (bool nt : {true, false}) {
    SCOPED_TRACE(nt ? "NT family" : "Windows 9x");
    std::filesystem::remove(machine_.LanSessionFile());
    ASSERT_TRUE(platform::InstallNetworkLibrary(machine_.CDrive(), nt).ok());
    ASSERT_TRUE(Store().Add("ACCOUNTS", "alice").ok());
    ASSERT_TRUE(Store().Add("\\\\FRONTDESK", "bob").ok());
    auto w = Open(nt);
    EXPECT_EQ(w->Lines(1), (std::vector<std::string>{"ACCOUNTS:  alice", "FRONTDESK:  bob"}));
    EXPECT_EQ(w->Caption(), "LAN users (2)");
    EXPECT_FALSE(w->findChild<QLabel*>("Label2(4)")->isHidden());
    EXPECT_EQ(w->findChild<QAction*>("File_(3)")->text(), "&Close");

    ASSERT_EQ(w->List(1)->count(), 2);
    w->List(1)->clearSelection();
    w->List(1)->item(0)->setSelected(true);
    w->DeleteCommand();
    EXPECT_EQ(w->Lines(1), (std::vector<std::string>{"FRONTDESK:  bob"}));
    EXPECT_EQ(w->Caption(), "LAN users (1)");
    auto left = Store().List();
    ASSERT_TRUE(left.ok());
    ASSERT_EQ(left->size(), 1u);
    EXPECT_EQ((*left)[0].user, "bob");
  }
}

TEST_F(LanUsers, WithoutTheNetworkLibraryTheListIsEmptyAndTheCaptionStays) {
  ASSERT_TRUE(Store().Add("ACCOUNTS", "alice").ok());
  // The 9x library does not serve an NT machine.
  ASSERT_TRUE(platform::InstallNetworkLibrary(machine_.CDrive(), false).ok());
  auto w = Open(true);
  EXPECT_EQ(w->List(1)->count(), 0);
  EXPECT_EQ(w->Caption(), kModeLanUsers);
}

TEST(LanSessions, KeysNamesAndRemoval) {
  const std::filesystem::path dir = zarnix::test::BinaryDir() / "status-tests" / ("lan-store-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  platform::LanSessions store(platform::LanSessions::FileIn(dir));
  auto none = store.List();
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  for (const auto& [computer, user] : std::vector<std::pair<std::string, std::string>>{
           {"", "x"}, {"PC", ""}, {"P\tC", "x"}, {"PC", "a\nb"}, {"\\\\", "x"}}) {
    EXPECT_EQ(store.Add(computer, user).error().code, EINVAL) << computer << "/" << user;
  }
  EXPECT_EQ(store.Add("PC1", "ann")->key, 1);
  EXPECT_EQ(store.Add("PC2", "ben")->key, 2);
  EXPECT_EQ(store.Add("PC1", "ann")->key, 3);  // a second session of the same user
  // NT style: every session of that user from that client, names without regard to case.
  EXPECT_EQ(*store.Remove("\\\\pc1", "ANN"), 2);
  EXPECT_EQ(store.Remove("PC1", "ann").error().code, ENOENT);
  // The freed key is given again; 9x style removal by key needs the right computer.
  EXPECT_EQ(store.Add("PC3", "cy")->key, 1);
  EXPECT_EQ(store.RemoveByKey("PC2", 1).error().code, ENOENT);
  EXPECT_EQ(*store.RemoveByKey("pc3", 1), 1);
  auto left = store.List();
  ASSERT_TRUE(left.ok());
  EXPECT_EQ(*left, (std::vector<platform::LanSession>{{2, "PC2", "ben"}}));
  // Lines that are not sessions are passed over.
  {
    std::ofstream out(platform::LanSessions::FileIn(dir), std::ios::app);
    out << "garbage\n0\tPC\tzero\n70000\tPC\tbig\n9\t\tnobody\n";
  }
  EXPECT_EQ(store.List()->size(), 1u);
  std::filesystem::remove_all(dir);
}

TEST(LanCommand, AddListRemoveWithJson) {
  const std::filesystem::path dir = zarnix::test::BinaryDir() / "status-tests" / ("lan-tool-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  platform::MachineToolContext context;
  auto run = [&](std::vector<std::string> args, std::string& out, std::string& err) {
    args.insert(args.begin(), {"--machine", (dir / "m").string()});
    std::ostringstream o, e;
    const int rc = platform::RunMachineTool(args, o, e, context);
    out = o.str();
    err = e.str();
    return rc;
  };
  std::string out, err;
  ASSERT_EQ(run({"init"}, out, err), 0) << err;
  EXPECT_EQ(run({"lan", "add", "PC1", "ann"}, out, err), 0) << err;
  EXPECT_EQ(out, "Session 1: ann from PC1\n");
  EXPECT_EQ(run({"lan", "add", "PC2", "ben", "--json"}, out, err), 0) << err;
  EXPECT_EQ(out, "{\"computer\":\"PC2\",\"key\":2,\"user\":\"ben\"}\n");
  EXPECT_EQ(run({"lan", "list"}, out, err), 0);
  EXPECT_EQ(out, "1\tPC1\tann\n2\tPC2\tben\n");
  EXPECT_EQ(run({"lan", "remove", "PC1", "ann", "--json"}, out, err), 0);
  EXPECT_EQ(out, "{\"removed\":1}\n");
  EXPECT_EQ(run({"lan", "list", "--json"}, out, err), 0);
  EXPECT_EQ(out, "[{\"computer\":\"PC2\",\"key\":2,\"user\":\"ben\"}]\n");
  // Nothing to remove: failure on stderr in the one error style.
  EXPECT_EQ(run({"lan", "remove", "PC1", "ann"}, out, err), 1);
  EXPECT_EQ(err, "zarnix-machine: no session of ann from PC1\n");
  EXPECT_EQ(run({"lan", "add", "PC1"}, out, err), 2);
  EXPECT_EQ(run({"lan", "list", "--help"}, out, err), 0);
  EXPECT_NE(out.find("--json"), std::string::npos);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zarnix::tools::test
