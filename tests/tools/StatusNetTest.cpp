// Net status against the host's sockets as `ss` reports them, and its
// watch: a listener opened between two passes cancels the watch with two
// beeps and the message; passes without a change keep it running.
#include <QAction>
#include <QListWidget>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <sstream>

#include "infra/Infra.h"
#include "platform/host/NetConnections.h"
#include "tests/tools/StatusTestSupport.h"
#include "tests/tools/ToolsQt.h"
#include "tests/tools/ToolsTestMachine.h"
#include "tools/ToolModes.h"
#include "tools/Zudezi.h"
#include "tools/status/NetLines.h"
#include "tools/status/StatusViews.h"

namespace zarnix::tools::test {
namespace {

namespace host = platform::host;

// A TCP socket listening on 127.0.0.1 at a port the system picks.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      return;
    }
    port_ = ntohs(a.sin_port);
  }
  ~Listener() {
    if (fd_ >= 0) ::close(fd_);
  }
  int Port() const { return port_; }
  std::string Line() const { return "TCP\t127.0.0.1:" + std::to_string(port_) + "\t0.0.0.0:0\tListening"; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Local addresses of the TCP listeners ss shows, in the view's notation.
std::set<std::string> SsListeners() {
  std::set<std::string> out;
  std::istringstream in(Output("ss -tlnH"));
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    std::string state, recvq, sendq, local;
    f >> state >> recvq >> sendq >> local;
    if (local.find('%') != std::string::npos) continue;  // scoped: the kernel table has no interface name
    if (local.rfind("*:", 0) == 0) local = "[::]" + local.substr(1);
    out.insert(local);
  }
  return out;
}

class NetStatusView : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQt();
    infra_.services.messageBox = &boxes_;
  }

  std::unique_ptr<Zudezi> Open(std::function<Result<std::vector<host::NetConnection>>()> source = {},
                               int intervalMs = 0) {
    ZudeziServices sv{machine_, infra_};
    sv.status.connections = std::move(source);
    sv.status.netWatchIntervalMs = intervalMs;
    sv.status.beep = [this] { ++beeps_; };
    auto w = std::make_unique<Zudezi>(sv, kModeNetStatus);
    w->Activate();
    return w;
  }

  static bool Shows(const Zudezi& w, const std::string& line) {
    const std::vector<std::string> lines = w.Lines(2);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  StatusMachine machine_{"net"};
  Infra infra_;
  ScriptedBoxes boxes_;
  int beeps_ = 0;
};

TEST_F(NetStatusView, ShowsTheListenersSsShows) {
  Listener mine;
  ASSERT_GT(mine.Port(), 0);
  const std::set<std::string> before = SsListeners();
  auto w = Open();
  const std::set<std::string> after = SsListeners();
  ASSERT_TRUE(before.count("127.0.0.1:" + std::to_string(mine.Port()))) << "ss does not see the test's listener";
  EXPECT_TRUE(Shows(*w, mine.Line()));

  std::set<std::string> shownListeners;
  for (const std::string& line : w->Lines(2)) {
    std::istringstream f(line);
    std::string protocol, local, foreign, state;
    std::getline(f, protocol, '\t');
    std::getline(f, local, '\t');
    std::getline(f, foreign, '\t');
    std::getline(f, state, '\t');
    if (protocol == "TCP" && state == "Listening") shownListeners.insert(local);
  }
  for (const std::string& local : before) {
    if (after.count(local)) {
      EXPECT_TRUE(shownListeners.count(local)) << local;
    }
  }
  EXPECT_EQ(w->Caption(), kModeNetStatus);
}

