// The fragmentation figure is one number wherever it is shown: the window's
// caption under the scale, `zarnix-cli analyze --json` on the same machine
// drive, and the engine's own figure after the window's pass. Each case is a
// FAT or NTFS image built at test time (mkfs.fat and mtools, mkntfs and a
// libntfs-3g builder writing interleaved files), with every chain, none or
// some fragmented, and with fragmented files the pass must leave in place
// (a FAT folder under NT, the paging file named in "PagingFiles").
#include <QLabel>
#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "AppFakes.h"
#include "MachineWindow.h"
#include "app/Zarn.h"
#include "engine/MapModel.h"
#include "ntfs/PagingFiles.h"
#include "platform/registry/RegistryFiles.h"
#include "tests/TestPaths.h"
#include "tests/cli/CliJson.h"
#include "tests/cli/CliRun.h"
#include "tests/platform/NtCtlImageBuilder.h"

namespace zarnix::app {
namespace {

using test::Pattern;
using test::Shell;
namespace fs = std::filesystem;

// mtools over one FAT image; every step checked.
struct FatBuilder {
  fs::path dir;
  std::string image;
  bool ok = true;
  bool fat32 = false;

  bool Format(int bits, int sizeKb) {
    ok = Shell("mkfs.fat -C -F " + std::to_string(bits) + " -s 1 " + image + " " + std::to_string(sizeKb)) == 0;
    fat32 = bits == 32;
    return ok;
  }
  // mtools allocates on FAT32 after the FSInfo "next free" hint (sector 1
  // as mkfs.fat writes it); pointing it at the start makes the next file
  // take the holes left by deletes.
  void Rewind() {
    if (!fat32) return;
    std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(512 + 492);
    const char two[4] = {2, 0, 0, 0};
    f.write(two, 4);
  }
  void Put(const std::string& path, std::size_t size) {
    const fs::path src = dir / "src.bin";
    {
      std::ofstream f(src, std::ios::binary | std::ios::trunc);
      const std::vector<std::uint8_t> b = Pattern(size, static_cast<std::uint32_t>(path.size() * 131 + size));
      f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    ok = ok && Shell("MTOOLS_SKIP_CHECK=1 mcopy -o -i " + image + " " + src.string() + " ::" + path) == 0;
  }
  void Delete(const std::string& path) { ok = ok && Shell("MTOOLS_SKIP_CHECK=1 mdel -i " + image + " ::" + path) == 0; }
  void MakeDir(const std::string& path) { ok = ok && Shell("MTOOLS_SKIP_CHECK=1 mmd -i " + image + " ::" + path) == 0; }
  // One-cluster files F0..F(2n-1), the even ones deleted, then n/2
  // two-cluster files: mtools takes the lowest free cluster, so each of
  // them lands in two holes.
  void Interleave(int n) {
    for (int i = 0; i < 2 * n; ++i) Put("/F" + std::to_string(i) + ".DAT", 512);
    for (int i = 0; i < 2 * n; i += 2) Delete("/F" + std::to_string(i) + ".DAT");
    Rewind();
    for (int i = 0; i < n / 2; ++i) Put("/BIG" + std::to_string(i) + ".DAT", 1023);
  }
};

enum class Shape { None, Every, Some };

struct FigureCase {
  const char* name;
  bool ntfs;
  Shape shape;
  int percent;            // the figure the fixture gives, -1 when it depends on the formatter
  bool fixedFragmented;   // a fragmented paging file the pass must leave in place
  bool pagingFile;        // "PagingFiles" names D:\pagefile.sys
  bool defragmentFirst;   // the window defragments before the figures are read
  std::function<bool(const fs::path& dir, const std::string& image)> build;
};

bool FatNone(const fs::path& dir, const std::string& image) {
  FatBuilder b{dir, image};
  if (!b.Format(16, 8192)) return false;
  for (int i = 0; i < 3; ++i) b.Put("/WHOLE" + std::to_string(i) + ".BIN", 3000 + 1000 * static_cast<std::size_t>(i));
  return b.ok;
}

bool FatEvery(const fs::path& dir, const std::string& image) {
  FatBuilder b{dir, image};
  if (!b.Format(16, 8192)) return false;
  b.Interleave(2);  // F1, F3 and BIG0 over holes 0 and 2
  b.Delete("/F1.DAT");
  b.Delete("/F3.DAT");
  return b.ok;
}

bool FatSome(const fs::path& dir, const std::string& image) {
  FatBuilder b{dir, image};
  if (!b.Format(16, 8192)) return false;
  b.Interleave(4);  // F1 F3 F5 F7 whole, BIG0 and BIG1 in two pieces each
  for (const char* f : {"/F1.DAT", "/F3.DAT", "/F5.DAT"}) b.Delete(f);
  return b.ok;  // 2 of 3 chains: 66.7 shows as 67
}

// A folder grown one cluster at a time with a root file written behind
// each cluster, plus a fragmented file: under NT the pass makes FAT folders
// whole where they stand and counts them apart from the files it moves.
bool FatFolderUnderNt(const fs::path& dir, const std::string& image) {
  FatBuilder b{dir, image};
  if (!b.Format(16, 8192)) return false;
  b.MakeDir("/DIR");
  for (int round = 0; round < 4; ++round) {
    b.Put("/ROOT" + std::to_string(round) + ".BIN", 700);
    for (int k = 0; k < 16; ++k) b.Put("/DIR/F" + std::to_string(round) + "_" + std::to_string(k) + ".BIN", 300);
  }
  b.Interleave(2);
  return b.ok;
}

// A fragmented paging file and other fragmented files on FAT32.
bool FatPagingFile(const fs::path& dir, const std::string& image) {
  FatBuilder b{dir, image};
  if (!b.Format(32, 40960)) return false;
  for (int i = 0; i < 8; ++i) b.Put("/S" + std::to_string(i) + ".BIN", 512);
  for (int i = 0; i < 8; i += 2) b.Delete("/S" + std::to_string(i) + ".BIN");
  b.Rewind();
  b.Put("/PAGEFILE.SYS", 1500);  // three holes
  b.Put("/OTHER.BIN", 1000);     // the fourth hole and beyond
  return b.ok;
}

bool NtfsNone(const fs::path&, const std::string& image) {
  std::setlocale(LC_ALL, "C.UTF-8");
  ::zarnix::testing::NtfsImageBuilder b(image);
  if (!b.Format(16) || !b.Mount()) return false;
  bool ok = b.Create("/", "whole.bin", false) && b.Append("/whole.bin", Pattern(40000, 1));
  b.Unmount();
  return ok;
}

// Two-cluster pads filling the volume with a ballast file, every other pad
// freed, then the named files written into the holes.
bool NtfsInterleaved(const std::string& image, bool pagingFile) {
  std::setlocale(LC_ALL, "C.UTF-8");
  ::zarnix::testing::NtfsImageBuilder b(image);
  if (!b.Format(16) || !b.Mount()) return false;
  bool ok = b.Create("/", "Pad", true);
  for (int i = 0; i < 200 && ok; ++i) {
    ok = b.Create("/Pad", "pad" + std::to_string(i), false) && b.Append("/Pad/pad" + std::to_string(i), Pattern(1024, 9));
  }
  // Names first: a folder's index cannot grow into two-cluster holes.
  ok = ok && b.Create("/", "frag.bin", false) && b.Create("/", "whole.bin", false) &&
       (!pagingFile || b.Create("/", "pagefile.sys", false)) && b.Create("/", "ballast", false);
  ok = ok && b.Append("/whole.bin", Pattern(1000, 3));
  while (ok && b.Append("/ballast", std::vector<std::uint8_t>(65536, 0))) {
  }
  while (ok && b.Append("/ballast", std::vector<std::uint8_t>(512, 0))) {
  }
  for (int i = 0; i < 200 && ok; i += 2) ok = b.Delete("/Pad", "pad" + std::to_string(i));
  ok = ok && b.Append("/frag.bin", Pattern(8 * 1024, 51));
  if (pagingFile) ok = ok && b.Append("/pagefile.sys", Pattern(16 * 1024, 50));
  ok = ok && b.Delete("/", "ballast");
  b.Unmount();
  return ok;
}

int CaptionPercent(const QLabel* caption) {
  const std::string text = caption->text().toStdString();
  std::size_t digits = 0;
  while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
  if (digits == 0 || text.substr(digits) != "% frag.") return -1;
  return std::stoi(text.substr(0, digits));
}

void PrintTo(const FigureCase& c, std::ostream* os) { *os << c.name; }

class FragmentationFigureTest : public ::testing::TestWithParam<FigureCase> {};

TEST_P(FragmentationFigureTest, CaptionCommandLineAndEngineShowOneNumber) {
  const FigureCase& c = GetParam();
  if (c.ntfs ? Shell("command -v mkntfs") != 0 : Shell("command -v mkfs.fat && command -v mcopy") != 0) {
    GTEST_SKIP() << "formatting tools missing";
  }
  const fs::path dir = fs::path(ZARNIX_BINARY_DIR) / "test-app-figures" / c.name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string image = (dir / "d.img").string();
  ASSERT_TRUE(c.build(dir, image)) << "fixture";

  std::string error;
  auto machine = test::MachineWithImageDrive(dir / "machine", 'D', image, platform::Edition::WinXP, error);
  ASSERT_TRUE(machine.has_value()) << error;
  test::MachineWindow mw(*machine);
  if (c.pagingFile) {
    // The window reads the machine's registry through its fake, the command
    // line through the machine's registry files: both name the file.
    platform::RegistryFiles files(machine->RegistryFolder());
    for (platform::Registry* r : {static_cast<platform::Registry*>(&mw.registry), static_cast<platform::Registry*>(&files)}) {
      r->CreateKey(platform::RegRoot::LocalMachine, ntfs::kMemoryManagementKey);
      r->SetValue(platform::RegRoot::LocalMachine, ntfs::kMemoryManagementKey, "PagingFiles",
                  platform::RegValue::Multi({"D:\\pagefile.sys 16 32"}));
    }
  }
  ASSERT_TRUE(mw.Load());
  Zarn& w = *mw.window;
  w.RunAnalyze();
  ASSERT_TRUE(w.State().AnalysisValid) << mw.logStore.text;
  if (c.defragmentFirst) {
    w.RunDefragment();
    ASSERT_TRUE(w.State().DefragDone) << mw.logStore.text;
  }
  const engine::EngineState& s = mw.engine->State();
  const engine::FragmentationBar bar = engine::FragmentationBarOf(s);
  const auto* caption = w.findChild<QLabel*>("Label(2)");
  ASSERT_NE(caption, nullptr);
  const int shown = CaptionPercent(caption);
  SCOPED_TRACE("engine: " + std::to_string(s.FragmentedCount) + " fragmented, " + std::to_string(s.FragmentedFixed) +
               " fixed, " + std::to_string(s.FragmentedFolders) + " folders, " + std::to_string(s.ChainCount) +
               " chains");
  mw.volumes.End();

  const ::zarnix::testing::CliRun cli = ::zarnix::testing::RunCli(
      {"analyze", "D:", "--machine", (dir / "machine").string(), "--json", "--no-map"});
  ASSERT_EQ(cli.code, 0) << cli.err << cli.out;
  const long long cliPercent = ::zarnix::testing::JsonNumber(cli.out, "fragmentedPercent");
  const long long cliFragmented = ::zarnix::testing::JsonNumber(cli.out, "fragmentedFiles");
  const long long cliChains = ::zarnix::testing::JsonNumber(cli.out, "chains");

  EXPECT_EQ(shown, bar.Percent) << caption->text().toStdString();
  EXPECT_EQ(cliPercent, bar.Percent) << cli.out;
  EXPECT_EQ(cliChains, s.ChainCount);
  if (c.percent >= 0) {
    EXPECT_EQ(bar.Percent, c.percent);
  }
  // The fixture is what the case says it is.
  switch (c.shape) {
    case Shape::None: EXPECT_EQ(cliFragmented, 0); break;
    case Shape::Every: EXPECT_EQ(cliFragmented, cliChains); break;
    case Shape::Some:
      EXPECT_GT(cliFragmented, 0);
      EXPECT_LT(cliFragmented, cliChains);
      break;
  }
  if (c.fixedFragmented) {
    // The paging file is held in place in its pieces, before and after a
    // defragment, and is no fragmented file of the figure.
    ASSERT_GT(s.PagingFileIndex, 0) << "the walk did not find the paging file";
    const std::uint32_t flags = s.FileTable[static_cast<std::size_t>(s.PagingFileIndex)].Flags;
    EXPECT_TRUE(engine::IsPagingFileFlags(flags));
    EXPECT_NE(flags & engine::Fragmented, 0u) << "the fixture's paging file is whole";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Images, FragmentationFigureTest,
    ::testing::Values(
        FigureCase{"FatNone", false, Shape::None, 0, false, false, false, FatNone},
        FigureCase{"FatEveryChain", false, Shape::Every, 100, false, false, false, FatEvery},
        FigureCase{"FatSome", false, Shape::Some, 67, false, false, false, FatSome},
        FigureCase{"FatFolderUnderNt", false, Shape::Some, -1, false, false, false, FatFolderUnderNt},
        FigureCase{"Fat32PagingFile", false, Shape::Some, -1, true, true, false, FatPagingFile},
        FigureCase{"Fat32PagingFileAfterDefragment", false, Shape::None, 0, true, true, true, FatPagingFile},
        FigureCase{"NtfsNone", true, Shape::None, 0, false, false, false, NtfsNone},
        FigureCase{"NtfsSome", true, Shape::Some, -1, false, false, false,
                   [](const fs::path&, const std::string& image) { return NtfsInterleaved(image, false); }},
        FigureCase{"NtfsPagingFile", true, Shape::Some, -1, true, true, false,
                   [](const fs::path&, const std::string& image) { return NtfsInterleaved(image, true); }},
        FigureCase{"NtfsPagingFileAfterDefragment", true, Shape::None, 0, true, true, true,
                   [](const fs::path&, const std::string& image) { return NtfsInterleaved(image, true); }}),
    [](const ::testing::TestParamInfo<FigureCase>& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace zarnix::app
