#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/registry/RegFileFormat.h"
#include "platform/registry/RegistryFiles.h"
#include "tests/support/TextFiles.h"

namespace zarnix::platform {
namespace {

using zarnix::testing::ReadText;
using zarnix::testing::WriteText;

namespace fs = std::filesystem;
constexpr auto kLm = RegRoot::LocalMachine;
const std::string kSettings = "Software\\Halvorn\\Zarnix\\Settings";

class RegistryFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zarnix-regXXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = fs::path(tmpl) / "registry";
  }
  void TearDown() override { fs::remove_all(dir_.parent_path()); }
  fs::path dir_;
};

const std::vector<std::pair<std::string, RegValue>>& AllTypes() {
  static const std::vector<std::pair<std::string, RegValue>> cases = {
      {"Plain", RegValue::String("Zarnix 7.22")},
      {"Quotes and \\ \"slashes\"", RegValue::String("C:\\Program Files\\\"Zarnix\"\\")},
      {"Empty", RegValue::String("")},
      {"", RegValue::String("the default value")},
      {"Lines", RegValue::String("one\r\ntwo\ttab")},
      {"Accented", RegValue::String("K\xC3\xB6ln \xE2\x82\xAC")},
      {"Expand", RegValue::Expand("%SystemRoot%\\system32\\a-rather-long-path-that-wraps-over-several-lines.dll")},
      {"Zero", RegValue::Dword(0)},
      {"True", RegValue::Dword(0xFFFFFFFFu)},
      {"Ten", RegValue::Dword(10)},
      {"Bytes", RegValue::Binary({0x00, 0x7F, 0x80, 0xFF})},
      {"NoBytes", RegValue::Binary({})},
      {"List", RegValue::Multi({"C:\\pagefile.sys 0 0", "", "D:\\x"})},
      {"EmptyList", RegValue::Multi({})},
  };
  return cases;
}

TEST_F(RegistryFilesTest, EveryTypeSurvivesTheFileInOrder) {
  {
    RegistryFiles reg(dir_);
    ASSERT_EQ(reg.CreateKey(kLm, kSettings), kRegOk) << reg.LastError();
    for (const auto& [n, v] : AllTypes()) ASSERT_EQ(reg.SetValue(kLm, kSettings, n, v), kRegOk) << n;
  }
  RegistryFiles fresh(dir_);
  std::vector<std::string> names;
  for (const auto& [n, v] : AllTypes()) {
    names.push_back(n);
    EXPECT_EQ(fresh.GetValue(kLm, kSettings, n), v) << "value " << n;
  }
  EXPECT_EQ(fresh.ValueNames(kLm, kSettings), names);
  // A second write of the unchanged tree reproduces the file exactly.
  std::string before = ReadText(fresh.FileOf(kLm));
  ASSERT_EQ(fresh.SetValue(kLm, kSettings, "Ten", RegValue::Dword(10)), kRegOk);
  EXPECT_EQ(ReadText(fresh.FileOf(kLm)), before);
}

TEST_F(RegistryFilesTest, TextThatIsNotUtf8IsReadAsLatin1) {
  {
    RegistryFiles reg(dir_);
    ASSERT_EQ(reg.CreateKey(kLm, "K"), kRegOk);
    ASSERT_EQ(reg.SetValue(kLm, "K", "Ansi", RegValue::String("caf\xE9")), kRegOk);
  }
  EXPECT_EQ(RegistryFiles(dir_).GetValue(kLm, "K", "Ansi"), RegValue::String("caf\xC3\xA9"));
}

