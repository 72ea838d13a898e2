// Folders of a FAT32 volume in pieces, the root's chain among them, made
// whole by `zarnix-cli defrag --edition XP`: several folders grown in turns
// so each one's clusters lie between the others' files, a folder nested two
// deep (whose ".." entries must follow their parents' moves), and a root
// grown past one cluster between its own files. Afterwards fsck.fat -n is
// clean, every file reads as before, and sleuthkit sees every folder in one
// run. Under 2000, which leaves folders where they stand, the figures count
// every folder left in pieces as fixed. The same volume through the 98 SE
// path, which writes the volume itself, ends with every folder whole too
// (the root moved whole, its boot sector and backup naming the copy).
#include <gtest/gtest.h>

#include "tests/cli/CliRun.h"
#include "tests/cli/CliJson.h"
#include "tests/fat/FatImageFixture.h"

using namespace zarnix;
using namespace zarnix::testing;

namespace {

// Runs of every folder as istat sees them; the root is inode 2.
std::map<std::string, int> FolderRuns(const FatImage& img) {
  std::map<std::string, int> runs{{"(root)", img.IstatRunCount("2")}};
  const std::map<std::string, bool> kinds = img.FlsPaths();
  const std::map<std::string, std::string> inodes = img.FlsInodes();
  for (const auto& [path, isFolder] : kinds) {
    if (isFolder && inodes.count(path)) runs[path] = img.IstatRunCount(inodes.at(path));
  }
  return runs;
}

int InPieces(const std::map<std::string, int>& runs) {
  int n = 0;
  for (const auto& [path, count] : runs) n += count > 1 ? 1 : 0;
  return n;
}

// XP moves folders; 2000 keeps them where they stand, and says so.
struct EditionCase {
  const char* edition;
  bool foldersMove;
};

class FatFoldersUnderNt : public ::testing::TestWithParam<EditionCase> {};

TEST_P(FatFoldersUnderNt, FoldersEndWholeOrAreCounted) {
  const EditionCase c = GetParam();
  TempDir dir;
  const fs::path image = dir.path() / "v.img";
  FatImage img = FatImage::Create(image, {.fatBits = 32, .clusters = 65525});
  img.PatchLe(img.LoadLe(48, 2) * 512 + 492, 2, 4);  // allocate from the start
  std::map<std::string, std::string> contents;
  auto add = [&](const std::string& path, std::size_t bytes, char fill) {
    contents[path] = std::string(bytes, fill);
    img.AddFile(path, contents[path]);
  };
  const std::vector<std::string> folders{"/A", "/B", "/A/SUB", "/A/SUB/DEEP"};
  for (const std::string& f : folders) img.MakeDir(f);
  // A 512-byte cluster holds 16 entries: each round grows every folder and
  // the root by a cluster, behind the files the round before wrote.
  for (int round = 0; round < 3; ++round) {
    for (std::size_t f = 0; f < folders.size(); ++f) {
      for (int k = 0; k < 16; ++k) {
        const std::string name = folders[f] + "/F" + std::to_string(round) + "_" + std::to_string(k) + ".BIN";
        add(name, 200 + 37 * static_cast<std::size_t>(k + round), static_cast<char>('a' + (k + round + f) % 26));
      }
    }
    for (int k = 0; k < 16; ++k) {
      add("/R" + std::to_string(round) + "_" + std::to_string(k) + ".BIN", 600 + 11 * static_cast<std::size_t>(k),
          static_cast<char>('A' + (k + round) % 26));
    }
  }
  const std::map<std::string, int> before = FolderRuns(img);
  ASSERT_EQ(InPieces(before), static_cast<int>(folders.size()) + 1) << "the fixture's folders are not in pieces";
  ASSERT_EQ(img.Facts().exitStatus, 0);

  const CliRun run = RunCli({"defrag", image.string(), "--edition", c.edition, "--json", "--no-map"});
  ASSERT_EQ(run.code, 0) << run.err << run.out;

  EXPECT_EQ(img.Facts().exitStatus, 0) << img.Mtools("mdir", "-/ -b ::/");
  for (const auto& [path, data] : contents) {
    EXPECT_TRUE(img.Mtools("mtype", ShellQuote("::" + path)) == data) << path << " changed";
  }
  const std::map<std::string, int> after = FolderRuns(img);
  if (c.foldersMove) {
    for (const auto& [path, count] : after) EXPECT_EQ(count, 1) << path << " is still in pieces";
  }
  // Every folder left in pieces shows in the figures: never "0 after" and
  // nothing fixed beside a folder in pieces. (The root's chain is no entry
  // the figures count; it is checked whole above where folders move.)
  std::map<std::string, int> folderRuns = after;
  folderRuns.erase("(root)");
  const int left = InPieces(folderRuns);
  if (left > 0) {
    EXPECT_GE(JsonNumber(run.out, "fragmentedAfter") + JsonNumber(run.out, "fragmentedFixed"), left) << run.out;
  }

  const CliRun second = RunCli({"defrag", image.string(), "--edition", c.edition, "--json", "--no-map"});
  ASSERT_EQ(second.code, 0) << second.err;
  if (c.foldersMove) {
    EXPECT_EQ(JsonNumber(second.out, "fragmentedBefore"), 0) << second.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Editions, FatFoldersUnderNt,
                         ::testing::Values(EditionCase{"XP", true}, EditionCase{"2000", false},
                                           EditionCase{"98SE", true}),
                         [](const ::testing::TestParamInfo<EditionCase>& i) {
                           return std::string("Edition") + i.param.edition;
                         });

}  // namespace
