// The lists that read the last analysis: the Fragments, Fixed and Excluded
// tabs and the Detail of one map cell, after a real analysis of a FAT32
// image made by mkfs.fat and mtools, against what sleuthkit (fls, istat,
// ifind, ffind, fsstat) says about the same image.
#include <QListWidget>
#include <QLabel>
#include <QToolButton>
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <set>
#include <sstream>

#include "app/EngineDriveEngine.h"
#include "app/MachineVolumes.h"
#include "infra/Infra.h"
#include "infra/WinVersion.h"
#include "platform/registry/MemoryRegistry.h"
#include "tests/support/FakeClock.h"
#include "platform/ntctl/NtVolumeOpen.h"
#include "tests/tools/ToolsQt.h"
#include "tests/tools/ToolsTestMachine.h"
#include "tools/EngineAnalysisQuery.h"
#include "tools/FileLines.h"
#include "tools/ToolModes.h"
#include "tools/Zudezi.h"

namespace zarnix::tools::test {
namespace {

// Records what a pass reports for the file lists.
class ListingObserver final : public app::PassObserver {
 public:
  void DrawCell(int, app::CellKind) override {}
  void SetPhase(const std::string&) override {}
  void SetProgressField(int, const std::string&, const std::string&) override {}
  void LogLine(const std::string&) override {}
  void SetStatusPath(const std::string&) override {}
  void ListFile(char tag, const std::string& path, std::int32_t fileIndex) override {
    ListedFile f;
    ASSERT_TRUE(ParseListedFile(path + "\t" + std::string(1, tag), fileIndex, f));
    listed.push_back(f);
  }
  void ServiceUserInterface() override {}
  std::vector<ListedFile> listed;
};

std::set<std::string> ListedPaths(const Zudezi& w) {
  std::set<std::string> out;
  for (const std::string& line : w.Lines(1)) out.insert(ListPath(line));
  return out;
}

// Sleuthkit's view of the FAT image: inode and path of each regular file,
// and whether its sectors form more than one run.
struct SleuthFile {
  std::string inode;
  std::string path;  // "D:\S2.BIN"
  std::vector<std::int64_t> sectors;
};

std::vector<SleuthFile> SleuthFiles(const std::filesystem::path& image, char letter) {
  std::vector<SleuthFile> out;
  std::istringstream in(Output("fls -r -p -u " + image.string()));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("r/r ", 0) != 0) continue;
    const std::size_t colon = line.find(':');
    const std::size_t tab = line.find('\t');
    SleuthFile f;
    f.inode = line.substr(4, colon - 4);
    std::string name = line.substr(tab + 1);
    if (name.find('$') != std::string::npos) continue;
    std::replace(name.begin(), name.end(), '/', '\\');
    f.path = std::string(1, letter) + ":\\" + name;
    const std::string stat = Output("istat " + image.string() + " " + f.inode);
    std::istringstream ss(stat.substr(stat.find("Sectors:") + 8));
    for (std::int64_t s; ss >> s;) f.sectors.push_back(s);
    out.push_back(f);
  }
  return out;
}

bool Fragmented(const SleuthFile& f) {
  for (std::size_t i = 1; i < f.sectors.size(); ++i) {
    if (f.sectors[i] != f.sectors[i - 1] + 1) return true;
  }
  return false;
}