TEST_F(RegistryFilesTest, FileIsRegEditorText) {
  RegistryFiles reg(dir_);
  ASSERT_EQ(reg.CreateKey(kLm, kSettings), kRegOk);
  ASSERT_EQ(reg.SetValue(kLm, kSettings, "Tips", RegValue::Dword(0xFFFFFFFFu)), kRegOk);
  ASSERT_EQ(reg.SetValue(kLm, kSettings, "SSD", RegValue::String("C:\\")), kRegOk);
  ASSERT_EQ(reg.SetValue(kLm, kSettings, "", RegValue::String("x")), kRegOk);
  ASSERT_EQ(reg.SetValue(kLm, kSettings, "E", RegValue::Expand("%A%")), kRegOk);
  ASSERT_EQ(reg.SetValue(kLm, kSettings, "M", RegValue::Multi({"a", "b"})), kRegOk);
  ASSERT_EQ(reg.SetValue(kLm, kSettings, "B", RegValue::Binary({1, 0xAB})), kRegOk);
  const std::string text = ReadText(dir_ / "HKEY_LOCAL_MACHINE.reg");
  EXPECT_EQ(text,
            "Windows Registry Editor Version 5.00\r\n"
            "\r\n"
            "[HKEY_LOCAL_MACHINE\\Software]\r\n"
            "\r\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Halvorn]\r\n"
            "\r\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Halvorn\\Zarnix]\r\n"
            "\r\n"
            "[HKEY_LOCAL_MACHINE\\Software\\Halvorn\\Zarnix\\Settings]\r\n"
            "\"Tips\"=dword:ffffffff\r\n"
            "\"SSD\"=\"C:\\\\\"\r\n"
            "@=\"x\"\r\n"
            "\"E\"=hex(2):25,00,41,00,25,00,00,00\r\n"
            "\"M\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n"
            "\"B\"=hex:01,ab\r\n"
            "\r\n");
}

TEST_F(RegistryFilesTest, ReadsHandWrittenAndUtf16Files) {
  fs::create_directories(dir_);
  const std::string body =
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "; a comment\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion]\r\n"
      "\"ProductName\"=\"Microsoft Windows XP\"\r\n"
      "\"Path\"=hex(2):25,00,53,00,\\\r\n"
      "  79,00,25,00,00,00\r\n"
      "\"Gone\"=\"x\"\r\n"
      "\"Gone\"=-\r\n"
      "\"Dw\"=hex(4):0a,00,00,00\r\n"
      "\"Q\"=hex(b):01,00,00,00,00,00,00,00\r\n";
  std::string utf16 = "\xFF\xFE";
  for (auto b : Utf8ToUtf16Le(body)) utf16.push_back(static_cast<char>(b));
  for (const std::string& file : {body, utf16}) {
    WriteText(dir_ / "HKEY_LOCAL_MACHINE.reg", file);
    RegistryFiles reg(dir_);
    const std::string key = "software\\microsoft\\windows nt\\currentversion";
    EXPECT_EQ(reg.GetValue(kLm, key, "productname"), RegValue::String("Microsoft Windows XP"));
    EXPECT_EQ(reg.GetValue(kLm, key, "Path"), RegValue::Expand("%Sy%"));
    EXPECT_FALSE(reg.GetValue(kLm, key, "Gone").has_value());
    EXPECT_EQ(reg.GetValue(kLm, key, "Dw"), RegValue::Dword(10));
    // A type the program does not know is kept whole when the file is rewritten.
    ASSERT_EQ(reg.SetValue(kLm, key, "New", RegValue::Dword(1)), kRegOk) << reg.LastError();
    EXPECT_NE(ReadText(reg.FileOf(kLm)).find("\"Q\"=hex(b):01,00,00,00,00,00,00,00\r\n"),
              std::string::npos);
    EXPECT_EQ(reg.SubKeyNames(kLm, "SOFTWARE\\Microsoft"), std::vector<std::string>{"Windows NT"});
  }
}

TEST_F(RegistryFilesTest, DamagedFileIsServedButNeverOverwritten) {
  fs::create_directories(dir_);
  const std::string damaged =
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\K]\r\n"
      "\"Good\"=dword:00000001\r\n"
      "\"Bad\"=dword:xyz\r\n";
  WriteText(dir_ / "HKEY_LOCAL_MACHINE.reg", damaged);
  RegistryFiles reg(dir_);
  EXPECT_EQ(reg.GetValue(kLm, "K", "Good"), RegValue::Dword(1));
  EXPECT_EQ(reg.SetValue(kLm, "K", "Other", RegValue::Dword(2)), kRegWriteFault);
  EXPECT_NE(reg.LastError().find("line 5"), std::string::npos) << reg.LastError();
  EXPECT_EQ(ReadText(dir_ / "HKEY_LOCAL_MACHINE.reg"), damaged);
  // Other roots are unaffected.
  EXPECT_EQ(reg.CreateKey(RegRoot::CurrentUser, "K"), kRegOk);
}

