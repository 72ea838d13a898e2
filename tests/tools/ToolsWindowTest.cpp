// The tools window driven offscreen by control names over a machine built
// at test time (host-folder C:, FAT32 D:, NTFS E:); every list is compared
// with what independent tools (find, fls, mcopy, ntfscat, fsck.fat,
// ntfsfix, pdftotext) say about the same drives.
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "infra/Infra.h"
#include "platform/registry/MemoryRegistry.h"
#include "platform/files/RecycleBin.h"
#include "platform/machine/UrlCacheStore.h"
#include "tests/tools/ToolsQt.h"
#include "tests/tools/ToolsTestMachine.h"
#include "tools/FileLines.h"
#include "tools/RecycleDelete.h"
#include "tools/ToolModes.h"
#include "tools/Zudezi.h"

namespace zarnix::tools::test {
namespace {

constexpr std::int64_t kDay = 24 * 3600;

// Collects the paths of list 1 through ListPath into a set, so the checks ignore list order and
// the text that follows a path.
std::set<std::string> Paths(const Zudezi& w) {
  std::set<std::string> out;
  for (const std::string& line : w.Lines(1)) out.insert(ListPath(line));
  return out;
}

// Files of an image above a size, as sleuthkit lists them ("D:\DOCS\x.bin");
// the file system's own entries ($MFT, $FAT1, ...) and streams left out.
std::set<std::string> FlsLargerThan(const std::filesystem::path& image, char letter, std::uint64_t bytes) {
  std::set<std::string> out;
  // -r recurses, -p prints full paths, -l adds the long columns with the size, and -u lists only
  // entries that are not deleted.
  std::istringstream in(Output("fls -r -p -l -u " + image.string()));
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> cols;
    std::stringstream ls(line);
    for (std::string c; std::getline(ls, c, '\t');) cols.push_back(c);
    // The rfind-at-0 test is a prefix check that keeps only regular files ("r/r ..."); directories
    // and short lines are skipped. In the long format the size is the seventh column, cols[6].
    if (cols.size() < 8 || cols[0].rfind("r/r", 0) != 0) continue;
    std::string name = cols[1];
    if (name.find('$') != std::string::npos || name.find(':') != std::string::npos) continue;
    // Strictly larger: with bytes = 1048576 a file of exactly 1048576 is dropped and one of
    // 1048577 is kept.
    if (std::stoull(cols[6]) <= bytes) continue;
    // Turns sleuthkit's "DOCS/plus1.bin" into "D:\DOCS\plus1.bin", the form the window lists.
    std::replace(name.begin(), name.end(), '/', '\\');
    out.insert(std::string(1, letter) + ":\\" + name);
  }
  return out;
}

// Host files above a size under C:, as find lists them.
std::set<std::string> FindLargerThan(const std::filesystem::path& cDrive, std::uint64_t bytes) {
  std::set<std::string> out;
  // The "c" suffix makes find count bytes, and "+" means strictly more. Without "c", find rounds
  // sizes up to 512-byte blocks and would admit files at the threshold.
  std::istringstream in(Output("cd " + cDrive.string() + " && find . -type f -size +" + std::to_string(bytes) + "c"));
  for (std::string line; std::getline(in, line);) {
    // Drops the leading "./" that find prints for paths under ".".
    std::string p = line.substr(2);
    std::replace(p.begin(), p.end(), '/', '\\');
    out.insert("C:\\" + p);
  }
  return out;
}

// Fixture for the window tests: owns the scripted boxes, the memory registry and an optional
// printer, and gives helpers to open a mode, run the large-files search and select lines by path.
class ToolsWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test compares against the outside tools, so without them there is nothing to check
    // against, and the test is skipped rather than failed.
    if (!HaveOracles()) GTEST_SKIP() << "mtools, dosfstools, ntfs-3g or sleuthkit missing";
    EnsureQt();
    // Clears remembered window geometry so the geometry test does not see sizes left by an earlier
    // test.
    ResetGeometryMemory();
    // Read once, so every Drives(now_) and DeleteToRecycle call in a test works from the same
    // moment, and age checks agree with the window.
    now_ = std::time(nullptr);
    infra_.services.messageBox = &boxes_;
    infra_.services.registry = &registry_;
  }

  // The tests read the lists as soon as this returns, which relies on Activate having filled them.
  // printer_ stays null unless a print test set one first.
  std::unique_ptr<Zudezi> Open(ToolMachine& machine, const std::string& mode) {
    ZudeziServices sv{machine, infra_};
    sv.printer = printer_.get();
    auto w = std::make_unique<Zudezi>(sv, mode);
    w->Activate();
    return w;
  }

  // The threshold goes in as text so tests can also feed it input that is not a number. Clicking
  // Command1(0) runs the search.
  std::unique_ptr<Zudezi> LargeFiles(ToolMachine& machine, const std::string& megs) {
    auto w = Open(machine, kModeLargeFiles);
    w->findChild<QLineEdit*>("Text1(1)")->setText(QString::fromStdString(megs));
    w->findChild<QPushButton*>("Command1(0)")->click();
    return w;
  }

  // Clears any earlier selection so one command's choice never carries into the next. Lines match
  // by ListPath, so a marked line is chosen by its bare path, and requested paths that are absent
  // are ignored.
  void Select(Zudezi& w, const std::set<std::string>& paths) {
    QListWidget* l = w.findChild<QListWidget*>("List1(1)");
    l->clearSelection();
    for (int i = 0; i < l->count(); ++i) {
      if (paths.count(ListPath(l->item(i)->text().toStdString()))) l->item(i)->setSelected(true);
    }
  }

  std::int64_t now_ = 0;
  Infra infra_;
  // Holds the queued answers for the next dialogs and a record of every dialog shown, with its
  // text and caption.
  ScriptedBoxes boxes_;
  platform::MemoryRegistry registry_;
  // Null by default; only the print tests set it, and they do so before opening the window.
  std::unique_ptr<ListPrinter> printer_;
};

