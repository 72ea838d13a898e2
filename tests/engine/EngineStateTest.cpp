#include <gtest/gtest.h>

#include "engine/EngineState.h"

using namespace zarnix::engine;

namespace {

struct ListUi : EngineUi {
  std::vector<std::pair<char, std::string>> listed;
  void ListFile(char tag, const std::string& path, std::int32_t) override { listed.emplace_back(tag, path); }
};

}  // namespace

TEST(ApplyExclusions, ExtensionFolderAndExactEntries) {
  struct Case { const char* entry; const char* path; bool excluded; };
  const Case cases[] = {
      {".mp3", "C:\\MUSIC\\SONG.MP3", true},        // extension entries compare lower-cased
      {".mp3", "C:\\MUSIC\\SONG.MP4", false},
      {"C:\\MUSIC", "C:\\MUSIC\\SONG.MP3", true},   // a folder and everything below it
      {"C:\\MUS", "C:\\MUSIC\\SONG.MP3", false},    // not a whole component
      {"C:\\MUSIC\\SONG.MP3", "C:\\MUSIC\\SONG.MP3", true},
      {"c:\\music", "C:\\MUSIC\\SONG.MP3", true},   // letter case never tells paths apart
      {"C:\\MUSIC\\", "C:\\MUSIC\\SONG.MP3", true},  // a folder typed with its backslash
      {"C:\\MUSIC\\", "C:\\MUSICAL\\SONG.MP3", false},
      {"C:\\MUSIC\\SONG.MP3\\X", "C:\\MUSIC\\SONG.MP3", false},
  };
  for (const Case& c : cases) {
    EngineState s;
    ListUi ui;
    s.Ui = &ui;
    s.ExclusionList = {c.entry};
    s.FileTable.resize(1);
    const std::int32_t f = AddFileEntry(s, FileEntry{100, 8, 0, 0});
    EXPECT_EQ(ApplyExclusions(s, f, c.path, "display"), c.excluded) << c.entry << " vs " << c.path;
    EXPECT_EQ((s.FileTable[f].Flags & Excluded) != 0, c.excluded);
    EXPECT_EQ(s.ExcludedCount, c.excluded ? 1 : 0);
    EXPECT_EQ(ui.listed.size(), c.excluded ? 1u : 0u);
  }
}

// The FAT walk matches by short names; what the user typed is the long
// path, in any case, or the short one.
TEST(ApplyExclusions, TypedLongPathsMatchTheLongFormOfAShortPath) {
  const char* shortPath = "D:\\MYDOCU~1\\REPORT~1\\SUMMAR~1.JPE";
  const char* longPath = "D:\\My Documents\\Reports 2003\\Summary 2003.jpeg";
  struct Case { const char* entry; bool excluded; };
  const Case cases[] = {
      {"D:\\My Documents\\Reports 2003", true},
      {"d:\\my documents\\reports 2003\\", true},
      {"D:\\mydocu~1", true},
      {".jpeg", true},  // only the long name has it
      {".jpe", true},
      {"D:\\My Documents\\Reports", false},
      {"D:\\MYDOCU~1\\Reports 2003", false},  // mixed forms resolve to neither
  };
  for (const Case& c : cases) {
    EngineState s;
    ListUi ui;
    s.Ui = &ui;
    s.ExclusionList = {c.entry};
    s.FileTable.resize(1);
    const std::int32_t f = AddFileEntry(s, FileEntry{100, 8, 0, 0});
    EXPECT_EQ(ApplyExclusions(s, f, shortPath, longPath), c.excluded) << c.entry;
    if (c.excluded) {
      ASSERT_EQ(ui.listed.size(), 1u);
      EXPECT_EQ(ui.listed[0].second, longPath) << "the list shows the long path";
    }
  }
}

TEST(ApplyExclusions, SizeLimitOnlyWithNoHugeDefrag) {
  EngineState s;
  s.BytesPerSector = 512;
  s.FileTable.resize(1);
  const std::int32_t big = AddFileEntry(s, FileEntry{100, 4096, 0, 0});  // 2 MB
  SetLargeFileLimit(s);
  EXPECT_FALSE(ApplyExclusions(s, big, "C:\\BIG.DAT", "C:\\big.dat"));
  s.NoHugeDefrag = true;
  s.DefragLim = 1;  // 1 MB = 2048 sectors
  SetLargeFileLimit(s);
  EXPECT_EQ(s.LargeFileLimit, 2048);
  EXPECT_TRUE(ApplyExclusions(s, big, "C:\\BIG.DAT", "C:\\big.dat"));
  s.DefragLim = 0;  // no size given: no file is too large
  SetLargeFileLimit(s);
  EXPECT_EQ(s.LargeFileLimit, kMaxInt32);
}

TEST(FolderPath, LongNamesForDisplayShortNamesForMatchingAndBoundedLinks) {
  EngineState s;
  s.DriveName = "C:";
  ResetPassState(s);
  const std::int32_t docs = AddFolderEntry(s, FolderEntry{1, 0, "My Documents", "MYDOCU~1"});
  const std::int32_t sub = AddFolderEntry(s, FolderEntry{2, docs, "Letters 2001", "LETTER~1"});
  EXPECT_EQ(FolderPath(s, sub), "C:\\My Documents\\Letters 2001");
  EXPECT_EQ(FolderShortPath(s, sub), "C:\\MYDOCU~1\\LETTER~1");
  // A damaged table whose links form a cycle still gives a path.
  s.FolderTable[docs].ParentFolder = sub;
  EXPECT_FALSE(FolderPath(s, sub).empty());
}