TEST_F(RegistryFilesTest, EditListIsOneChangeOrNone) {
  RegistryFiles reg(dir_);
  const std::string excluded = kSettings + "\\Excluded";
  ASSERT_EQ(reg.Apply(kLm, {RegEdit::Set(kSettings, "Tight", RegValue::String("")),
                            RegEdit::Set(excluded, "0", RegValue::String("C:\\Old")),
                            RegEdit::Set(excluded, "1", RegValue::String(".wav"))}),
            kRegOk);
  // Replacing the list: the old entries and the new ones never mix.
  ASSERT_EQ(reg.Apply(kLm, {RegEdit::Set(kSettings, "Tight", RegValue::String("E")),
                            RegEdit::ClearValues(excluded),
                            RegEdit::Set(excluded, "0", RegValue::String(".mp3")),
                            RegEdit::Delete(kSettings, "NotThere")}),
            kRegOk);
  EXPECT_EQ(reg.ValueNames(kLm, excluded), std::vector<std::string>{"0"});
  EXPECT_EQ(reg.GetValue(kLm, excluded, "0"), RegValue::String(".mp3"));
  EXPECT_EQ(reg.GetValue(kLm, kSettings, "Tight"), RegValue::String("E"));

  // One bad edit anywhere in the list: nothing of it is applied.
  const std::string before = ReadText(dir_ / "HKEY_LOCAL_MACHINE.reg");
  EXPECT_EQ(reg.Apply(kLm, {RegEdit::ClearValues(excluded), RegEdit::Set(kSettings, "Bad\nName", RegValue::Dword(1))}),
            kRegInvalidParameter);
  EXPECT_EQ(ReadText(dir_ / "HKEY_LOCAL_MACHINE.reg"), before);
  EXPECT_EQ(reg.ValueNames(kLm, excluded), std::vector<std::string>{"0"});
}

TEST_F(RegistryFilesTest, LeftoverTempFileFromACrashChangesNothing) {
  {
    RegistryFiles reg(dir_);
    ASSERT_EQ(reg.CreateKey(kLm, "K"), kRegOk);
    ASSERT_EQ(reg.SetValue(kLm, "K", "V", RegValue::String("old")), kRegOk);
  }
  // A writer that died after writing its temporary file but before the
  // rename leaves a half-written temporary behind.
  const fs::path file = dir_ / "HKEY_LOCAL_MACHINE.reg";
  WriteText(fs::path(file.string() + RegistryFiles::TempSuffix()),
            "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\K]\r\n\"V\"=\"ne");
  RegistryFiles reg(dir_);
  EXPECT_EQ(reg.GetValue(kLm, "K", "V"), RegValue::String("old"));
  ASSERT_EQ(reg.SetValue(kLm, "K", "V", RegValue::String("new")), kRegOk) << reg.LastError();
  EXPECT_FALSE(fs::exists(file.string() + RegistryFiles::TempSuffix()));
  EXPECT_EQ(RegistryFiles(dir_).GetValue(kLm, "K", "V"), RegValue::String("new"));
}