TEST_F(ToolsWindow, LargeFilesEqualFindAndFlsAboveTheThreshold) {
  ToolsTestMachine m;
  ASSERT_TRUE(m.Make("large"));
  // One megabyte of the "1" threshold, in bytes. Each drive gets a file exactly at it and one a
  // byte over it.
  constexpr std::uint64_t kMiB = 1048576;
  WriteHostFile(m.cDrive / "Data" / "exact.bin", kMiB, 'a');
  WriteHostFile(m.cDrive / "Data" / "plus1.bin", kMiB + 1, 'b');
  WriteHostFile(m.cDrive / "big.iso", 3 * kMiB, 'c');
  ASSERT_TRUE(m.PutImageFile('D', "exact.bin", kMiB, 'd'));
  ASSERT_TRUE(m.PutImageFile('D', "DOCS/plus1.bin", kMiB + 1, 'e'));
  ASSERT_TRUE(m.PutImageFile('D', "DOCS/small.txt", 100, 'f'));
  ASSERT_TRUE(m.PutImageFile('E', "exact.bin", kMiB, 'g'));
  ASSERT_TRUE(m.PutImageFile('E', "plus1.bin", kMiB + 1, 'h'));

  // Threshold "1" means 1 MiB, matching the kMiB passed to both oracles below.
  auto w = LargeFiles(m.Drives(now_), "1");
  // Expected is the union of find over the C: host folder and fls over each image, in the window's
  // own path form.
  std::set<std::string> expected = FindLargerThan(m.cDrive, kMiB);
  for (const auto& [letter, image] : {std::pair{'D', m.fatImage}, std::pair{'E', m.ntfsImage}}) {
    const std::set<std::string> fls = FlsLargerThan(image, letter, kMiB);
    expected.insert(fls.begin(), fls.end());
  }
  EXPECT_EQ(Paths(*w), expected);
  // The threshold itself is not "larger".
  EXPECT_TRUE(expected.count("D:\\DOCS\\plus1.bin") && expected.count("E:\\plus1.bin") &&
              expected.count("C:\\Data\\plus1.bin"));
  // These checks are on the oracle sets, not on the window. Because the window's list must equal
  // those sets, the window is shown to treat the threshold as strictly larger too.
  EXPECT_FALSE(expected.count("D:\\exact.bin") || expected.count("E:\\exact.bin") || expected.count("C:\\Data\\exact.bin"));
  // Caption count equals the number of listed files, whatever else the prepared machine holds
  // above 1 MiB.
  EXPECT_EQ(w->Caption(), "Files larger than 1MB (" + std::to_string(expected.size()) + ")");
}

TEST_F(ToolsWindow, ThresholdIsAWholeNumberFromZero) {
  ToolsTestMachine m;
  ASSERT_TRUE(m.Make("threshold"));
  // A negative number, a fraction, a word and an empty box must each show Frame1(3) and leave the
  // list empty.
  for (const char* bad : {"-5", "1.5", "ten", ""}) {
    auto w = LargeFiles(m.Drives(now_), bad);
    EXPECT_TRUE(w->findChild<QFrame*>("Frame1(3)")->isVisibleTo(w.get())) << bad;
    EXPECT_EQ(w->Lines(1).size(), 0u) << bad;
  }
  // Zero is accepted, so the threshold's lower bound is inclusive.
  auto w = LargeFiles(m.Drives(now_), "0");
  EXPECT_FALSE(w->Lines(1).empty());  // every non-empty file is larger than 0 MB
}

// Hashes of every file of the three drives by the independent tools.
std::map<std::string, std::string> Hashes(ToolsTestMachine& m) {
  // Keys differ by drive: "C:Data/gone.bin", "D:/DOCS/gone.bin", "E:/gone.bin". Recycle folders
  // are left out, so deleted files drop out of the map. E: is listed without -r, so only files in
  // its root are hashed.
  std::map<std::string, std::string> out;
  std::istringstream host(Output("cd " + m.cDrive.string() + " && find . -type f ! -path './RECYCLER/*' -exec md5sum {} +"));
  // An md5sum line is 32 hex digits, two blanks, then "./path". Skipping 36 characters leaves
  // "Data/gone.bin".
  for (std::string line; std::getline(host, line);) out["C:" + line.substr(36)] = line.substr(0, 32);
  std::istringstream fat(Output("mdir -/ -b -i " + m.fatImage.string() + " ::/"));
  for (std::string line; std::getline(fat, line);) {
    // A trailing '/' marks a directory in mdir's -/ -b listing. Lines naming the recycle folder
    // are skipped.
    if (line.empty() || line.back() == '/' || line.find("RECYCLED") != std::string::npos) continue;
    // substr(2) drops the "::" prefix. The file's bytes are piped through md5sum, and the first 32
    // characters are the digest.
    out["D:" + line.substr(2)] =
        Output("mtype -i " + m.fatImage.string() + " '" + line + "' | md5sum").substr(0, 32);
  }
  std::istringstream nt(Output("fls -p -u " + m.ntfsImage.string()));
  for (std::string line; std::getline(nt, line);) {
    if (line.rfind("r/r", 0) != 0) continue;
    const std::string name = line.substr(line.find('\t') + 1);
    // Same filter as FlsLargerThan: file-system entries with '$' and named streams with ':' are
    // left out.
    if (name.find('$') != std::string::npos || name.find(':') != std::string::npos) continue;
    out["E:/" + name] = Output("ntfscat " + m.ntfsImage.string() + " '" + name + "' | md5sum").substr(0, 32);
  }
  return out;
}

