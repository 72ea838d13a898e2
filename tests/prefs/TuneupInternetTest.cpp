// The Internet tune-up page on the NT family and Windows 9x: what each
// connection choice writes, with its exact type, what the page shows when
// opened again, and how it reads values it did not write itself.
#include <QPushButton>
#include <QRadioButton>

#include "platform/machine/WindowsKeys.h"
#include "tests/prefs/TuneupTestMachine.h"

namespace zarnix::prefs::test {
namespace {

using platform::Edition;
using platform::RegRoot;
using platform::RegValue;

// Root names as text, the form that Value and RegFile take.
const std::string kLm = "HKEY_LOCAL_MACHINE";
const std::string kCurrentUser = "HKEY_CURRENT_USER";
const std::string kUsers = "HKEY_USERS";
const std::string kTcpip = platform::kTcpipParametersKey;
const std::string kIs = platform::kInternetSettingsKey;
// The Internet settings key of the .DEFAULT profile. The NT browser choice writes here as well as
// to the current user.
const std::string kDefaultIs = std::string(".DEFAULT\\") + platform::kInternetSettingsKey;
const std::string kMstcp = platform::kMstcpKey;
// Numbered transport entries. Entries 0000 and 0001 get MaxMTU on 9x. Entry 0002 must stay without
// it, as its empty data below asserts.
const std::string kEntry0 = std::string(platform::kNetTransKey) + "\\0000";
const std::string kEntry1 = std::string(platform::kNetTransKey) + "\\0001";
const std::string kOther = std::string(platform::kNetTransKey) + "\\0002";
const std::string kIcs = "System\\CurrentControlSet\\ICSharing\\Settings\\General";
const std::string kMstcpParameters = "System\\CurrentControlSet\\Services\\VxD\\MSTCPParameters";

// One expected value. The data is in the text form that Value returns, such as "dword:00000010" or
// a quoted string.
struct Line {
  std::string root, key, name, data;  // data "" = the value must be absent
};

// Chooses a connection (0 to 3) and a browser option (5 or 6), applies,
// and returns what the page reported.
TuneupMachine::Outcome Choose(TuneupMachine& m, int connection, int browser) {
  // Options 0 to 3 are connections, and 5 and 6 are browser choices. TuneCmd(2) is Apply.
  return m.Run("Internet tuneup", [&](QWidget& d) {
    TuneupMachine::Control<QRadioButton>(d, "TuneOpt(" + std::to_string(connection) + ")")->click();
    TuneupMachine::Control<QRadioButton>(d, "TuneOpt(" + std::to_string(browser) + ")")->click();
    TuneupMachine::Control<QPushButton>(d, "TuneCmd(2)")->click();
  });
}

// Which option buttons show checked when the page opens.
std::pair<int, int> Reading(TuneupMachine& m) {
  // A group keeps -1 when none of its buttons shows checked.
  int connection = -1, browser = -1;
  m.Run("Internet tuneup", [&](QWidget& d) {
    // Buttons 0 to 4 form the connection group, where 4 is the "Unknown" reading. Buttons 5 and 6
    // form the browser group.
    for (int i = 0; i < 7; ++i) {
      if (!TuneupMachine::Control<QRadioButton>(d, "TuneOpt(" + std::to_string(i) + ")")->isChecked()) continue;
      (i < 5 ? connection : browser) = i;
    }
    // Unknown can be shown but never chosen, and Apply is disabled on opening. The reading then
    // leaves through TuneCmd(3), the cancel, so it never writes.
    EXPECT_FALSE(TuneupMachine::Control<QRadioButton>(d, "TuneOpt(4)")->isEnabled());
    EXPECT_FALSE(TuneupMachine::Control<QPushButton>(d, "TuneCmd(2)")->isEnabled());
    TuneupMachine::Control<QPushButton>(d, "TuneCmd(3)")->click();
  });
  return {connection, browser};
}

TEST(TuneupInternet, EachChoiceWritesItsValuesWithTheirTypesAndReadsBack) {
  struct Case {
    Edition edition;
    int connection;
    std::vector<Line> lines;
  };
  // On NT the browser limits go to the current user and to .DEFAULT: 0x10 is 16 connections, and 8
  // is 8.
  const std::vector<Line> ntBrowser = {
      {kCurrentUser, kIs, "MaxConnectionsPer1_0Server", "dword:00000010"},
      {kCurrentUser, kIs, "MaxConnectionsPerServer", "dword:00000008"},
      {kUsers, kDefaultIs, "MaxConnectionsPer1_0Server", "dword:00000010"},
      {kUsers, kDefaultIs, "MaxConnectionsPerServer", "dword:00000008"},
  };
  // NT connection choices differ only in their window, which goes to both window values as a
  // dword.
  auto nt = [&](const std::string& window) {
    std::vector<Line> l = {
        {kLm, kTcpip, "GlobalMaxTcpWindowSize", window}, {kLm, kTcpip, "TcpWindowSize", window},
        {kLm, kTcpip, "EnablePMTUDiscovery", "dword:00000001"}, {kLm, kTcpip, "EnablePMTUBHDetect", "dword:00000000"},
        {kLm, kTcpip, "Tcp1323Opts", "dword:00000001"},         {kLm, kTcpip, "SackOpts", "dword:00000001"},
        {kLm, kTcpip, "TcpMaxDupAcks", "dword:00000002"},
    };
    l.insert(l.end(), ntBrowser.begin(), ntBrowser.end());
    return l;
  };
  // On 9x, MTU and window are strings, and MaxDupAcks is the only dword among the TCP values. The
  // browser limits go under HKLM. internetMTU must be present only when ics is set.
  auto nine = [&](const std::string& mtu, const std::string& window, bool ics) {
    return std::vector<Line>{
        {kLm, kEntry0, "MaxMTU", "\"" + mtu + "\""},
        {kLm, kEntry1, "MaxMTU", "\"" + mtu + "\""},
        {kLm, kOther, "MaxMTU", ""},
        {kLm, kIcs, "internetMTU", ics ? "\"" + mtu + "\"" : ""},
        {kLm, kMstcp, "DefaultRcvWindow", "\"" + window + "\""},
        {kLm, kMstcp, "DefaultTTL", "\"64\""},
        {kLm, kMstcp, "PMTUDiscovery", "\"1\""},
        {kLm, kMstcp, "PMTUBlackHoleDetect", "\"0\""},
        {kLm, kMstcp, "Tcp1323Opts", "\"1\""},
        {kLm, kMstcp, "SackOpts", "\"1\""},
        {kLm, kMstcpParameters, "MaxDupAcks", "dword:00000002"},
        {kLm, kIs, "MaxConnectionsPer1_0Server", "dword:00000010"},
        {kLm, kIs, "MaxConnectionsPerServer", "dword:00000008"},
    };
  };
  // The windows are whole numbers of segments of the MTU less 40. On NT, 0x1f5e0 = 128480 = 88 ×
  // 1460, 0x1f320 = 127776 = 88 × 1452 and 0xb840 = 47168 = 88 × 536. On 9x, 64240 = 44 × 1460,
  // 63888 = 44 × 1452 and 23584 = 44 × 536.
  const Case cases[] = {
      {Edition::WinXP, 0, nt("dword:0001f5e0")},
      {Edition::Win2000, 1, nt("dword:0001f320")},
      {Edition::WinXP, 2, nt("dword:0000b840")},
      {Edition::Win98SE, 0, nine("1500", "64240", true)},
      {Edition::Win98SE, 1, nine("1492", "63888", true)},
      {Edition::Win95, 2, nine("576", "23584", false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(platform::EditionName(c.edition)) + " option " + std::to_string(c.connection));
    TuneupMachine m(c.edition);
    // Keys a machine may have beyond a plain installation (Internet
    // connection sharing, the MSTCP parameters): written when they exist.
    ASSERT_EQ(m.Registry().CreateKey(RegRoot::LocalMachine, kIcs), platform::kRegOk);
    ASSERT_EQ(m.Registry().CreateKey(RegRoot::LocalMachine, kMstcpParameters), platform::kRegOk);

    const auto applied = Choose(m, c.connection, 5);
    EXPECT_TRUE(applied.closed);
    EXPECT_FALSE(applied.results.CancelRequested);
    for (const Line& l : c.lines) {
      const auto v = m.Value(l.root, l.key, l.name);
      // Empty data asserts absence, and the failure message shows what was found instead.
      if (l.data.empty()) {
        EXPECT_FALSE(v.has_value()) << l.key << " " << l.name << " = " << v.value_or("");
      } else {
        EXPECT_EQ(v.value_or("(absent)"), l.data) << l.key << " " << l.name;
      }
    }
    // Reset, then open the page again, so the reading shows what was stored rather than what was
    // clicked.
    m.Reset();
    EXPECT_EQ(Reading(m), std::make_pair(c.connection, 5));

    // "Windows default " and two connections remove every value again.
    const auto reset = Choose(m, 3, 6);
    EXPECT_TRUE(reset.closed);
    for (const Line& l : c.lines) {
      EXPECT_FALSE(m.Value(l.root, l.key, l.name).has_value()) << l.key << " " << l.name;
    }
    m.Reset();
    EXPECT_EQ(Reading(m), std::make_pair(3, 6));
  }
}

TEST(TuneupInternet, ReadingsOfValuesSetElsewhere) {
  struct Case {
    const char* name;
    Edition edition;
    std::vector<std::tuple<std::string, std::string, RegValue>> values;  // HKLM key, name, value
    std::vector<std::string> removedKeys;                                // HKLM keys deleted first
    int connection;
  };
  const Case cases[] = {
      {"NT window of 128480", Edition::WinXP, {{kTcpip, "GlobalMaxTcpWindowSize", RegValue::Dword(128480)}}, {}, 0},
      {"NT window of 64000", Edition::WinXP, {{kTcpip, "GlobalMaxTcpWindowSize", RegValue::Dword(64000)}}, {}, 4},
      {"NT without a window", Edition::Win2000, {}, {}, 3},
      {"9x without MTU or window", Edition::Win98SE, {}, {}, 3},
      {"9x window that is no multiple of the segment", Edition::Win98SE,
       {{kEntry0, "MaxMTU", RegValue::String("1492")},
        {kEntry1, "MaxMTU", RegValue::String("1492")},
        {kMstcp, "DefaultRcvWindow", RegValue::String("64000")}},
       {},
       4},
      {"9x entries that disagree", Edition::Win98, {{kEntry0, "MaxMTU", RegValue::String("1500")},
                                                   {kEntry1, "MaxMTU", RegValue::String("576")}},
       {},
       4},
      // The first entry has no MTU: no segment accounts for the window.
      {"9x first entry without MTU", Edition::Win98SE,
       {{kEntry1, "MaxMTU", RegValue::String("576")}, {kMstcp, "DefaultRcvWindow", RegValue::String("23584")}},
       {},
       4},
      {"9x no MTU, window of a Cable/DSL tune-up", Edition::Win98SE,
       {{kMstcp, "DefaultRcvWindow", RegValue::String("64240")}},
       {},
       4},
      {"9x first MTU of 40", Edition::Win95,
       {{kEntry0, "MaxMTU", RegValue::String("40")}, {kMstcp, "DefaultRcvWindow", RegValue::String("8760")}},
       {},
       4},
      {"9x without a TCP/IP entry", Edition::Win98SE, {{kMstcp, "DefaultRcvWindow", RegValue::String("5")}},
       {kEntry0, kEntry1},
       4},
      {"98 SE reads the sharing MTU", Edition::Win98SE, {{kIcs, "internetMTU", RegValue::String("1492")}}, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TuneupMachine m(c.edition);
    // Keys are deleted before values are set. Each value's key is created first, so the keys that
    // are not part of a plain installation exist.
    for (const std::string& key : c.removedKeys) {
      ASSERT_EQ(m.Registry().DeleteKey(RegRoot::LocalMachine, key), platform::kRegOk);
    }
    for (const auto& [key, name, value] : c.values) {
      ASSERT_EQ(m.Registry().CreateKey(RegRoot::LocalMachine, key), platform::kRegOk);
      ASSERT_EQ(m.Registry().SetValue(RegRoot::LocalMachine, key, name, value), platform::kRegOk);
    }
    EXPECT_EQ(Reading(m).first, c.connection);
  }
}

TEST(TuneupInternet, UnknownLeftSelectedChangesOnlyTheBrowserValues) {
  TuneupMachine m(Edition::WinXP);
  ASSERT_EQ(m.Registry().SetValue(RegRoot::LocalMachine, kTcpip, "GlobalMaxTcpWindowSize", RegValue::Dword(64000)),
            platform::kRegOk);
  // The raw HKLM file is compared byte for byte, which proves that no TCP value was rewritten, not
  // only that the values kept their text.
  const std::string lmBefore = ReadFile(m.RegFile(kLm));
  const auto out = m.Run("Internet tuneup", [](QWidget& d) {
    EXPECT_TRUE(TuneupMachine::Control<QRadioButton>(d, "TuneOpt(4)")->isChecked());
    TuneupMachine::Control<QRadioButton>(d, "TuneOpt(5)")->click();
    TuneupMachine::Control<QPushButton>(d, "TuneCmd(2)")->click();
  });
  EXPECT_TRUE(out.closed);
  EXPECT_EQ(ReadFile(m.RegFile(kLm)), lmBefore);
  // On NT the browser limit goes under HKCU, so HKLM can stay unchanged.
  EXPECT_EQ(m.Value(kCurrentUser, kIs, "MaxConnectionsPerServer"), "dword:00000008");
}

// A tuned receive window without any MaxMTU reads "Unknown"; Apply of the
// browser option alone must leave every TCP/IP value as the user had it.
TEST(TuneupInternet, On9xTunedWindowWithoutMtuKeepsTheTcpValuesWhenOnlyTheBrowserOptionIsApplied) {
  struct Case {
    const char* name;
    Edition edition;
    const char* window;
    bool removeEntries;  // no TCP/IP entry at all, else entries without MaxMTU
  };
  const Case cases[] = {{"Cable/DSL window, entries without MTU", Edition::Win98SE, "64240", false},
                        {"PPPoE window, no entry", Edition::Win98, "63888", true},
                        {"dial-up window, entries without MTU", Edition::Win95, "23584", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TuneupMachine m(c.edition);
    if (c.removeEntries) {
      for (const std::string& key : {kEntry0, kEntry1}) {
        ASSERT_EQ(m.Registry().DeleteKey(RegRoot::LocalMachine, key), platform::kRegOk);
      }
    }
    // MSTCP is created before the three values are set. The values stand for a window tuned
    // elsewhere.
    ASSERT_EQ(m.Registry().CreateKey(RegRoot::LocalMachine, kMstcp), platform::kRegOk);
    for (const auto& [name, data] : {std::pair<const char*, const char*>{"DefaultRcvWindow", c.window},
                                     {"DefaultTTL", "64"},
                                     {"SackOpts", "1"}}) {
      ASSERT_EQ(m.Registry().SetValue(RegRoot::LocalMachine, kMstcp, name, RegValue::String(data)), platform::kRegOk);
    }
    // On 9x the browser limits are in HKLM too, so this file must change while the three MSTCP
    // values keep their text.
    const std::string lmBefore = ReadFile(m.RegFile(kLm));
    const auto out = m.Run("Internet tuneup", [](QWidget& d) {
      EXPECT_TRUE(TuneupMachine::Control<QRadioButton>(d, "TuneOpt(4)")->isChecked());
      EXPECT_FALSE(TuneupMachine::Control<QRadioButton>(d, "TuneOpt(3)")->isChecked());
      TuneupMachine::Control<QRadioButton>(d, "TuneOpt(5)")->click();
      TuneupMachine::Control<QPushButton>(d, "TuneCmd(2)")->click();
    });
    EXPECT_TRUE(out.closed);
    EXPECT_EQ(m.Value(kLm, kMstcp, "DefaultRcvWindow"), std::string("\"") + c.window + "\"");
    EXPECT_EQ(m.Value(kLm, kMstcp, "DefaultTTL"), "\"64\"");
    EXPECT_EQ(m.Value(kLm, kMstcp, "SackOpts"), "\"1\"");
    // The browser values were all that changed.
    EXPECT_EQ(m.Value(kLm, kIs, "MaxConnectionsPerServer"), "dword:00000008");
    EXPECT_NE(ReadFile(m.RegFile(kLm)), lmBefore);
  }
}

TEST(TuneupInternet, BrowserReadingOn9xPrefersThePerServerValueAboveTwo) {
  struct Case {
    std::optional<std::uint32_t> per10, perServer;
    int browser;
  };
  // In these cases, 5 appears only where every stored value is above two (4 alone, or 3 and 3).
  // Storing nothing, or a 2 in either value, reads 6.
  const Case cases[] = {{std::nullopt, std::nullopt, 6}, {4, std::nullopt, 5}, {4, 2, 6}, {2, 8, 6}, {3, 3, 5}};
  for (const Case& c : cases) {
    TuneupMachine m(Edition::Win98SE);
    // An empty optional leaves the value unset rather than storing 0.
    if (c.per10) m.Registry().SetValue(RegRoot::LocalMachine, kIs, "MaxConnectionsPer1_0Server", RegValue::Dword(*c.per10));
    if (c.perServer) m.Registry().SetValue(RegRoot::LocalMachine, kIs, "MaxConnectionsPerServer", RegValue::Dword(*c.perServer));
    EXPECT_EQ(Reading(m).second, c.browser) << c.per10.value_or(0) << " " << c.perServer.value_or(0);
  }
}

}  // namespace
}  // namespace zarnix::prefs::test
