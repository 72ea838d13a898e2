// The paging-file lists as Windows and the settings store them, and the
// Windows 9x swap file in system.ini.
#include <gtest/gtest.h>

#include "system/vm/PagingTable.h"

namespace zarnix::system::vm {
namespace {

const PagingEntry& Of(const PagingTable& t, char letter) { return t[static_cast<std::size_t>(PagingIndexOfLetter(letter))]; }

TEST(PagingListTest, ReadsEachFormWindowsWrites) {
  struct Case {
    std::vector<std::string> lines;
    char drive;
    std::int32_t kind;
    std::int64_t min, max;
    std::string root, path;
  };
  const Case cases[] = {
      {{"C:\\pagefile.sys 768 1536"}, 'C', kPagingCustom, 768, 1536, "", "C:\\pagefile.sys"},
      // A bare root with sizes 0 0: Windows sizes it.
      {{"C: 0 0"}, 'C', kPagingManaged, 0, 0, "C:", ""},
      // Only the upper-case letter names the drive.
      {{"d:\\pagefile.sys 64 128"}, 'D', kPagingNone, 0, 0, "", ""},
      // No blank at all, or no sizes: not a paging file with sizes.
      {{"E:\\pagefile.sys"}, 'E', kPagingNone, 0, 0, "", ""},
      // A later line for the drive wins.
      {{"E:\\old.sys 10 20", "E:\\pagefile.sys 64 128"}, 'E', kPagingCustom, 64, 128, "", "E:\\pagefile.sys"},
      // With a third blank the maximum is the number after it.
      {{"E:\\pagefile.sys 64 x 256"}, 'E', kPagingCustom, 64, 256, "", "E:\\pagefile.sys"},
      // Sizes beyond 2 GB stay whole.
      {{"E:\\pagefile.sys 3000000 5000000000"}, 'E', kPagingCustom, 3000000, 5000000000LL, "", "E:\\pagefile.sys"},
  };
  for (const Case& c : cases) {
    PagingTable t{};
    ReadPagingList(c.lines, t);
    const PagingEntry& e = Of(t, c.drive);
    SCOPED_TRACE(c.lines.back());
    EXPECT_EQ(e.Kind, c.kind);
    EXPECT_EQ(e.MinMB, c.min);
    EXPECT_EQ(e.MaxMB, c.max);
    EXPECT_EQ(e.Root, c.root);
    EXPECT_EQ(e.Path, c.path);
  }
}

TEST(PagingListTest, WritesWhatItReadsAndLeavesOutDrivesWithout) {
  const std::vector<std::string> lines = {"C: 0 0", "E:\\pagefile.sys 64 5000000000"};
  PagingTable t{};
  ReadPagingList(lines, t);
  EXPECT_EQ(WritePagingList(t), lines);
  t[1].Kind = kPagingNone;
  EXPECT_EQ(WritePagingList(t), std::vector<std::string>{"E:\\pagefile.sys 64 5000000000"});
}

TEST(SwapSettingsTest, ReadsAndWritesTheSwapFileKeepingTheRestOfSystemIni) {
  const std::string text =
      "[boot]\r\nshell=Explorer.exe\r\n; user comment\r\n[386Enh]\r\nEMMExclude=C000-CFFF\r\n"
      "PagingDrive=C:\r\nMinPagingFileSize=65536\r\nMaxPagingFileSize=131072\r\n";
  platform::IniDocument ini = platform::IniDocument::Parse(text);
  PagingTable t{};
  ReadSwapSettings(ini, "C:\\WINDOWS", t);
  EXPECT_EQ(Of(t, 'C').Kind, kPagingCustom);
  EXPECT_EQ(Of(t, 'C').Path, "C:\\WIN386.SWP");
  EXPECT_EQ(Of(t, 'C').MinMB, 64);
  EXPECT_EQ(Of(t, 'C').MaxMB, 128);

  // Moved to D: with new sizes: only the [386Enh] keys change.
  t[1].Kind = kPagingNone;
  PagingEntry& d = t[static_cast<std::size_t>(PagingIndexOfLetter('D'))];
  d = PagingEntry{kPagingCustom, 96, 192, "D:", "D:\\pagefile.sys"};
  WriteSwapSettings(t, ini);
  const std::string out = ini.Serialize();
  EXPECT_EQ(out.substr(0, 55), text.substr(0, 55));
  EXPECT_NE(out.find("; user comment\r\n"), std::string::npos);
  EXPECT_NE(out.find("EMMExclude=C000-CFFF\r\n"), std::string::npos);
  PagingTable back{};
  ReadSwapSettings(platform::IniDocument::Parse(out), "C:\\WINDOWS", back);
  EXPECT_EQ(Of(back, 'C').Kind, kPagingNone);
  EXPECT_EQ(Of(back, 'D').Kind, kPagingCustom);
  EXPECT_EQ(Of(back, 'D').Path, "D:\\pagefile.sys");
  EXPECT_EQ(Of(back, 'D').MinMB, 96);
  EXPECT_EQ(Of(back, 'D').MaxMB, 192);

  // No swap file at all.
  for (PagingEntry& e : t) e.Kind = kPagingNone;
  WriteSwapSettings(t, ini);
  PagingTable none{};
  ReadSwapSettings(platform::IniDocument::Parse(ini.Serialize()), "C:\\WINDOWS", none);
  for (int i = kFirstPagingDrive; i <= kLastPagingDrive; ++i) EXPECT_EQ(none[static_cast<std::size_t>(i)].Kind, kPagingNone);
}

TEST(PagingListTest, LeadingNumberRefusesOverflow) {
  EXPECT_EQ(LeadingNumber("123abc"), 123);
  EXPECT_EQ(LeadingNumber("abc"), 0);
  EXPECT_EQ(LeadingNumber("99999999999999999999999"), 0);
}

}  // namespace
}  // namespace zarnix::system::vm