TEST_F(ToolsWindow, DeleteSendsExactlyTheChosenFilesToEachRecycleFolder) {
  ToolsTestMachine m;
  ASSERT_TRUE(m.Make("delete"));
  constexpr std::uint64_t kMiB = 1048576;
  WriteHostFile(m.cDrive / "Data" / "gone.bin", 2 * kMiB, 'a');
  WriteHostFile(m.cDrive / "Data" / "kept.bin", 2 * kMiB, 'b');
  ASSERT_TRUE(m.PutImageFile('D', "DOCS/gone.bin", 2 * kMiB, 'c'));
  ASSERT_TRUE(m.PutImageFile('D', "kept.bin", 2 * kMiB, 'd'));
  ASSERT_TRUE(m.PutImageFile('E', "gone.bin", 2 * kMiB, 'e'));
  ASSERT_TRUE(m.PutImageFile('E', "kept.bin", 2 * kMiB, 'f'));
  // Hashes of every file before the delete, from the outside tools' reading.
  const std::map<std::string, std::string> before = Hashes(m);

  const std::set<std::string> chosen = {"C:\\Data\\gone.bin", "D:\\DOCS\\gone.bin", "E:\\gone.bin"};
  {
    // The window lives only inside this block, so it is gone before the drives are released and
    // the images are checked.
    auto w = LargeFiles(m.Drives(now_), "1");
    Select(*w, chosen);
    // "No" leaves everything in place, and says so.
    boxes_.answers = {platform::kIdNo};
    w->DeleteCommand();
    EXPECT_EQ(Paths(*w).size(), 6u);
    ASSERT_EQ(boxes_.asked.size(), 2u);
    EXPECT_NE(boxes_.asked[0].text.find("these 3 items"), std::string::npos);
    EXPECT_EQ(boxes_.asked[1].text, "3 file(s) were not deleted.");
    boxes_.answers = {platform::kIdYes};
    boxes_.asked.clear();
    // With "Yes", only the confirmation appears and no summary follows, since nothing was left
    // behind.
    w->DeleteCommand();
    EXPECT_EQ(boxes_.asked.size(), 1u) << "one confirmation for the whole command";
    std::set<std::string> left = Paths(*w);
    EXPECT_EQ(left, (std::set<std::string>{"C:\\Data\\kept.bin", "D:\\kept.bin", "E:\\kept.bin"}));
    EXPECT_EQ(w->Caption(), "Files larger than  (3)");
  }
  // Releases the machine's hold on the images so fsck.fat, ntfsfix and mtools see everything
  // written.
  m.drives->Release();
  // -n checks without writing; exit 0 means the FAT and NTFS structures are still consistent after
  // the moves into the recycle folders.
  EXPECT_EQ(Shell("fsck.fat -n " + m.fatImage.string()), 0);
  EXPECT_EQ(Shell("ntfsfix -n " + m.ntfsImage.string()), 0);
  std::map<std::string, std::string> after = Hashes(m);
  std::map<std::string, std::string> expected = before;
  for (const char* gone : {"C:Data/gone.bin", "D:/DOCS/gone.bin", "E:/gone.bin"}) {
    // erase returning 1 proves each chosen file existed before and is the only thing that changed.
    EXPECT_EQ(expected.erase(gone), 1u) << gone;
  }
  EXPECT_EQ(after, expected);

  // Each drive's recycle index names its file, and restoring gives the same bytes.
  ToolMachine& drives = m.Drives(now_);
  for (const auto& [letter, original, key] :
       {std::tuple{'C', "\\Data\\gone.bin", "C:Data/gone.bin"}, std::tuple{'D', "\\DOCS\\gone.bin", "D:/DOCS/gone.bin"},
        std::tuple{'E', "\\gone.bin", "E:/gone.bin"}}) {
    auto files = drives.Files(letter, true);
    ASSERT_TRUE(files.ok());
    std::vector<platform::files::RecycledItem> items;
    ASSERT_EQ(platform::files::ListRecycled(**files, items), 0);
    // Exactly one recycled item per drive: the one chosen file, and nothing else.
    ASSERT_EQ(items.size(), 1u) << letter;
    EXPECT_EQ(items[0].originalPath, original);
    // Flushing after the restore writes the change out before the final release and rehash.
    EXPECT_EQ(platform::files::RestoreRecycled(**files, items[0].storedName), 0);
    (void)(*files)->Flush();
    (void)key;
  }
  drives.Release();
  // After all three restores every path and hash matches the start, so the deleted bytes came back
  // unchanged.
  EXPECT_EQ(Hashes(m), before);
}