TEST_F(NetStatusView, TheWatchReportsAListenerOpenedBetweenTwoPasses) {
  Listener first;
  auto w = Open();
  StatusViews* status = w->Status();
  ASSERT_NE(status, nullptr);
  w->findChild<QAction*>("Watch_(0)")->trigger();
  ASSERT_TRUE(status->Watching());
  EXPECT_TRUE(w->findChild<QAction*>("Watch_(0)")->isChecked());
  EXPECT_FALSE(status->ReferenceLines().empty());
  EXPECT_TRUE(Shows(*w, first.Line()));

  Listener second;
  status->WatchTick();
  EXPECT_FALSE(status->Watching());
  EXPECT_FALSE(w->findChild<QAction*>("Watch_(0)")->isChecked());
  EXPECT_EQ(beeps_, 2);
  ASSERT_FALSE(boxes_.asked.empty());
  EXPECT_EQ(boxes_.asked.back().text, kNetChangedText);
  EXPECT_TRUE(Shows(*w, second.Line()));
}

// A fixed table: the watch's own decisions, free of the host's traffic.
class FixedConnections {
 public:
  std::vector<host::NetConnection> now;
  std::function<Result<std::vector<host::NetConnection>>()> Source() {
    return [this]() -> Result<std::vector<host::NetConnection>> { return now; };
  }
  static host::NetConnection Tcp(std::uint16_t port, const char* state) {
    host::NetConnection c;
    c.protocol = "TCP";
    c.local.ip = {127, 0, 0, 1};
    c.local.port = port;
    c.state = state;
    return c;
  }
};

TEST_F(NetStatusView, TheWatchRunsOnWhileNothingChangesAndStopsOnAStateChange) {
  FixedConnections table;
  table.now = {FixedConnections::Tcp(80, "LISTENING"), FixedConnections::Tcp(25, "LISTENING")};
  auto w = Open(table.Source(), 3600 * 1000);  // the timer never fires during the test
  StatusViews* status = w->Status();
  EXPECT_EQ(w->Lines(2), (std::vector<std::string>{"TCP\t127.0.0.1:25\t0.0.0.0:0\tListening",
                                                   "TCP\t127.0.0.1:80\t0.0.0.0:0\tListening"}));
  status->ToggleWatch();
  ASSERT_TRUE(status->Watching());
  EXPECT_TRUE(status->WatchTimerActive());

  // The same connections in another order are the same state.
  std::swap(table.now[0], table.now[1]);
  status->WatchTick();
  EXPECT_TRUE(status->Watching());
  EXPECT_TRUE(status->WatchTimerActive());
  // Choosing the view already ticked changes nothing, the watch included.
  status->ChooseView(0);
  EXPECT_TRUE(status->Watching());
  EXPECT_TRUE(status->WatchTimerActive());
  EXPECT_TRUE(boxes_.asked.empty());
  EXPECT_EQ(beeps_, 0);

  table.now[0].state = "CLOSE_WAIT";
  status->WatchTick();
  EXPECT_FALSE(status->Watching());
  EXPECT_FALSE(status->WatchTimerActive());
  EXPECT_EQ(beeps_, 2);
  ASSERT_EQ(boxes_.asked.size(), 1u);
  EXPECT_EQ(boxes_.asked[0].text, kNetChangedText);
  EXPECT_TRUE(Shows(*w, "TCP\t127.0.0.1:25\t0.0.0.0:0\tClose_wait"));

  // Unticking by hand ends the watch without a word.
  status->ToggleWatch();
  ASSERT_TRUE(status->Watching());
  status->ToggleWatch();
  EXPECT_FALSE(status->Watching());
  EXPECT_FALSE(status->WatchTimerActive());
  EXPECT_EQ(boxes_.asked.size(), 1u);
}

TEST_F(NetStatusView, DomainAddressesNameWhatTheResolverKnowsAndTheWatchStillComparesNumbers) {
  FixedConnections table;
  table.now = {FixedConnections::Tcp(80, "LISTENING")};
  auto w = Open(table.Source(), 3600 * 1000);
  StatusViews* status = w->Status();
  w->findChild<QAction*>("View_(1)")->trigger();
  EXPECT_TRUE(status->DomainNames());
  EXPECT_TRUE(w->findChild<QAction*>("View_(1)")->isChecked());
  EXPECT_FALSE(w->findChild<QAction*>("View_(0)")->isChecked());
  const auto names = host::LookUpNames({table.now[0].local}, std::chrono::milliseconds(3000));
  const std::string local = names.count("127.0.0.1:80") ? names.at("127.0.0.1:80") : "127.0.0.1:80";
  ASSERT_EQ(w->Lines(2).size(), 1u);
  EXPECT_EQ(w->Lines(2)[0], NetLineCase("TCP\t" + local + "\t0.0.0.0:0\tLISTENING"));

  status->ToggleWatch();
  ASSERT_TRUE(status->Watching());
  EXPECT_EQ(status->ReferenceLines(), (std::vector<std::string>{"TCP\t127.0.0.1:80\t0.0.0.0:0\tListening"}));
  status->WatchTick();
  EXPECT_TRUE(status->Watching());  // a named display is no change
  EXPECT_TRUE(status->DomainNames());
}