TEST_F(RegistryFilesTest, SecondInstanceAndOtherProcessSeeChanges) {
  RegistryFiles first(dir_);
  RegistryFiles second(dir_);
  ASSERT_EQ(first.CreateKey(kLm, kSettings), kRegOk);
  EXPECT_TRUE(second.KeyExists(kLm, kSettings));
  ASSERT_EQ(second.SetValue(kLm, kSettings, "MV", RegValue::Dword(5)), kRegOk);
  EXPECT_EQ(first.GetValue(kLm, kSettings, "MV"), RegValue::Dword(5));
  // first must not write back its stale view and lose second's value.
  ASSERT_EQ(first.SetValue(kLm, kSettings, "ST", RegValue::Dword(6)), kRegOk);
  EXPECT_EQ(second.ValueNames(kLm, kSettings), (std::vector<std::string>{"MV", "ST"}));

  // Children of another process add values concurrently: none may be lost.
  constexpr int kChildren = 4, kEach = 15;
  for (int c = 0; c < kChildren; ++c) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      RegistryFiles mine(dir_);
      int bad = 0;
      for (int i = 0; i < kEach; ++i) {
        std::string name = "c" + std::to_string(c) + "_" + std::to_string(i);
        if (mine.SetValue(kLm, kSettings, name, RegValue::Dword(static_cast<std::uint32_t>(i))) !=
            kRegOk)
          ++bad;
      }
      ::_exit(bad);
    }
  }
  for (int c = 0; c < kChildren; ++c) {
    int status = 0;
    ::wait(&status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(first.ValueNames(kLm, kSettings).size(), 2u + kChildren * kEach);
}

TEST_F(RegistryFilesTest, KeyRulesMatchTheRegistry) {
  RegistryFiles reg(dir_);
  EXPECT_EQ(reg.SetValue(kLm, "Missing", "x", RegValue::Dword(1)), kRegNotFound);
  EXPECT_FALSE(fs::exists(dir_ / "HKEY_LOCAL_MACHINE.reg"));
  ASSERT_EQ(reg.CreateKey(kLm, "A\\B"), kRegOk);
  EXPECT_EQ(reg.DeleteKey(kLm, "a"), kRegAccessDenied);
  EXPECT_EQ(reg.DeleteKey(kLm, "a\\b"), kRegOk);
  EXPECT_EQ(reg.SetValue(kLm, "A", "bad\nname", RegValue::Dword(1)), kRegInvalidParameter);
  EXPECT_EQ(RegistryFiles(dir_).SubKeyNames(kLm, ""), std::vector<std::string>{"A"});
  // Brackets and quotes in names survive the section and value syntax.
  ASSERT_EQ(reg.CreateKey(kLm, "Odd]Key[\\Sub \"q\""), kRegOk);
  ASSERT_EQ(reg.SetValue(kLm, "Odd]Key[", "a=b", RegValue::String("]")), kRegOk);
  RegistryFiles reread(dir_);
  EXPECT_EQ(reread.SubKeyNames(kLm, "odd]key["), std::vector<std::string>{"Sub \"q\""});
  EXPECT_EQ(reread.GetValue(kLm, "Odd]Key[", "A=B"), RegValue::String("]"));
  ASSERT_EQ(reg.CreateMissingFiles(), kRegOk);
  for (const char* f : {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_USERS", "HKEY_CURRENT_CONFIG"}) {
    EXPECT_EQ(ReadText(dir_ / (std::string(f) + ".reg")), "Windows Registry Editor Version 5.00\r\n\r\n");
  }
}

}  // namespace
}  // namespace zarnix::platform

namespace zarnix::platform {
namespace {

// Damaged files never crash the reader; whatever it reads, it writes back
// in a form that reads back the same.
TEST(RegistryFileFormat, MutatedFilesParseAndRoundTrip) {
  RegistryTree tree;
  tree.CreateKey(RegRoot::LocalMachine, "Software\\A\\B");
  tree.SetValue(RegRoot::LocalMachine, "Software\\A\\B", "s", RegValue::String("x\\\"y"));
  tree.SetValue(RegRoot::LocalMachine, "Software\\A\\B", "m", RegValue::Multi({"1", "2"}));
  tree.SetValue(RegRoot::LocalMachine, "Software\\A", "", RegValue::Binary(std::vector<std::uint8_t>(60, 7)));
  tree.SetValue(RegRoot::LocalMachine, "Software\\A", "d", RegValue::Dword(5));
  const std::string good = FormatRegFile(tree.Root(RegRoot::LocalMachine), RegRoot::LocalMachine);
  const char alphabet[] = "[]\"\\=@:,-hexdword()0123456789abcdef\r\n ;";
  std::uint32_t seed = 99;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (int round = 0; round < 500; ++round) {
    std::string text = good;
    for (int i = 0; i < 3; ++i) {
      std::size_t at = next() % text.size();
      switch (next() % 3) {
        case 0: text[at] = alphabet[next() % (sizeof alphabet - 1)]; break;
        case 1: text.erase(at, 1 + next() % 8); break;
        default: text.insert(at, 1, alphabet[next() % (sizeof alphabet - 1)]); break;
      }
    }
    RegistryTree parsed;
    std::vector<std::string> problems;
    ParseRegFile(text, RegRoot::LocalMachine, parsed, problems);
    const std::string again = FormatRegFile(parsed.Root(RegRoot::LocalMachine), RegRoot::LocalMachine);
    RegistryTree reparsed;
    std::vector<std::string> none;
    ParseRegFile(again, RegRoot::LocalMachine, reparsed, none);
    EXPECT_TRUE(none.empty()) << "round " << round << ": " << none.front();
    EXPECT_EQ(FormatRegFile(reparsed.Root(RegRoot::LocalMachine), RegRoot::LocalMachine), again)
        << "round " << round;
  }
}

}  // namespace
}  // namespace zarnix::platform