TEST_F(ToolsWindow, RecycleBinListsWhatWasDeletedAndRestoresTheSameBytes) {
  ToolsTestMachine m;
  ASSERT_TRUE(m.Make("bin"));
  WriteHostFile(m.cDrive / "Data" / "a.bin", 3000, 'a');
  ASSERT_TRUE(m.PutImageFile('D', "DOCS/b.bin", 5000, 'b'));
  ASSERT_TRUE(m.PutImageFile('E', "c.bin", 7000, 'c'));
  const std::map<std::string, std::string> before = Hashes(m);
  ToolMachine& drives = m.Drives(now_);
  const std::vector<std::string> chosen = {"C:\\Data\\a.bin", "D:\\DOCS\\b.bin", "E:\\c.bin"};
  // Deletes through DeleteToRecycle directly; an empty notDeleted means all three moved. The
  // drives are released before the window opens on a fresh Drives.
  ASSERT_TRUE(DeleteToRecycle(drives, chosen, now_).notDeleted.empty());
  drives.Release();

  auto w = Open(m.Drives(now_), kModeRecycleBin);
  // The bin lists each item under its original path, one per drive.
  EXPECT_EQ(Paths(*w), std::set<std::string>(chosen.begin(), chosen.end()));
  EXPECT_EQ(w->Caption(), "Recycle Bin (3)");
  // Something now at D:'s original place keeps that item in the bin.
  ASSERT_TRUE(m.PutImageFile('D', "DOCS/b.bin", 10, 'z'));
  Select(*w, {"D:\\DOCS\\b.bin", "E:\\c.bin"});
  w->DeleteCommand();
  ASSERT_FALSE(boxes_.asked.empty());
  // E:'s item restores and D:'s stays; the last dialog counts only the refused one.
  EXPECT_EQ(boxes_.asked.back().text, "1 item(s) were not restored: something of that name is there.");
  EXPECT_EQ(Paths(*w), (std::set<std::string>{"C:\\Data\\a.bin", "D:\\DOCS\\b.bin"}));
  Select(*w, {"C:\\Data\\a.bin"});
  w->DeleteCommand();
  // Restoring C:'s item leaves D:'s, the one that could not return, as the only entry.
  EXPECT_EQ(Paths(*w), (std::set<std::string>{"D:\\DOCS\\b.bin"}));
  m.drives->Release();

  // What came back is what was deleted, by the independent tools' reading.
  std::map<std::string, std::string> after = Hashes(m);
  std::map<std::string, std::string> expected = before;
  // D:'s path now holds the 10-byte 'z' file, and its recycled copy is not hashed, so only that
  // entry's hash is taken from after. Every other file must match before.
  expected["D:/DOCS/b.bin"] = after["D:/DOCS/b.bin"];
  EXPECT_NE(after["D:/DOCS/b.bin"], before.at("D:/DOCS/b.bin"));
  EXPECT_EQ(after, expected);
  EXPECT_EQ(Shell("fsck.fat -n " + m.fatImage.string()), 0);
  EXPECT_EQ(Shell("ntfsfix -n " + m.ntfsImage.string()), 0);
}

TEST_F(ToolsWindow, AnnotatedOrRootPathsRefuseTheWholeCommand) {
  ToolsTestMachine m;
  ASSERT_TRUE(m.Make("refuse"));
  WriteHostFile(m.cDrive / "a.bin", 10, 'a');
  ToolMachine& drives = m.Drives(now_);
  for (const char* bad : {"E:<$MFT>", "D:\\.", "C:\\"}) {
    // Each bad path is paired with a valid one. Refusal must leave the valid file untouched, so
    // the whole command is refused and no part of it runs.
    const DeleteResult r = DeleteToRecycle(drives, {"C:\\a.bin", bad}, now_);
    EXPECT_TRUE(r.refused) << bad;
    EXPECT_TRUE(std::filesystem::exists(m.cDrive / "a.bin")) << bad;
  }
}

// The last analysis as a fixed table of lines, for the lists that read it.
class TableAnalysis final : public AnalysisQuery {
 public:
  // Every query returns the same table whatever kind or range is asked for. It reports drive C:,
  // not NTFS, 512-byte sectors and one cluster per cell.
  explicit TableAnalysis(std::vector<AnalysisLine> lines) : lines_(std::move(lines)) {}
  std::string DriveName() const override { return "C:"; }
  bool IsNtfs() const override { return false; }
  std::int32_t BytesPerSector() const override { return 512; }
  std::int64_t ClustersPerCell() const override { return 1; }
  Result<std::vector<AnalysisLine>> LinesOfKind(int) override { return lines_; }
  Result<std::vector<AnalysisLine>> FilesInRange(std::int64_t, std::int64_t) override { return lines_; }

 private:
  std::vector<AnalysisLine> lines_;
};

TEST_F(ToolsWindow, MarkedLinesAreDeletedLikeOthersWhileAPathWithAMarkRefuses) {
  ToolsTestMachine m;
  ASSERT_TRUE(m.Make("marked"));
  for (const char* name : {"frag.bin", "fixed.bin", "both.bin", "excl.bin"}) WriteHostFile(m.cDrive / name, 10, 'a');
  // The marks follow two blanks and are left off the path; " <excluded>"
  // has one blank and stays in it, as the pass writes it.
  TableAnalysis analysis({{"C:\\frag.bin", "  <fragmented>", false, 1, 0},
                          {"C:\\fixed.bin", "  <fixed>", false, 1, 0},
                          {"C:\\both.bin", "  <fixed>  <fragmented>", false, 1, 0},
                          {"C:\\excl.bin", " <excluded>", false, 1, 0},
                          {"C:\\.", "  <root>", true, 0, 0}});
  // The analysis is passed through services, so the detail mode reads the table instead of
  // scanning the drive.
  ToolMachine& drives = m.Drives(now_);
  // Like the fixture's Open but with the analysis set and no printer.
  auto open = [&] {
    ZudeziServices sv{drives, infra_};
    sv.analysis = &analysis;
    auto w = std::make_unique<Zudezi>(sv, kModeDetail);
    w->Activate();
    return w;
  };
  auto w = open();
  // All five table lines are shown, including the root line that cannot be deleted.
  ASSERT_EQ(w->Lines(1).size(), 5u);
  // A line that keeps a "<" in its path spoils the whole command.
  for (const std::string refused : {"C:\\excl.bin <excluded>", "C:\\."}) {
    // Each refused line is chosen together with frag.bin. The only dialog is the refusal, with no
    // confirmation, and frag.bin stays.
    Select(*w, {refused, "C:\\frag.bin"});
    boxes_.asked.clear();
    boxes_.answers = {platform::kIdYes};
    w->DeleteCommand();
    ASSERT_EQ(boxes_.asked.size(), 1u) << refused;
    EXPECT_EQ(boxes_.asked[0].text, "This item cannot be deleted.") << refused;
    EXPECT_TRUE(std::filesystem::exists(m.cDrive / "frag.bin")) << refused;
  }
  // The three lines whose marks follow two blanks select by their bare paths, so all three count
  // as ordinary files.
  Select(*w, {"C:\\frag.bin", "C:\\fixed.bin", "C:\\both.bin"});
  boxes_.asked.clear();
  boxes_.answers = {platform::kIdYes};
  w->DeleteCommand();
  ASSERT_EQ(boxes_.asked.size(), 1u);
  EXPECT_NE(boxes_.asked[0].text.find("these 3 items"), std::string::npos);
  for (const char* name : {"frag.bin", "fixed.bin", "both.bin"}) EXPECT_FALSE(std::filesystem::exists(m.cDrive / name));
  EXPECT_TRUE(std::filesystem::exists(m.cDrive / "excl.bin"));
  // Only the excluded line and the root line remain.
  EXPECT_EQ(w->Lines(1).size(), 2u);
  auto files = drives.Files('C', false);
  ASSERT_TRUE(files.ok());
  std::vector<platform::files::RecycledItem> items;
  ASSERT_EQ(platform::files::ListRecycled(**files, items), 0);
  // Three items in C:'s recycle index, one for each deleted file.
  EXPECT_EQ(items.size(), 3u);
}

