// The Windows keys and SYSTEM.INI a new machine gets from `init` and an
// older machine gets at `boot`, and that neither ever replaces what is there.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <sstream>

#include "platform/IniDocument.h"
#include "platform/MachineTool.h"
#include "platform/boot/MachineBoot.h"
#include "platform/machine/WindowsKeys.h"
#include "tests/platform/BootTestSupport.h"
#include "tests/support/TextFiles.h"

namespace zarnix::testing {
namespace {

using zarnix::testing::ReadText;

using platform::RegRoot;
using platform::RegValue;

std::string Upper(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

// Where a key's section begins in a registry file (key names keep the case
// they were first written with, so the header is found regardless of case).
std::size_t HeaderAt(const std::string& regText, const std::string& header) {
  return Upper(regText).find(Upper("[" + header + "]\r\n"));
}

// The lines of one key's section in a registry file, as text.
std::string SectionOf(const std::string& regText, const std::string& header) {
  const std::string open = "[" + header + "]\r\n";
  std::size_t at = HeaderAt(regText, header);
  if (at == std::string::npos) return {};
  at += open.size();
  const std::size_t end = regText.find("\r\n\r\n", at);
  return regText.substr(at, end == std::string::npos ? std::string::npos : end - at + 2);
}

TEST(WindowsKeys, InitGivesEachEditionItsKeys) {
  const std::string lm = "HKEY_LOCAL_MACHINE\\";
  const std::string cu = "HKEY_CURRENT_USER\\";
  struct Expect {
    std::string file;    // registry file
    std::string header;  // key
    std::string line;    // a line its section must hold; empty: the section must be absent
  };
  struct Case {
    const char* edition;
    bool nt;
  };
  const std::vector<Expect> nt = {
      {"HKEY_LOCAL_MACHINE", lm + platform::kTcpipParametersKey, "\"Hostname\"=\"ZARNIX\""},
      {"HKEY_LOCAL_MACHINE", lm + "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management",
       "\"DisablePagingExecutive\"=dword:00000000"},
      {"HKEY_LOCAL_MACHINE", lm + platform::kNetTransKey + "\\0000", ""},
      {"HKEY_LOCAL_MACHINE", lm + platform::kFsTemplatesKey, ""},
      {"HKEY_LOCAL_MACHINE", lm + "SYSTEM\\CurrentControlSet\\Control\\SafeBoot\\Minimal\\EventLog",
       "@=\"Service\""},
      {"HKEY_LOCAL_MACHINE", lm + "SYSTEM\\CurrentControlSet\\Services\\Spooler", "\"Type\"=dword:00000010"},
      {"HKEY_LOCAL_MACHINE", lm + "SYSTEM\\CurrentControlSet\\Services\\Messenger", "\"Start\"=dword:00000004"},
  };
  const std::vector<Expect> nine = {
      {"HKEY_LOCAL_MACHINE", lm + platform::kNetTransKey + "\\0000", "\"DriverDesc\"=\"TCP/IP\""},
      {"HKEY_LOCAL_MACHINE", lm + platform::kNetTransKey + "\\0001", "\"DriverDesc\"=\"TCP/IP\""},
      {"HKEY_LOCAL_MACHINE", lm + platform::kNetTransKey + "\\0002",
       "\"DriverDesc\"=\"IPX/SPX-compatible Protocol\""},
      {"HKEY_LOCAL_MACHINE", lm + platform::kMstcpKey, "\"StaticVxD\"=\"mstcp.386\""},
      {"HKEY_LOCAL_MACHINE", lm + platform::kFsTemplatesKey, "@=\"Desktop\""},
      {"HKEY_LOCAL_MACHINE", lm + platform::kFsTemplatesKey + "\\Server", "\"NameCache\"=hex:a9,0a,00,00"},
      {"HKEY_LOCAL_MACHINE", lm + platform::kFsTemplatesKey + "\\Mobile", "\"PathCache\"=hex:10,00,00,00"},
      {"HKEY_LOCAL_MACHINE", lm + platform::kTcpipParametersKey, ""},
      {"HKEY_LOCAL_MACHINE", lm + "SYSTEM\\CurrentControlSet\\Control\\SafeBoot\\Minimal\\EventLog", ""},
  };
  const std::vector<Expect> every = {
      {"HKEY_CURRENT_USER", cu + platform::kInternetSettingsKey, "\"MigrateProxy\"=dword:00000001"},
      {"HKEY_USERS", std::string("HKEY_USERS\\.DEFAULT\\") + platform::kInternetSettingsKey,
       "\"EnableHttp1_1\"=dword:00000001"},
      {"HKEY_LOCAL_MACHINE", lm + platform::kInternetSettingsKey, "\"CodeBaseSearchPath\"=\"CODEBASE\""},
      {"HKEY_CURRENT_USER", cu + platform::kExplorerAdvancedKey, "\"HideFileExt\"=dword:00000001"},
      {"HKEY_CURRENT_USER", cu + "Identities",
       std::string("\"Last User ID\"=\"") + platform::kMainIdentityId + "\""},
  };
  for (const Case c : {Case{"XP", true}, Case{"2000", true}, Case{"98SE", false}, Case{"95", false}}) {
    SCOPED_TRACE(c.edition);
    ScratchDir dir;
    const fs::path folder = dir.path() / "m";
    std::ostringstream out, err;
    ASSERT_EQ(platform::RunMachineTool({"--machine", folder.string(), "init", "--edition", c.edition}, out, err, {}),
              0)
        << err.str();
    std::vector<Expect> expected = every;
    const auto& own = c.nt ? nt : nine;
    expected.insert(expected.end(), own.begin(), own.end());
    for (const Expect& e : expected) {
      const std::string text = ReadText(folder / "registry" / (e.file + ".reg"));
      const bool present = HeaderAt(text, e.header) != std::string::npos;
      if (e.line.empty()) {
        EXPECT_FALSE(present) << e.header;
        continue;
      }
      EXPECT_NE(SectionOf(text, e.header).find(e.line + "\r\n"), std::string::npos) << e.header << "\n" << text;
    }
    // The identity's own key has the mail program's sub-key the display
    // tune-up writes into.
    platform::RegistryFiles reg(folder / "registry");
    const std::string identity = std::string("Identities\\") + platform::kMainIdentityId + "\\" +
                                 platform::kOutlookExpressKey;
    EXPECT_EQ(reg.SubKeyNames(RegRoot::CurrentUser, identity), std::vector<std::string>{"5.0"});

    const fs::path systemIni = folder / "drives" / "C" / "WINDOWS" / "SYSTEM.INI";
    if (c.nt) {
      EXPECT_FALSE(fs::exists(systemIni));
      continue;
    }
    const std::string ini = ReadText(systemIni);
    EXPECT_NE(ini.find("\r\n[386Enh]\r\n"), std::string::npos) << ini;
    EXPECT_EQ(ini.find("\n"), ini.find("\r\n") + 1) << "CRLF line ends";
  }
}

TEST(WindowsKeys, BootAddsWhatIsMissingAndKeepsEveryValueAndByte) {
  BootMachineFixture f(platform::Edition::Win98SE);
  auto& reg = f.Registry();
  // The user chose a profile and a connection; a key was lost; SYSTEM.INI
  // was replaced by one without [386Enh] and without a last line end.
  ASSERT_EQ(reg.SetValue(RegRoot::LocalMachine, platform::kFsTemplatesKey, "", RegValue::String("Server")),
            platform::kRegOk);
  const std::string entry = std::string(platform::kNetTransKey) + "\\0000";
  ASSERT_EQ(reg.SetValue(RegRoot::LocalMachine, entry, "MaxMTU", RegValue::String("1500")), platform::kRegOk);
  ASSERT_EQ(reg.SetValue(RegRoot::LocalMachine, entry, "DriverDesc", RegValue::String("TCP/IP (renamed)")),
            platform::kRegOk);
  ASSERT_EQ(reg.DeleteValue(RegRoot::LocalMachine, platform::kMstcpKey, "StaticVxD"), platform::kRegOk);
  ASSERT_EQ(reg.DeleteValue(RegRoot::CurrentUser, platform::kIdentitiesKey, "Last User ID"), platform::kRegOk);
  const std::string oldIni = "[boot]\r\nshell=Explorer.exe\r\n; kept as typed  \r\n[drivers]\r\nwave=mmdrv.dll";
  f.WriteC("WINDOWS/SYSTEM.INI", oldIni);

  RecordingRunner runner;
  std::ostringstream out;
  EXPECT_EQ(platform::BootMachine(f.Machine(), reg, {}, runner.Runner(), out), 0) << out.str();

  EXPECT_EQ(reg.GetValue(RegRoot::LocalMachine, platform::kFsTemplatesKey, ""), RegValue::String("Server"));
  EXPECT_EQ(reg.GetValue(RegRoot::LocalMachine, entry, "MaxMTU"), RegValue::String("1500"));
  EXPECT_EQ(reg.GetValue(RegRoot::LocalMachine, entry, "DriverDesc"), RegValue::String("TCP/IP (renamed)"));
  EXPECT_EQ(reg.GetValue(RegRoot::LocalMachine, platform::kMstcpKey, "StaticVxD"), RegValue::String("mstcp.386"));
  EXPECT_EQ(reg.GetValue(RegRoot::CurrentUser, platform::kIdentitiesKey, "Last User ID"),
            RegValue::String(platform::kMainIdentityId));
  EXPECT_EQ(f.ReadC("WINDOWS/SYSTEM.INI"), oldIni + "\r\n\r\n[386Enh]\r\n");

  // A second start finds everything in place and changes nothing.
  const std::string lmBefore = ReadText(reg.FileOf(RegRoot::LocalMachine));
  std::ostringstream again;
  EXPECT_EQ(platform::BootMachine(f.Machine(), reg, {}, runner.Runner(), again), 0) << again.str();
  EXPECT_EQ(ReadText(reg.FileOf(RegRoot::LocalMachine)), lmBefore);
  EXPECT_EQ(f.ReadC("WINDOWS/SYSTEM.INI"), oldIni + "\r\n\r\n[386Enh]\r\n");
}

TEST(IniDocumentBytes, ChangesTouchOnlyTheirOwnLines) {
  struct Case {
    const char* name;
    std::string text;
    std::function<void(platform::IniDocument&)> change;
    std::string expected;
  };
  const Case cases[] = {
      {"unchanged CRLF file without a last line end", "[A]\r\nx = 1 \r\n\r\n;c\r\n[B]\r\ny=2",
       [](platform::IniDocument&) {}, "[A]\r\nx = 1 \r\n\r\n;c\r\n[B]\r\ny=2"},
      {"key added to a section keeps CRLF", "[boot]\r\nshell=Explorer.exe\r\n\r\n[386Enh]\r\nwoafont=dosapp.fon\r\n",
       [](platform::IniDocument& d) { d.Set("386enh", "ConservativeSwapfileUsage", "1"); },
       "[boot]\r\nshell=Explorer.exe\r\n\r\n[386Enh]\r\nwoafont=dosapp.fon\r\nConservativeSwapfileUsage=1\r\n"},
      {"key added after a last line without an end", "[386Enh]\r\nwoafont=dosapp.fon",
       [](platform::IniDocument& d) { d.Set("386Enh", "K", "1"); }, "[386Enh]\r\nwoafont=dosapp.fon\r\nK=1\r\n"},
      {"key removed, others kept", "[386Enh]\r\n  a=1\r\nConservativeSwapfileUsage=1\r\nb = 2\r\n",
       [](platform::IniDocument& d) { d.Remove("386ENH", "conservativeswapfileusage"); },
       "[386Enh]\r\n  a=1\r\nb = 2\r\n"},
      {"new section in an LF file", "[A]\nx=1\n", [](platform::IniDocument& d) { d.Set("B", "y", "2"); },
       "[A]\nx=1\n\n[B]\ny=2\n"},
  };
  for (const Case& c : cases) {
    platform::IniDocument doc = platform::IniDocument::Parse(c.text);
    c.change(doc);
    EXPECT_EQ(doc.Serialize(), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace zarnix::testing
