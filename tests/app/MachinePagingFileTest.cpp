// The paging file the machine's registry lists stays where it is through a
// defragment, however fragmented it is, and is drawn as the paging file:
// on a FAT32 drive built with mtools and on an NTFS drive built with
// libntfs-3g, its runs read by istat before and after.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "AppFakes.h"
#include "MachineWindow.h"
#include "app/MapWidget.h"
#include "app/Zarn.h"
#include "engine/MapModel.h"
#include "engine/VolumePass.h"
#include "ntfs/PagingFiles.h"
#include "tests/TestPaths.h"
#include "tests/platform/NtCtlImageBuilder.h"

namespace zarnix::app {
namespace {

namespace fs = std::filesystem;
using test::Output;
using test::Pattern;
using test::Shell;

void WriteHostFile(const fs::path& path, const std::vector<std::uint8_t>& data) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// The inode fls gives the file of that name in the root (any case).
std::string InodeOf(const std::string& image, const std::string& name) {
  std::istringstream in(Output("fls " + image + " 2>/dev/null"));
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t tab = line.find('\t');
    const std::size_t colon = line.find(':');
    if (tab == std::string::npos || colon == std::string::npos || line.find('*') != std::string::npos) continue;
    std::string entry = line.substr(tab + 1);
    std::transform(entry.begin(), entry.end(), entry.begin(), [](unsigned char c) { return std::tolower(c); });
    if (entry != name) continue;
    const std::size_t blank = line.find(' ');
    return line.substr(blank + 1, colon - blank - 1);
  }
  return {};
}

// The data blocks istat reports for the file: FAT sectors, NTFS clusters of
// the unnamed stream, in file order.
std::vector<std::int64_t> DataBlocks(const std::string& image, const std::string& inode) {
  std::istringstream in(Output("istat " + image + " " + inode + " 2>/dev/null"));
  std::string line;
  std::vector<std::int64_t> blocks;
  bool collecting = false;
  while (std::getline(in, line)) {
    if (line.rfind("Sectors:", 0) == 0) {
      collecting = true;
      continue;
    }
    if (line.rfind("Type: ", 0) == 0) {
      collecting = line.rfind("Type: $DATA", 0) == 0 && line.find("Name: N/A") != std::string::npos &&
                   line.find("Non-Resident") != std::string::npos;
      continue;
    }
    if (!collecting) continue;
    std::istringstream ls(line);
    std::int64_t b = 0;
    while (ls >> b) blocks.push_back(b);
  }
  return blocks;
}

int CountRuns(const std::vector<std::int64_t>& blocks) {
  int runs = blocks.empty() ? 0 : 1;
  for (std::size_t i = 1; i < blocks.size(); ++i) runs += blocks[i] != blocks[i - 1] + 1;
  return runs;
}

enum class Kind { Fat32, Ntfs };

// Small files with holes between them, then the paging file and two other
// files written into the holes, so all three are fragmented.
bool BuildFat32(const fs::path& dir, const std::string& image) {
  if (Shell("mkfs.fat -C -F 32 -s 1 -n PAGED " + image + " 40960") != 0) return false;
  const std::string mt = "MTOOLS_SKIP_CHECK=1 ";
  const auto copy = [&](const std::string& name, std::size_t size, std::uint32_t seed) {
    WriteHostFile(dir / name, Pattern(size, seed));
    return Shell(mt + "mcopy -i " + image + " " + (dir / name).string() + " ::" + name) == 0;
  };
  for (int i = 1; i <= 12; ++i) {
    if (!copy("S" + std::to_string(i) + ".BIN", 9000 + 2048 * static_cast<std::size_t>(i), i)) return false;
  }
  // The rest of the volume taken, so what follows can only go into the holes.
  const std::string dirText = Output(mt + "mdir -i " + image + " ::");
  const std::size_t free = dirText.rfind(" bytes free");
  if (free == std::string::npos) return false;
  std::string digits;
  for (std::size_t i = dirText.rfind('\n', free) + 1; i < free; ++i) {
    if (std::isdigit(static_cast<unsigned char>(dirText[i]))) digits += dirText[i];
  }
  if (digits.empty() || !copy("BALLAST", std::stoull(digits), 60)) return false;
  for (int i = 1; i <= 12; i += 2) {
    if (Shell(mt + "mdel -i " + image + " ::S" + std::to_string(i) + ".BIN") != 0) return false;
  }
  return copy("PAGEFILE.SYS", 60000, 50) && copy("L1.BIN", 40000, 51) && copy("L2.BIN", 20000, 52) &&
         Shell(mt + "mdel -i " + image + " ::BALLAST") == 0;
}

// The same on NTFS: a volume filled with pads and ballast, every other pad
// freed, the paging file and another file written into the holes, then the
// ballast removed so the defragment has room.
bool BuildNtfs(const std::string& image) {
  std::setlocale(LC_ALL, "C.UTF-8");
  ::zarnix::testing::NtfsImageBuilder b(image);
  if (!b.Format(16) || !b.Mount()) return false;
  bool ok = b.Create("/", "Pad", true);
  for (int i = 0; i < 200 && ok; ++i) {
    ok = b.Create("/Pad", "pad" + std::to_string(i), false) &&
         b.Append("/Pad/pad" + std::to_string(i), Pattern(1024, 9));
  }
  // Their names go in before the volume is full: a folder's index cannot
  // grow into two-cluster holes.
  ok = ok && b.Create("/", "pagefile.sys", false) && b.Create("/", "frag.bin", false);
  ok = ok && b.Create("/", "ballast", false);
  while (ok && b.Append("/ballast", std::vector<std::uint8_t>(65536, 0))) {
  }
  while (ok && b.Append("/ballast", std::vector<std::uint8_t>(512, 0))) {
  }
  for (int i = 0; i < 200 && ok; i += 2) ok = b.Delete("/Pad", "pad" + std::to_string(i));
  ok = ok && b.Append("/pagefile.sys", Pattern(16 * 1024, 50)) && b.Append("/frag.bin", Pattern(8 * 1024, 51));
  ok = ok && b.Delete("/", "ballast");
  b.Unmount();
  return ok;
}

class MachinePagingFileTest : public ::testing::TestWithParam<Kind> {};

TEST_P(MachinePagingFileTest, StaysInPlaceThroughADefragmentAndIsDrawnAsThePagingFile) {
  const bool ntfs = GetParam() == Kind::Ntfs;
  if (Shell("command -v fls && command -v istat") != 0) GTEST_SKIP() << "sleuthkit missing";
  if (!ntfs && Shell("command -v mkfs.fat && command -v mcopy") != 0) GTEST_SKIP() << "dosfstools or mtools missing";
  const fs::path dir = fs::path(ZARNIX_BINARY_DIR) / "test-app-paging" / (ntfs ? "ntfs" : "fat32");
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string image = (dir / "d.img").string();
  ASSERT_TRUE(ntfs ? BuildNtfs(image) : BuildFat32(dir, image));
  const std::string inode = InodeOf(image, "pagefile.sys");
  ASSERT_FALSE(inode.empty());
  const std::vector<std::int64_t> before = DataBlocks(image, inode);
  ASSERT_GT(CountRuns(before), 1) << "the fixture's paging file must be fragmented";

  std::string error;
  auto machine = test::MachineWithImageDrive(dir / "machine", 'D', image, platform::Edition::WinXP, error);
  ASSERT_TRUE(machine.has_value()) << error;
  test::MachineWindow mw(*machine);
  mw.registry.CreateKey(platform::RegRoot::LocalMachine, ntfs::kMemoryManagementKey);
  mw.registry.SetValue(platform::RegRoot::LocalMachine, ntfs::kMemoryManagementKey, "PagingFiles",
                       platform::RegValue::Multi({"C:\\pagefile.sys 64 128", "D:\\pagefile.sys 16 32"}));
  ASSERT_TRUE(mw.Load());
  Zarn& w = *mw.window;
  ASSERT_EQ(w.State().CurrentDrive, DriveIndexOf('D'));

  // The paging file's first cell shows it, before and after the defragment.
  const auto expectDrawnAsPagingFile = [&](const char* when) {
    SCOPED_TRACE(when);
    const engine::EngineState& s = mw.engine->State();
    ASSERT_GT(s.PagingFileIndex, 0) << "the walk did not find the paging file";
    const engine::FileEntry& e = s.FileTable[static_cast<std::size_t>(s.PagingFileIndex)];
    EXPECT_TRUE(engine::IsPagingFileFlags(e.Flags));
    EXPECT_EQ(w.Map()->ShownKind(engine::CellOfCluster(s, e.FirstCluster)), CellKind::Swap);
  };
  w.RunAnalyze();
  ASSERT_TRUE(w.State().AnalysisValid) << mw.logStore.text;
  ASSERT_GT(w.LastSummary().FragmentedCount, 0) << "the fixture must have other fragmented files";
  expectDrawnAsPagingFile("after Analyze");

  w.RunDefragment();
  EXPECT_TRUE(w.State().DefragDone) << mw.logStore.text;
  EXPECT_TRUE(mw.messages.shown.empty()) << (mw.messages.shown.empty() ? "" : mw.messages.shown[0]);
  // Every other file is whole; the paging file is left in its pieces.
  const engine::EngineState& s = mw.engine->State();
  for (std::int32_t i = 1; i <= s.FileTableCount; ++i) {
    const std::uint32_t flags = s.FileTable[static_cast<std::size_t>(i)].Flags;
    if ((flags & engine::Fragmented) && !(flags & engine::Folder)) {
      EXPECT_EQ(i, s.PagingFileIndex) << engine::FilePathOf(s, i) << " is still fragmented";
    }
  }
  // (A cell it shares with a file that moved is redrawn by the window's
  // map, not by the engine: the map of a new analysis is what is checked.)
  w.RunAnalyze();
  expectDrawnAsPagingFile("after Defragment");
  mw.volumes.End();

  EXPECT_EQ(DataBlocks(image, inode), before);
  EXPECT_EQ(Shell(ntfs ? "ntfsfix -n " + image : "fsck.fat -n " + image), 0);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, MachinePagingFileTest, ::testing::Values(Kind::Fat32, Kind::Ntfs),
                         [](const ::testing::TestParamInfo<Kind>& p) { return p.param == Kind::Ntfs ? "Ntfs" : "Fat32"; });

}  // namespace
}  // namespace zarnix::app
