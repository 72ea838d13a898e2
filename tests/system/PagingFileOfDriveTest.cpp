// Which file of a drive is its paging file, from the NT registry lines and
// from a 9x system.ini.
#include "system/PagingFileOfDrive.h"

#include <gtest/gtest.h>

namespace zarnix::system {
namespace {

TEST(PagingFileOfDrive, NtLinesNameTheFileOfTheirDrive) {
  struct Case {
    char letter;
    std::vector<std::string> lines;
    std::string expected;
  };
  const Case cases[] = {
      {'D', {"C:\\pagefile.sys 64 128", "D:\\pagefile.sys 32 64"}, "D:\\pagefile.sys"},
      {'C', {"C:\\pagefile.sys 64 128", "D:\\pagefile.sys 32 64"}, "C:\\pagefile.sys"},
      {'E', {"C:\\pagefile.sys 64 128", "D:\\pagefile.sys 32 64"}, ""},
      {'D', {"D:\\old.sys 1 2", "D:\\new.sys 1 2"}, "D:\\new.sys"},   // the later line wins
      {'D', {"D:\\pagefile.sys 0 0", "D: 0 0"}, ""},                // a bare root names no file
      {'D', {"D:\\pagefile.sys"}, ""},                              // no sizes: not a paging-file line
      {'D', {"d:\\pagefile.sys 1 2"}, ""},                          // the registry writes the letter upper-case
      {'D', {"", " ", "DX"}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NtPagingFileOn(c.letter, c.lines), c.expected) << c.letter << " " << c.lines.front();
  }
}

TEST(PagingFileOfDrive, SystemIniNamesThe9xSwapFile) {
  struct Case {
    char letter;
    std::string ini;
    std::string expected;
  };
  const std::string windows = "C:\\WINDOWS";
  const Case cases[] = {
      {'C', "", "C:\\WINDOWS\\WIN386.SWP"},  // managed by Windows: in the Windows folder
      {'D', "", ""},
      {'D', "[386Enh]\r\nPagingDrive=D:\r\n", "D:\\WIN386.SWP"},
      {'C', "[386Enh]\r\nPagingDrive=D:\r\n", ""},
      {'D', "[386Enh]\r\nPagingFile=D:\\SWAP\\WIN386.SWP\r\nPagingDrive=D:\r\n", "D:\\SWAP\\WIN386.SWP"},
      {'D', "[386Enh]\r\nPaging=off\r\nPagingDrive=D:\r\n", ""},
      {'C', "[386Enh]\r\nPaging = Off\r\n", ""},
      {'C', "[boot]\r\nPagingDrive=D:\r\n", "C:\\WINDOWS\\WIN386.SWP"},  // another section's key
  };
  for (const Case& c : cases) EXPECT_EQ(SwapFileOn(c.letter, c.ini, windows), c.expected) << c.letter << " " << c.ini;
}

TEST(PagingFileOfDrive, NameIsTheUpperCaseLastPart) {
  EXPECT_EQ(PagingFileNameOf("D:\\pagefile.sys"), "PAGEFILE.SYS");
  EXPECT_EQ(PagingFileNameOf("D:\\Swap\\win386.swp"), "WIN386.SWP");
}

}  // namespace
}  // namespace zarnix::system
