// The size, date and path texts of the file lists.
#include <gtest/gtest.h>

#include "tools/FileLines.h"
#include "tools/ToolModes.h"

namespace zarnix::tools {
namespace {

TEST(FileLines, SizeColumnOfSectorDrives) {
  struct Case {
    std::uint64_t bytes;
    const char* number;
    const char* unit;
  };
  const Case cases[] = {
      {0, "0", "KB"},
      {1, "1", "KB"},
      {1048576, "1.0", "MB"},
      {1500 * 1024, "1.4", "MB"},
      // The tenths digit is the remainder in tenths of 1024: 1034 KB is 1.0 MB, not 1.1.
      {1034 * 1024, "1.0", "MB"},
      {150ull << 20, "150", "MB"},
      {2ull << 30, "2.0", "GB"},
      // 2 GB + 5 MB: 2.0 GB, not 2.5.
      {(2ull << 30) + (5ull << 20), "2.0", "GB"},
      {(2ull << 30) + (512ull << 20), "2.5", "GB"},
      // Sizes beyond 32 bits of sectors stay right.
      {5000ull << 30, "5000", "GB"},
  };
  for (const Case& c : cases) {
    const std::string text = FormatSize(SizeUnits(c.bytes, 512), 512, [](const std::string&) { return false; });
    EXPECT_EQ(text, std::string("  ") + c.number + c.unit + " \t") << c.bytes;
  }
}

TEST(FileLines, HostFolderSizesCountIn512ByteUnits) {
  // A drive without a sector size (a host folder) gives the same texts.
  for (std::uint64_t bytes : {0ull, 1ull, 1048576ull, 1536000ull, 3ull << 30}) {
    EXPECT_EQ(FormatSize(SizeUnits(bytes, 0), 0), FormatSize(SizeUnits(bytes, 512), 512)) << bytes;
  }
  EXPECT_EQ(SizeUnits(1, 0), 1);
  EXPECT_EQ(SizeUnits(513, 0), 2);
}

TEST(FileLines, NarrowNumbersGetOneMoreTab) {
  EXPECT_EQ(FormatSize(0, 512, [](const std::string& n) { return n.size() <= 2; }), "  0KB \t\t");
  EXPECT_EQ(FormatSize(2048, 512, [](const std::string& n) { return n.size() <= 2; }), "  1.0MB \t");
}

TEST(FileLines, PathIsTheLastColumnWithoutItsAnnotation) {
  const std::pair<const char*, const char*> cases[] = {
      {"05/07/03  1KB \t\tD:\\A\\b.txt", "D:\\A\\b.txt"},
      {"05/07/03  (folder)\tC:\\TEMP\\Old", "C:\\TEMP\\Old"},
      {"  12KB \t\tE:\\Doc\\x.doc  <fixed>  <fragmented>", "E:\\Doc\\x.doc"},
      {"E:<$MFT>  <system>\t", ""},
      {"D:\\.  <root>\t01/01/03", "01/01/03"},
  };
  for (const auto& [line, path] : cases) EXPECT_EQ(ListPath(line), path) << line;
}

TEST(FileLines, RootsAndAnnotatedPathsAreNeverDeleted) {
  for (const char* p : {"D:", "D:\\", "D:\\.", "E:<$MFT>", "C:\\A  <root>", ""}) EXPECT_TRUE(IsUndeletablePath(p)) << p;
  for (const char* p : {"D:\\a", "C:\\TEMP\\x.tmp"}) EXPECT_FALSE(IsUndeletablePath(p)) << p;
}

TEST(FileLines, BelowAFolderNeedsTheSeparator) {
  EXPECT_TRUE(IsBelowFolder("C:\\TEMP\\Old\\a.tmp", "C:\\TEMP\\Old"));
  EXPECT_TRUE(IsBelowFolder("c:\\temp\\old\\sub\\b", "C:\\TEMP\\Old"));
  EXPECT_FALSE(IsBelowFolder("C:\\TEMP\\Older\\a.tmp", "C:\\TEMP\\Old"));
  EXPECT_FALSE(IsBelowFolder("C:\\TEMP\\Old", "C:\\TEMP\\Old"));
}

TEST(FileLines, ExtensionTableMatchesWholeExtensionsOnly) {
  const std::string pictures = ".ACC.JPE.JPEG.JPG.PNG.";
  EXPECT_TRUE(ExtensionMatches("photo.jpg", pictures));
  EXPECT_TRUE(ExtensionMatches("PHOTO.JPEG", pictures));
  EXPECT_FALSE(ExtensionMatches("photo.jp", pictures));  // only the start of .JPE
  EXPECT_FALSE(ExtensionMatches("photo", pictures));
  EXPECT_FALSE(ExtensionMatches(".png", pictures));  // a name that is all extension
}

}  // namespace
}  // namespace zarnix::tools
