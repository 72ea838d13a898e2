// Windows paths and names, and the 8.3 names made for them.
#include <gtest/gtest.h>

#include <set>

#include "platform/files/ShortNames.h"
#include "platform/files/WinNames.h"

namespace zarnix::platform::files {
namespace {

TEST(WindowsPaths, SplitIntoComponentsWithoutLeavingTheRoot) {
  struct Case {
    const char* path;
    std::vector<std::string> parts;
    FileStatus status;
  };
  const Case cases[] = {
      {"C:\\Windows\\System", {"Windows", "System"}, 0},
      {"\\a/b\\\\c\\", {"a", "b", "c"}, 0},
      {"d:", {}, 0},
      {"\\a\\.\\b\\..\\c", {"a", "c"}, 0},
      {"\\..\\..\\etc", {"etc"}, 0},
      {"\\a\\b:stream", {}, EINVAL},
      {"1:\\x", {}, EINVAL},
  };
  for (const Case& c : cases) {
    std::vector<std::string> parts;
    EXPECT_EQ(SplitWindowsPath(c.path, parts), c.status) << c.path;
    if (c.status == 0) {
      EXPECT_EQ(parts, c.parts) << c.path;
    }
  }
}

TEST(WindowsNames, NewNamesAreCleanedOrRefusedAsWindowsDoes) {
  struct Case {
    const char* name;
    const char* cleaned;  // nullptr: refused
  };
  const Case cases[] = {
      {"report.", "report"}, {"name . . ", "name"}, {"a|b", nullptr}, {"...", nullptr},
      {"tab\there", nullptr}, {"ok name.txt", "ok name.txt"}, {"\xFF\xFE", nullptr},
  };
  for (const Case& c : cases) {
    std::string out;
    FileStatus st = CleanLongName(c.name, out);
    if (c.cleaned) {
      EXPECT_EQ(st, 0) << c.name;
      EXPECT_EQ(out, c.cleaned);
    } else {
      EXPECT_NE(st, 0) << c.name;
    }
  }
  std::string tooLong(256, 'x');
  std::string out;
  EXPECT_EQ(CleanLongName(tooLong, out), ENAMETOOLONG);
  EXPECT_TRUE(SameName("\xC3\xA4pfel.TXT", "\xC3\x84PFEL.txt"));
  EXPECT_FALSE(SameName("a.txt", "a.txt "));
}

TEST(ShortNames, TailsCountUpPastNineAndKeepEightCharacters) {
  std::set<ShortName11> used;
  auto taken = [&](const ShortName11& n) { return used.count(n) != 0; };
  std::vector<std::string> made;
  for (int i = 0; i < 11; ++i) {
    ShortNameChoice choice;
    ASSERT_EQ(ChooseShortName("Program Files " + std::to_string(i), taken, choice), 0);
    used.insert(choice.name);
    made.push_back(ShortNameText(choice.name));
  }
  EXPECT_EQ(made[0], "PROGRA~1");
  EXPECT_EQ(made[8], "PROGRA~9");
  EXPECT_EQ(made[9], "PROGR~10");
  EXPECT_EQ(made[10], "PROGR~11");
}

TEST(ShortNames, CaseOnlyDifferencesNeedNoLongEntry) {
  struct Case {
    const char* name;
    bool needsLong;
    std::uint8_t caseFlags;
  };
  const Case cases[] = {
      {"README.TXT", false, 0},
      {"readme.txt", false, kLowerCaseBase | kLowerCaseExt},
      {"README.txt", false, kLowerCaseExt},
      {"ReadMe.txt", true, 0},
      {"a b.txt", true, 0},
  };
  for (const Case& c : cases) {
    ShortNameChoice choice;
    ASSERT_EQ(ChooseShortName(c.name, [](const ShortName11&) { return false; }, choice), 0);
    EXPECT_EQ(choice.needsLongName, c.needsLong) << c.name;
    EXPECT_EQ(choice.caseFlags, c.caseFlags) << c.name;
  }
}

TEST(ShortNames, StoredBytesReadAsTheOemCodePage) {
  ShortName11 raw = {0x81, 'B', 'E', 'R', ' ', ' ', ' ', ' ', 'T', 'X', 'T'};
  EXPECT_EQ(ShortNameText(raw), "\xC3\xBC" "BER.TXT");
  ShortName11 kanji = {0x05, 'X', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  EXPECT_EQ(ShortNameText(kanji), "\xCF\x83X");  // 0x05 stands for a leading 0xE5
}

}  // namespace
}  // namespace zarnix::platform::files