TEST_F(ToolsWindow, AFileHeldOpenByAnotherProgramStays) {
  ToolsTestMachine m;
  ASSERT_TRUE(m.Make("held"));
  WriteHostFile(m.cDrive / "held.bin", 2 * 1048576, 'a');
  WriteHostFile(m.cDrive / "free.bin", 2 * 1048576, 'b');
  // Another process keeps the file open for as long as the test runs.
  FILE* holder = popen(("exec 3<'" + (m.cDrive / "held.bin").string() + "'; echo $$; exec sleep 30").c_str(), "r");
  ASSERT_NE(holder, nullptr);
  char pidText[32] = {};
  // Reading the pid line also waits until the file is open, since the open comes before the echo.
  ASSERT_NE(std::fgets(pidText, sizeof pidText, holder), nullptr);
  const pid_t holderPid = static_cast<pid_t>(std::atoi(pidText));
  ASSERT_GT(holderPid, 0);
  auto w = LargeFiles(m.Drives(now_), "1");
  Select(*w, {"C:\\held.bin", "C:\\free.bin"});
  boxes_.answers = {platform::kIdYes};
  // The held file fails and the free one goes. The summary counts the one left, and the list keeps
  // only it.
  w->DeleteCommand();
  EXPECT_TRUE(std::filesystem::exists(m.cDrive / "held.bin"));
  EXPECT_FALSE(std::filesystem::exists(m.cDrive / "free.bin"));
  ASSERT_FALSE(boxes_.asked.empty());
  EXPECT_EQ(boxes_.asked.back().text, "1 file(s) were not deleted.");
  EXPECT_EQ(Paths(*w), (std::set<std::string>{"C:\\held.bin"}));
  // Killed before pclose, which waits for the child and would otherwise sit out the 30-second
  // sleep.
  kill(holderPid, SIGTERM);
  pclose(holder);
}