class ToolsAnalysis : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveOracles() || Shell("command -v ifind && command -v ffind && command -v istat") != 0) {
      GTEST_SKIP() << "the image tools or sleuthkit are missing";
    }
    EnsureQt();
    ResetGeometryMemory();
    infra_.services.messageBox = &boxes_;
    infra_.services.registry = &registry_;
    ASSERT_TRUE(m_.Make(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Small files with gaps between them, then larger ones that must be
    // split over the gaps.
    for (int i = 1; i <= 10; ++i) ASSERT_TRUE(m_.PutImageFile('D', "S" + std::to_string(i) + ".BIN", 3000 + 1024u * i, static_cast<char>('a' + i)));
    for (int i = 1; i <= 10; i += 2) {
      ASSERT_EQ(Shell("mdel -i " + m_.fatImage.string() + " ::S" + std::to_string(i) + ".BIN"), 0);
    }
    ASSERT_TRUE(m_.ForgetNextFreeHint());
    for (int i = 1; i <= 3; ++i) ASSERT_TRUE(m_.PutImageFile('D', "L" + std::to_string(i) + ".BIN", 20000 + 3000u * i, static_cast<char>('p' + i)));
  }

  // A full analysis of drive D: as the window runs it.
  void Analyze(int cells, char letter = 'D') {
    ApplyEdition(system_, platform::Edition::WinXP);
    volumes_ = std::make_unique<app::MachineVolumes>(*m_.table, m_.registry.get());
    engine_ = std::make_unique<app::EngineDriveEngine>(volumes_->Drives(), *volumes_, system_, &clock_);
    app::PassRequest request;
    request.FullAnalysis = true;
    request.MapCellCount = cells;
    ErrorState err;
    engine_->VolumePass(letter - 'C' + 1, request, observer_, err);
    ASSERT_FALSE(err.ErrorOccurred) << err.ErrorText;
    platform::DriveTable* table = m_.table.get();
    query_ = std::make_unique<EngineAnalysisQuery>(engine_->State(), observer_.listed, [table, letter] {
      auto device = table->OpenVolume(letter, platform::VolumeOpenOptions{false, true});
      return device ? platform::ntctl::OpenNtVolume(device.release_value(), false).Volume : nullptr;
    });
  }

  std::unique_ptr<Zudezi> Open(const std::string& mode, std::int64_t firstCluster = 0) {
    ZudeziServices sv{m_.Drives(std::time(nullptr)), infra_};
    sv.analysis = query_.get();
    sv.detailFirstCluster = firstCluster;
    auto w = std::make_unique<Zudezi>(sv, mode);
    w->Activate();
    return w;
  }

  ToolsTestMachine m_;
  Infra infra_;
  ScriptedBoxes boxes_;
  platform::MemoryRegistry registry_;
  SystemState system_;
  platform::FakeClock clock_;
  ListingObserver observer_;
  std::unique_ptr<app::MachineVolumes> volumes_;
  std::unique_ptr<app::EngineDriveEngine> engine_;
  std::unique_ptr<EngineAnalysisQuery> query_;
};

TEST_F(ToolsAnalysis, FragmentsTabEqualsSleuthkitsFragmentedFiles) {
  Analyze(500);
  std::set<std::string> expected;
  for (const SleuthFile& f : SleuthFiles(m_.fatImage, 'D')) {
    if (Fragmented(f)) expected.insert(f.path);
  }
  ASSERT_FALSE(expected.empty()) << "the fixture should fragment the large files";
  auto w = Open(kModeFragmented);
  EXPECT_EQ(ListedPaths(*w), expected);
  EXPECT_EQ(w->Caption(), "Fragmented files (" + std::to_string(expected.size()) + ")");
  // Its lines start with the date: no Name column stands empty before it.
  EXPECT_LE(w->findChild<QLabel*>("Label2(1)")->x(), 1);
  // The other tabs fill the list anew; nothing on this drive is excluded.
  w->findChild<QToolButton*>("Frame1(6)")->click();
  EXPECT_EQ(w->Caption(), "Excluded files (0)");
  EXPECT_TRUE(ListedPaths(*w).empty());
  // Opening the list changed nothing the analysis holds.
  EXPECT_GT(engine_->State().FileTableCount, 0);
}