namespace zarnix::platform {
namespace {

TEST_F(RegistryFilesTest, KeyNestedBeyondTheRegistrysLimitIsRefusedAndTheRestStillReads) {
  fs::create_directories(dir_);
  std::string deep = "[HKEY_LOCAL_MACHINE";
  for (int i = 0; i < 100000; ++i) deep += "\\k";
  deep += "]\r\n\"Deep\"=dword:00000001\r\n\r\n";
  std::string limit = "[HKEY_LOCAL_MACHINE";
  for (std::size_t i = 0; i < kMaxKeyDepth; ++i) limit += "\\d";
  limit += "]\r\n\"AtTheLimit\"=dword:00000003\r\n\r\n";
  const std::string text = "Windows Registry Editor Version 5.00\r\n\r\n" + deep + limit +
                           "[HKEY_LOCAL_MACHINE\\Software\\Other]\r\n\"Kept\"=dword:00000002\r\n";
  WriteText(dir_ / "HKEY_LOCAL_MACHINE.reg", text);
  {
    RegistryFiles reg(dir_);
    EXPECT_EQ(reg.GetValue(kLm, "Software\\Other", "Kept"), RegValue::Dword(2));
    std::string path = "d";
    for (std::size_t i = 1; i < kMaxKeyDepth; ++i) path += "\\d";
    EXPECT_EQ(reg.GetValue(kLm, path, "AtTheLimit"), RegValue::Dword(3));
    EXPECT_FALSE(reg.KeyExists(kLm, "k\\k\\k"));
    // Served read-only, as any file with a line it cannot take.
    EXPECT_EQ(reg.SetValue(kLm, "Software\\Other", "New", RegValue::Dword(1)), kRegWriteFault);
    EXPECT_NE(reg.LastError().find("deeper than 512"), std::string::npos) << reg.LastError();
    // Keys made through the interface are held to the same limit.
    EXPECT_EQ(reg.CreateKey(RegRoot::CurrentUser, path + "\\one-too-many"), kRegInvalidParameter);
  }  // the tree goes without recursing down it
  EXPECT_EQ(ReadText(dir_ / "HKEY_LOCAL_MACHINE.reg"), text);
}

}  // namespace
}  // namespace zarnix::platform

namespace zarnix::platform {
namespace {

// Found by the .reg fuzz target: a hand-written quoted value with a byte
// that is not UTF-8, or with a NUL, was held as written and changed once
// the program had written the file back.
TEST_F(RegistryFilesTest, HandWrittenTextReadsTheSameBeforeAndAfterARewrite) {
  fs::create_directories(dir_);
  const std::string text = std::string("REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\K]\r\n\"Ansi\"=\"caf\xE9 \x85\"\r\n") +
                           "\"Nul\"=\"ab" + std::string(1, '\0') + "cd\"\r\n";
  WriteText(dir_ / "HKEY_LOCAL_MACHINE.reg", text);
  RegistryFiles reg(dir_);
  EXPECT_EQ(reg.GetValue(kLm, "K", "Ansi"), RegValue::String("caf\xC3\xA9 \xC2\x85"));
  EXPECT_EQ(reg.GetValue(kLm, "K", "Nul"), RegValue::String("ab"));
  ASSERT_EQ(reg.SetValue(kLm, "K", "Other", RegValue::Dword(1)), kRegOk);  // the file is rewritten
  RegistryFiles again(dir_);
  EXPECT_EQ(again.GetValue(kLm, "K", "Ansi"), reg.GetValue(kLm, "K", "Ansi"));
  EXPECT_EQ(again.GetValue(kLm, "K", "Nul"), reg.GetValue(kLm, "K", "Nul"));
}

}  // namespace
}  // namespace zarnix::platform