TEST_F(ToolsWindow, TemporaryFilesFollowTheWeekRuleAndWholeFolders) {
  ToolsTestMachine m;
  ASSERT_TRUE(m.Make("temp"));
  // The profile the machine was made with holds files of several ages.
  ToolMachine& drives = m.Drives(now_);
  // The temp folder comes from the profile the machine was made with.
  const std::string temp = drives.TempFolder();
  ASSERT_EQ(temp, "C:\\Documents and Settings\\Owner\\Local Settings\\Temp");
  const std::filesystem::path host = m.cDrive / "Documents and Settings" / "Owner" / "Local Settings" / "Temp";
  // Expected: what find reports as written seven days or more before the start.
  std::set<std::string> expected;
  // Each find line is "<mtime seconds> <type letter> ./<path>", for every entry below the temp
  // folder but not the folder itself.
  std::istringstream in(Output("cd '" + host.string() + "' && find . -mindepth 1 -printf '%T@ %y %p\\n'"));
  std::map<std::string, bool> old;
  for (std::string line; std::getline(in, line);) {
    const double t = std::stod(line.substr(0, line.find(' ')));
    // Skips the blank, the type letter and the blank (3), then "./" (2). For "T f ./Mixed/old.log"
    // this leaves "Mixed/old.log".
    std::string p = line.substr(line.find(' ') + 3 + 2);
    std::replace(p.begin(), p.end(), '/', '\\');
    // Old means written at least 7 * 86400 = 604800 seconds before now_. A file 6 days 23 hours
    // old is not old.
    old[p] = now_ - static_cast<std::int64_t>(t) >= 7 * kDay;
  }
  for (const auto& [p, isOld] : old) {
    if (!isOld) continue;
    // A folder counts only when everything below it counts.
    bool whole = true;
    // For a file only its own age matters. For a folder every entry below it must be old, so
    // Mixed, which holds a new file, drops out while its old.log stays.
    for (const auto& [q, qOld] : old) whole = whole && (!IsBelowFolder(temp + "\\" + q, temp + "\\" + p) || qOld);
    if (whole) expected.insert(temp + "\\" + p);
  }
  auto w = Open(drives, kModeTempFiles);
  EXPECT_EQ(Paths(*w), expected);
  // These four checks confirm that the prepared profile really holds each case, so the equality
  // above tests something.
  EXPECT_TRUE(expected.count(temp + "\\Mixed\\old.log"));
  EXPECT_FALSE(expected.count(temp + "\\Mixed")) << "a week-old folder with this week's file inside";
  EXPECT_TRUE(expected.count(temp + "\\OldSetup"));
  EXPECT_FALSE(expected.count(temp + "\\report6.tmp"));

  // Choosing a folder and a file inside it recycles the folder once.
  Select(*w, {temp + "\\OldSetup", temp + "\\OldSetup\\setup.ini", temp + "\\Mixed\\old.log"});
  boxes_.answers = {platform::kIdYes};
  w->DeleteCommand();
  EXPECT_NE(boxes_.asked.back().text.find("these 2 items"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(host / "OldSetup"));
  EXPECT_FALSE(std::filesystem::exists(host / "Mixed" / "old.log"));
  // The new file next to the recycled one is untouched.
  EXPECT_TRUE(std::filesystem::exists(host / "Mixed" / "new.log"));
  EXPECT_FALSE(Paths(*w).count(temp + "\\OldSetup"));
}

TEST_F(ToolsWindow, FindSearchesWithoutRegardToCaseAndWrapsAround) {
  ToolsTestMachine m;
  ASSERT_TRUE(m.Make("find"));
  WriteHostFile(m.cDrive / "Alpha.BIN", 2 * 1048576, 'a');
  WriteHostFile(m.cDrive / "beta.bin", 2 * 1048576, 'b');
  WriteHostFile(m.cDrive / "ALPHA2.bin", 2 * 1048576, 'c');
  auto w = LargeFiles(m.Drives(now_), "1");
  QListWidget* l = w->findChild<QListWidget*>("List1(1)");
  auto selected = [&] {
    std::vector<std::string> s;
    for (auto* it : l->selectedItems()) s.push_back(ListPath(it->text().toStdString()));
    return s;
  };
  // Each step either types new text or repeats Find Next. It then expects either a selection and
  // no dialog, or exactly one dialog with the given text.
  struct Step {
    const char* text;  // nullptr: Find Next with the same text
    std::vector<std::string> selected;
    const char* message;  // nullptr: none
  };
  const Step steps[] = {
      {"alpha", {"C:\\Alpha.BIN"}, nullptr},
      {nullptr, {"C:\\ALPHA2.bin"}, nullptr},
      {nullptr, {}, "Searched to end of list"},
      {nullptr, {"C:\\Alpha.BIN"}, nullptr},  // starts again at the top
      {"gamma", {}, "Not found"},
  };
  // Called once before the steps; every step then clicks FindCmd(0).
  w->FindCommand();
  for (const Step& s : steps) {
    boxes_.asked.clear();
    if (s.text != nullptr) {
      auto* box = w->findChild<QLineEdit*>("Text1(0)");
      box->setText(s.text);
      // QLineEdit::setText does not emit textEdited, so it is emitted by hand for the window to
      // see a new search.
      emit box->textEdited(box->text());
      // A new search starts with nothing selected, so it begins at the top of the list.
      l->clearSelection();
    }
    w->findChild<QPushButton*>("FindCmd(0)")->click();
    if (s.message == nullptr) {
      EXPECT_TRUE(boxes_.asked.empty()) << (s.text ? s.text : "next");
      EXPECT_EQ(selected(), s.selected);
    } else {
      ASSERT_EQ(boxes_.asked.size(), 1u);
      EXPECT_EQ(boxes_.asked[0].text, s.message);
    }
  }
}

TEST_F(ToolsWindow, PrintListWritesTheCaptionAndEveryLine) {
  ToolsTestMachine m;
  ASSERT_TRUE(m.Make("print"));
  // Checked after Make so the skip happens only when the text extractor is absent.
  if (Shell("command -v pdftotext") != 0) GTEST_SKIP() << "pdftotext missing";
  WriteHostFile(m.cDrive / "Printed.bin", 2 * 1048576, 'a');
  const std::filesystem::path pdf = m.dir / "list.pdf";
  // Set before the window opens, since Open copies printer_ into the services.
  printer_ = std::make_unique<QtListPrinter>(pdf.string());
  auto w = LargeFiles(m.Drives(now_), "1");
  w->PrintList();
  // -layout keeps each list line on its own text line; "-" writes to standard output.
  const std::string text = Output("pdftotext -layout " + pdf.string() + " -");
  // The caption is framed by "--- " and " ---", and the count 1 is the single file above 1 MiB.
  EXPECT_NE(text.find("--- Files larger than 1MB (1) ---"), std::string::npos) << text;
  EXPECT_NE(text.find("C:\\Printed.bin"), std::string::npos) << text;
}

// A printer that is not there, as on a machine without a default printer.
class MissingPrinter final : public ListPrinter {
 public:
  // Fails every print with ENODEV, whatever the caption or lines.
  Result<void> Print(const std::string&, const std::vector<std::string>&, const std::function<bool()>&) override {
    return Error::WithCode(ENODEV, "no default printer");
  }
};

TEST_F(ToolsWindow, PrintListWithoutAPrinterSaysPrinterError) {
  ToolsTestMachine m;
  ASSERT_TRUE(m.Make("noprinter"));
  WriteHostFile(m.cDrive / "Printed.bin", 2 * 1048576, 'a');
  printer_ = std::make_unique<MissingPrinter>();
  auto w = LargeFiles(m.Drives(now_), "1");
  w->PrintList();
  // Exactly one dialog, "Printer error", and the list keeps its one line.
  ASSERT_EQ(boxes_.asked.size(), 1u);
  EXPECT_EQ(boxes_.asked[0].text, "Printer error");
  EXPECT_EQ(w->Lines(1).size(), 1u);
}

// Save list writes the caption and the lines with CR LF to the file the
// picker names on one of the machine's drives (a host folder and a FAT
// image, read back with mtools); a file that cannot be written is reported
// and the list stays as it was.
TEST_F(ToolsWindow, SaveListWritesCrLfLinesToTheMachinesDrivesAndReportsAFailedWrite) {
  ToolsTestMachine m;
  ASSERT_TRUE(m.Make("savelist"));
  WriteHostFile(m.cDrive / "Saved.bin", 2 * 1048576, 'a');
  std::string target;
  ZudeziServices sv{m.Drives(now_), infra_};
  // The picker returns target by reference, so changing target before each SaveList chooses where
  // that save goes.
  sv.savePicker = [&target](QWidget*) { return target; };
  Zudezi w(sv, kModeLargeFiles);
  w.Activate();
  w.findChild<QLineEdit*>("Text1(1)")->setText("1");
  w.findChild<QPushButton*>("Command1(0)")->click();
  const std::vector<std::string> lines = w.Lines(1);
  ASSERT_EQ(lines.size(), 1u);
  // Every line, the last included, ends in CR LF. With one line this is "--- caption ---\r\n"
  // followed by that line and "\r\n".
  std::string expected = "--- " + w.Caption() + " ---\r\n";
  for (const std::string& line : lines) expected += line + "\r\n";

  target = "C:\\LIST.TXT";
  w.SaveList();
  // Binary mode keeps the CR characters for the comparison.
  std::ifstream saved(m.cDrive / "LIST.TXT", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), expected);

  target = "D:\\LIST.TXT";
  w.SaveList();
  // The FAT copy is read back with mtype, and fsck.fat must still pass afterwards.
  EXPECT_EQ(Output("mtype -i " + m.fatImage.string() + " ::/LIST.TXT"), expected);
  EXPECT_EQ(Shell("fsck.fat -n " + m.fatImage.string() + " >/dev/null"), 0);
  // Successful saves show no dialog at all.
  EXPECT_TRUE(boxes_.asked.empty());

  // Q: is not one of the machine's drives, and NOFOLDER does not exist on C:. Each must give one
  // dialog naming the path and leave the list as it was.
  for (const std::string& bad : {std::string("Q:\\LIST.TXT"), std::string("C:\\NOFOLDER\\LIST.TXT")}) {
    boxes_.asked.clear();
    target = bad;
    w.SaveList();
    ASSERT_EQ(boxes_.asked.size(), 1u) << bad;
    EXPECT_EQ(boxes_.asked[0].text, "The list could not be saved to " + bad + ".");
    EXPECT_EQ(w.Lines(1), lines);
  }
}