TEST_F(ToolsAnalysis, DetailListsTheFilesSleuthkitFindsInTheCell) {
  Analyze(20000);  // small cells, so every unit of a cell can be asked about
  const engine::EngineState& s = engine_->State();
  ASSERT_EQ(s.SectorsPerCluster, 1);
  ASSERT_LE(s.ClustersPerCell, 8);
  // Sectors of cluster 2 onwards, as fsstat reports the cluster area.
  const std::string fsstat = Output("fsstat " + m_.fatImage.string());
  const std::size_t at = fsstat.find("Cluster Area:");
  ASSERT_NE(at, std::string::npos);
  const std::int64_t clusterArea = std::stoll(fsstat.substr(at + 14));

  // The cell of the root folder's first cluster, and the cells where each
  // fragmented file's pieces start.
  const std::vector<SleuthFile> files = SleuthFiles(m_.fatImage, 'D');
  std::map<std::string, std::string> byInode;
  std::set<std::int64_t> cells = {2 / s.ClustersPerCell};
  for (const SleuthFile& f : files) {
    byInode[f.inode] = f.path;
    if (!Fragmented(f)) continue;
    for (std::size_t i = 0; i < f.sectors.size(); ++i) {
      if (i == 0 || f.sectors[i] != f.sectors[i - 1] + 1) cells.insert((f.sectors[i] - clusterArea + 2) / s.ClustersPerCell);
    }
  }
  ASSERT_GT(cells.size(), 2u);
  for (std::int64_t cell : cells) {
    const std::int64_t first = cell * s.ClustersPerCell;
    std::set<std::string> expected;
    for (std::int64_t c = std::max<std::int64_t>(first, 2); c < first + s.ClustersPerCell && c <= s.LastCluster; ++c) {
      std::string inode = Output("ifind -d " + std::to_string(clusterArea + c - 2) + " " + m_.fatImage.string());
      inode.erase(inode.find_last_not_of("\n ") + 1);
      if (inode.empty() || inode.find("not found") != std::string::npos) continue;
      if (byInode.count(inode)) {
        expected.insert(byInode[inode]);
      } else if (Output("ffind " + m_.fatImage.string() + " " + inode) == "/\n") {
        expected.insert("D:\\.");
      } else {
        ADD_FAILURE() << "unit " << c << " belongs to inode " << inode << ", which the test does not know";
      }
    }
    auto w = Open(kModeDetail, first);
    EXPECT_EQ(ListedPaths(*w), expected) << "cell " << cell;
    EXPECT_EQ(w->Caption(), "Files using clusters " + std::to_string(first) + " - " +
                                std::to_string(first + s.ClustersPerCell - 1) + " (" +
                                std::to_string(expected.size()) + ")");
  }
}

TEST_F(ToolsAnalysis, NtfsDetailNamesMetafilesAndTheMftBitmapAsSleuthkitDoes) {
  Analyze(2048, 'E');
  const engine::EngineState& s = engine_->State();
  ASSERT_TRUE(s.IsNtfs);
  ASSERT_LE(s.ClustersPerCell, 8);
  const std::string image = m_.ntfsImage.string();
  // The cell of the MFT's bitmap (istat's cluster list of $BITMAP).
  const std::string mft = Output("istat " + image + " 0");
  const std::size_t at = mft.find("$BITMAP (176");
  ASSERT_NE(at, std::string::npos) << mft;
  const std::int64_t bitmapCluster = std::stoll(mft.substr(mft.find('\n', at) + 1));
  const std::int64_t first = bitmapCluster / s.ClustersPerCell * s.ClustersPerCell;
  std::set<std::string> expected;
  for (std::int64_t c = first; c < first + s.ClustersPerCell; ++c) {
    std::string owner = Output("ifind -d " + std::to_string(c) + " " + image);
    owner.erase(owner.find_last_not_of("\n ") + 1);
    if (owner.find("not found") != std::string::npos || owner.empty()) continue;
    const std::string inode = owner.substr(0, owner.find('-'));
    const std::string type = owner.substr(owner.find('-') + 1, owner.rfind('-') - owner.find('-') - 1);
    if (inode == "0" && type == "176") {
      expected.insert("E:<$MFT.ActiveBitMap>");
      continue;
    }
    ASSERT_EQ(type, "128") << owner;
    std::string name = Output("ffind " + image + " " + inode);
    name.erase(name.find_last_not_of("\n ") + 1);
    name.erase(0, name.find_first_not_of('/'));
    ASSERT_FALSE(name.empty());
    std::replace(name.begin(), name.end(), '/', '\\');
    // Metafiles show as E:<$Name>, which Open and Delete refuse.
    expected.insert(name[0] == '$' ? "E:<" + name + ">" : "E:\\" + name);
  }
  ASSERT_TRUE(expected.count("E:<$MFT.ActiveBitMap>"));
  auto w = Open(kModeDetail, first);
  EXPECT_EQ(ListedPaths(*w), expected);
  // The bitmap's line says what it is; metafiles are never offered for deletion.
  bool annotated = false;
  for (const std::string& line : w->Lines(1)) annotated = annotated || line.find("E:<$MFT.ActiveBitMap>  <system>") != std::string::npos;
  EXPECT_TRUE(annotated);
}

}  // namespace
}  // namespace zarnix::tools::test