TEST_F(NetStatusView, AListingThatCannotBeReadIsShownAndClosesTheWindow) {
  auto w = Open([]() -> Result<std::vector<host::NetConnection>> {
    return Error::WithCode(EACCES, "cannot open /proc/net/tcp");
  });
  ASSERT_FALSE(boxes_.asked.empty());
  EXPECT_EQ(boxes_.asked[0].text, "cannot open /proc/net/tcp");
  EXPECT_TRUE(infra_.Errors.CancelRequested);
  EXPECT_FALSE(w->isVisible());
}

TEST(NetLines, ParseFormatAndCase) {
  // Lines as the kernel prints them on a little-endian host.
  const char* tcp =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1\n"
      "   1: 0100007F:A2C4 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1000        0 2\n"
      "   2: garbage\n";
  const char* tcp6 =
      "  sl  local_address                         remote_address                        st ...\n"
      "   0: 00000000000000000000000001000000:0277 00000000000000000000000000000000:0000 0A 0\n";
  const char* udp =
      "  sl  local_address rem_address   st ...\n"
      "  5: 3500007F:0035 00000000:0000 07 0\n";
  std::vector<std::string> lines;
  for (const auto& c : host::ParseProcNetTable(tcp, "TCP", false)) lines.push_back(NetLineCase(NetStatLine(c)));
  for (const auto& c : host::ParseProcNetTable(tcp6, "TCP", true)) lines.push_back(NetLineCase(NetStatLine(c)));
  for (const auto& c : host::ParseProcNetTable(udp, "UDP", false)) lines.push_back(NetLineCase(NetStatLine(c)));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "TCP\t127.0.0.1:8080\t0.0.0.0:0\tListening",
                       "TCP\t127.0.0.1:41668\t127.0.0.1:8080\tEstablished",
                       "TCP\t[::1]:631\t[::]:0\tListening",
                       "UDP\t127.0.0.53:53\t*:*\t",
                   }));
  // Names are lower-cased too; the protocol column is kept as it is.
  EXPECT_EQ(NetLineCase("TCP\tHOST.Example:80\tPEER:1\tTIME_WAIT"), "TCP\thost.example:80\tpeer:1\tTime_wait");
  EXPECT_FALSE(NetStatusChanged({}, {"x"}));  // no reference yet: nothing to compare
  EXPECT_TRUE(NetStatusChanged({"a", "b"}, {"a"}));
  EXPECT_TRUE(NetStatusChanged({"a", "b"}, {"b", "a"}));
  EXPECT_FALSE(NetStatusChanged({"a", "b"}, {"a", "b"}));
}

TEST(NetLines, NameLookupKeepsNumbersItCannotName) {
  host::NetEndpoint loopback;
  loopback.ip = {127, 0, 0, 1};
  loopback.port = 80;
  host::NetEndpoint wildcard;
  wildcard.port = 22;
  const auto names = host::LookUpNames({loopback, wildcard}, std::chrono::milliseconds(3000));
  EXPECT_FALSE(names.count(wildcard.Numeric()));
  // The loopback address is named wherever the host's resolver has a hosts file.
  if (names.count(loopback.Numeric())) {
    EXPECT_NE(names.at(loopback.Numeric()), "127.0.0.1:80");
    EXPECT_TRUE(names.at(loopback.Numeric()).ends_with(":80"));
  }
}

}  // namespace
}  // namespace zarnix::tools::test