TEST_F(ToolsWindow, DeleteWithNothingSelectedSaysSoUnderTheCaption) {
  ToolsTestMachine m;
  ASSERT_TRUE(m.Make("noselection"));
  WriteHostFile(m.cDrive / "x.bin", 2 * 1048576, 'a');
  auto w = LargeFiles(m.Drives(now_), "1");
  w->DeleteCommand();
  ASSERT_EQ(boxes_.asked.size(), 1u);
  // One dialog only, with no confirmation, and its caption is the window's caption.
  EXPECT_EQ(boxes_.asked[0].text, "No file selected.");
  EXPECT_EQ(boxes_.asked[0].caption, w->Caption());
  EXPECT_TRUE(std::filesystem::exists(m.cDrive / "x.bin"));
}

TEST_F(ToolsWindow, UrlModesSplitTheCacheByKindAndDeleteWhatTheyShow) {
  ToolsTestMachine m;
  ASSERT_TRUE(m.Make("urls"));
  // The store is opened on the same file the machine uses, so its entries are those the windows
  // read.
  platform::UrlCacheStore store(platform::UrlCacheStore::FileIn(m.machine->StateFolder()));
  const std::string longUrl = "http://www.example.com/" + std::string(1500 - 23, 'q');
  ASSERT_TRUE(store.AddMissing({{longUrl, ""}}).ok());
  auto entries = store.Entries();
  ASSERT_TRUE(entries.ok());

  // What each mode must show, worked out from the cache's own entries.
  std::map<std::string, std::set<std::string>> expected;
  // Prefix decides the mode: "Cookie:" (7 characters) and "Visited:" (8) are cut off. Any other
  // entry is content, shown as its first 1024 characters.
  for (const platform::UrlCacheEntry& e : *entries) {
    if (e.name.rfind("Cookie:", 0) == 0) {
      expected[kModeCookies].insert(e.name.substr(7));
    } else if (e.name.rfind("Visited:", 0) == 0) {
      expected[kModeUrlCache].insert(e.name.substr(8));
    } else {
      expected[kModeWebContent].insert(e.name.substr(0, 1024));
    }
  }
  // Needs all three kinds in the prepared cache; otherwise a mode would go untested.
  ASSERT_EQ(expected.size(), 3u);
  for (const auto& [mode, lines] : expected) {
    auto w = Open(m.Drives(now_), mode);
    // URL modes show their lines in list 0, not list 1 as the file modes do.
    const std::vector<std::string> shown = w->Lines(0);
    EXPECT_EQ(std::set<std::string>(shown.begin(), shown.end()), lines) << mode;
    // The caption is the mode name followed by the count, so the mode constants double as caption
    // text.
    EXPECT_EQ(w->Caption(), mode + " (" + std::to_string(lines.size()) + ")");
  }

  // Deleting a cookie line hands the cache the name it reported and takes
  // the cookie's file with it; the long address goes whole.
  const std::filesystem::path cookies = m.cDrive / "Documents and Settings" / "Owner" / "Cookies";
  ASSERT_TRUE(std::filesystem::exists(cookies / "owner@example[1].txt"));
  for (const auto& [mode, line] : {std::pair{std::string(kModeCookies), std::string("owner@example/")},
                                   std::pair{std::string(kModeWebContent), longUrl.substr(0, 1024)}}) {
    auto w = Open(m.Drives(now_), mode);
    QListWidget* l = w->findChild<QListWidget*>("List1(0)");
    // Selects only the line equal to the target, clearing any other.
    for (int i = 0; i < l->count(); ++i) l->item(i)->setSelected(l->item(i)->text().toStdString() == line);
    boxes_.answers = {platform::kIdYes};
    boxes_.asked.clear();
    w->DeleteCommand();
    ASSERT_FALSE(boxes_.asked.empty());
    EXPECT_EQ(boxes_.asked[0].text, "Are you sure you want to delete 1 URLs?");
    // Each delete lowers that mode's count by exactly one.
    EXPECT_EQ(w->Caption(), mode + " (" + std::to_string(expected[mode].size() - 1) + ")");
  }
  auto after = store.Entries();
  ASSERT_TRUE(after.ok());
  // Two entries gone. The loop below proves they are the full cookie name and the whole
  // 1500-character address, not its shown prefix.
  EXPECT_EQ(after->size(), entries->size() - 2);
  for (const platform::UrlCacheEntry& e : *after) {
    EXPECT_NE(e.name, "Cookie:owner@example/");
    EXPECT_NE(e.name, longUrl);
  }
  // The cookie's file goes with its entry, and the other cookie's file stays.
  EXPECT_FALSE(std::filesystem::exists(cookies / "owner@example[1].txt"));
  EXPECT_TRUE(std::filesystem::exists(cookies / "owner@news.example[2].txt"));
}

TEST_F(ToolsWindow, DuplicateDocumentsPairExactNamesOnly) {
  ToolsTestMachine m;
  ASSERT_TRUE(m.Make("duplicates"));
  WriteHostFile(m.cDrive / "Reports" / "Report.doc", 100, 'a');
  WriteHostFile(m.cDrive / "Old" / "Report.doc", 120, 'b');
  WriteHostFile(m.cDrive / "WINDOWS" / "Report.doc", 10, 'c');  // the system's own copies are not searched
  WriteHostFile(m.cDrive / "Backup" / "WINDOWS" / "Report.doc", 10, 'c');  // nor a folder of that name deeper down
  WriteHostFile(m.cDrive / "Work" / "Windows" / "Notes.txt", 10, 'c');  // the name is compared exactly
  WriteHostFile(m.cDrive / "Notes.txt", 10, 'c');
  WriteHostFile(m.cDrive / "README.TXT", 10, 'd');
  WriteHostFile(m.cDrive / "Other" / "README.TXT", 10, 'e');
  WriteHostFile(m.cDrive / "Hidden" / "Memo.txt", 10, 'f');
  ASSERT_TRUE(m.PutImageFile('D', "DOCS/Report.doc", 300, 'g'));
  ASSERT_TRUE(m.PutImageFile('D', "Memo.txt", 30, 'h'));
  ASSERT_TRUE(m.PutImageFile('E', "report.doc", 300, 'i'));  // another name: case tells them apart
  ASSERT_TRUE(m.PutImageFile('D', "single.pdf", 30, 'j'));
  // A hidden copy is never part of the search.
  ASSERT_EQ(Shell("mattrib +h -i " + m.fatImage.string() + " ::/Memo.txt"), 0);

  ToolMachine& drives = m.Drives(now_);
  ZudeziServices sv{drives, infra_};
  // Extensions are given as a dot-separated list, each ending in a dot.
  sv.findExtensions = ".DOC.EPS.PDF.RTF.TXT.WRI.";
  sv.findTitle = FindTitleOf("&Documents...");
  Zudezi w(sv, kModeTypeFiles);
  w.Activate();
  // The caption is just the title, with no count.
  EXPECT_EQ(w.Caption(), "Documents");
  std::multiset<std::string> found;
  QListWidget* l = w.findChild<QListWidget*>("List1(0)");
  QListWidget* names = w.findChild<QListWidget*>("List1(2)");
  for (int i = 0; i < l->count(); ++i) {
    // Each folder line carries, under Qt::UserRole, the row of its name in List1(2). Folder plus
    // name rebuilds the full path of the copy.
    const int n = static_cast<int>(l->item(i)->data(Qt::UserRole).toLongLong());
    found.insert(ListPath(l->item(i)->text().toStdString()) + "\\" + names->item(n)->text().toStdString());
  }
  // A multiset, so a copy listed twice would show up here.
  EXPECT_EQ(found, (std::multiset<std::string>{"C:\\Old\\Report.doc", "C:\\Reports\\Report.doc",
                                               "D:\\DOCS\\Report.doc", "C:\\Notes.txt",
                                               "C:\\Work\\Windows\\Notes.txt"}));

  // Choosing every copy of one name asks first; "No" keeps them all.
  for (int i = 0; i < l->count(); ++i) l->item(i)->setSelected(true);
  boxes_.answers = {platform::kIdNo};
  w.DeleteCommand();
  ASSERT_EQ(boxes_.asked.size(), 1u);
  EXPECT_EQ(boxes_.asked[0].text, "Are you sure you want to do this?");
  EXPECT_EQ(l->count(), 5);
  EXPECT_TRUE(std::filesystem::exists(m.cDrive / "Old" / "Report.doc"));

  // One copy chosen, then "No" to the delete itself: kept, and counted.
  l->clearSelection();
  l->item(0)->setSelected(true);
  boxes_.asked.clear();
  boxes_.answers = {platform::kIdNo};
  w.DeleteCommand();
  // Two dialogs for one chosen copy: the second reports the 1 file not deleted, and all 5 lines
  // stay.
  ASSERT_EQ(boxes_.asked.size(), 2u);
  EXPECT_EQ(boxes_.asked[1].text, "1 file(s) were not deleted.");
  EXPECT_EQ(l->count(), 5);
}

TEST_F(ToolsWindow, RememberingModesKeepTheirGeometryUntilAnotherModeOpens) {
  ToolsTestMachine m;
  ASSERT_TRUE(m.Make("geometry"));
  ToolMachine& drives = m.Drives(now_);
  QRect closedAt;
  {
    auto w = Open(drives, kModeInternetTemp);
    // The geometry is read back after setting, so the comparison uses what the window actually
    // took.
    w->setGeometry(120, 90, 900, 600);
    closedAt = w->geometry();
    w->close();
  }
  {
    auto w = Open(drives, kModeInternetTemp);
    // Reopening the same mode restores the geometry it had when closed.
    EXPECT_EQ(w->geometry(), closedAt);
    w->close();
  }
  { Open(drives, kModeTempFiles)->close(); }
  auto w = Open(drives, kModeInternetTemp);
  // After that, the internet-temp mode no longer starts at the 900-wide geometry.
  EXPECT_NE(w->width(), closedAt.width()) << "another remembering mode in between starts at the default width";
}

}  // namespace
}  // namespace zarnix::tools::test
