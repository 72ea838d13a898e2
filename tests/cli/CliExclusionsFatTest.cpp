// A defragment keeps the user's exclusions in place on a FAT32 volume: a
// file type, a folder typed in other letters than its long name, and a file
// over the size limit keep every cluster where it was (istat), while the
// other fragmented files are made whole and fsck.fat finds nothing. The
// exclusions come from the command line for a bare image, and from the
// machine's registry (set with `zarnix-machine reg add`) for its drive.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/MachineTool.h"
#include "tests/cli/CliRun.h"
#include "tests/fat/FatImageFixture.h"

using namespace zarnix;
using namespace zarnix::testing;

namespace {

constexpr const char* kSummary = "My Documents/Reports 2003/Summary 2003.doc";  // in an excluded folder
constexpr const char* kHoliday = "PICS/Holiday.jpg";                             // an excluded type
constexpr const char* kHuge = "HUGE.BIN";                                        // over the size limit
constexpr const char* kNote = "PICS/Note.txt";                                   // beside the .jpg: moves
constexpr const char* kPlain = "OTHER/Plain.dat";                                // moves

// The sectors istat lists for a file: equal lists, unchanged runs.
std::string SectorListOf(const FatImage& img, const std::string& path) {
  const auto inodes = img.FlsInodes();
  const auto it = inodes.find(path);
  if (it == inodes.end()) return {};
  const std::string text = RunCommand("istat " + ShellQuote(img.path().string()) + " " + it->second);
  const auto at = text.find("Sectors:");
  return at == std::string::npos ? std::string() : text.substr(at);
}

int CountRuns(const FatImage& img, const std::string& path) {
  const auto inodes = img.FlsInodes();
  const auto it = inodes.find(path);
  return it == inodes.end() ? 0 : img.IstatRunCount(it->second);
}

// mtools allocates from the FSInfo hint on FAT32; pointing it at the start
// makes the next file fill the lowest holes.
void AllocateFromTheStart(const FatImage& img) {
  const std::uint64_t fsinfo = img.LoadLe(48, 2) * img.LoadLe(11, 2);
  img.PatchLe(fsinfo + 492, 2, 4);
}

// Every file of interest in two or more pieces: the two-cluster files
// land in one-cluster holes, the 2100-cluster one (just over 1 MB) begins
// in a hole below a file that stays.
FatImage BuildVolume(const fs::path& path) {
  FatImage img = FatImage::Create(path, {.fatBits = 32, .clusters = 65525});
  for (const char* dir : {"/My Documents", "/My Documents/Reports 2003", "/PICS", "/OTHER"}) img.MakeDir(dir);
  const char* small[] = {kSummary, kHoliday, kNote, kPlain};
  const int holes = 2 * static_cast<int>(std::size(small));
  for (int i = 0; i < 2 * holes; ++i) img.AddFile("/SP" + std::to_string(i) + ".DAT", std::string(512, 's'));
  for (int i = 0; i < 2 * holes; i += 2) img.Delete("/SP" + std::to_string(i) + ".DAT");
  AllocateFromTheStart(img);
  for (const char* file : small) img.AddFile(std::string("/") + file, std::string(1023, 'f'));
  img.AddFile("/HOLE.DAT", std::string(512, 'h'));
  img.AddFile("/WALL.DAT", std::string(512, 'w'));
  img.Delete("/HOLE.DAT");
  AllocateFromTheStart(img);
  img.AddFile(std::string("/") + kHuge, std::string(2100 * 512, 'H'));
  return img;
}

struct ExclusionCase {
  const char* name;
  const char* edition;  // "" for a bare image
};

class CliExclusionsFat : public ::testing::TestWithParam<ExclusionCase> {};

TEST_P(CliExclusionsFat, ExcludedFilesKeepTheirClustersAndTheOthersAreMadeWhole) {
  const ExclusionCase c = GetParam();
  TempDir dir;
  const fs::path image = dir.path() / "d.img";
  FatImage img = BuildVolume(image);
  for (const char* file : {kSummary, kHoliday, kHuge, kNote, kPlain}) {
    ASSERT_GE(CountRuns(img, file), 2) << file << " is not fragmented in the fixture";
  }
  std::map<std::string, std::string> before;
  for (const char* file : {kSummary, kHoliday, kHuge}) before[file] = SectorListOf(img, file);

  std::vector<std::string> args;
  if (*c.edition == '\0') {
    args = {"defrag", image.string(), "--no-map", "--exclude", ".JPG", "--exclude", "/my documents/REPORTS 2003/",
            "--size-limit", "1"};
  } else {
    const fs::path machine = dir.path() / "machine";
    fs::create_directories(machine / "drives" / "C" / "WINDOWS");
    std::ofstream(machine / "machine.ini") << "[Machine]\nEdition=" << c.edition
                                           << "\nMemoryMB=64\n[Drives]\nC=folder:drives/C\nD=image:"
                                           << image.string() << "\n";
    const std::string settings = "HKLM\\Software\\Halvorn\\Zarnix\\Settings";
    const std::vector<std::vector<std::string>> values = {
        {settings + "\\Excluded", "0", "REG_SZ", ".jpg"},
        {settings + "\\Excluded", "1", "REG_SZ", "d:\\my documents\\REPORTS 2003"},
        {settings, "NoHugeDefrag", "REG_DWORD", "1"},
        {settings, "DefragLim", "REG_DWORD", "1"},
    };
    for (const auto& v : values) {
      std::ostringstream out, err;
      ASSERT_EQ(platform::RunMachineTool({"--machine", machine.string(), "reg", "add", v[0], "/v", v[1], "/t", v[2],
                                          "/d", v[3], "/f"},
                                         out, err, {}),
                0)
          << err.str();
    }
    args = {"defrag", "D:", "--machine", machine.string(), "--no-map"};
  }

  const CliRun run = RunCli(args);
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  for (const auto& [file, sectors] : before) {
    EXPECT_EQ(SectorListOf(img, file), sectors) << file << " was moved";
  }
  EXPECT_EQ(CountRuns(img, kNote), 1) << run.out;
  EXPECT_EQ(CountRuns(img, kPlain), 1) << run.out;
  EXPECT_EQ(img.Facts().exitStatus, 0) << "fsck.fat -n finds damage";
}

INSTANTIATE_TEST_SUITE_P(Targets, CliExclusionsFat,
                         ::testing::Values(ExclusionCase{"BareImage", ""}, ExclusionCase{"MachineXP", "XP"},
                                           ExclusionCase{"Machine98SE", "98SE"}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(CliExclusionOptions, EntriesThatCannotBeHonouredAreRefused) {
  TempDir dir;
  const fs::path image = dir.path() / "d.img";
  FatImage::Create(image, {.fatBits = 16, .clusters = 5000});
  const std::string before = Sha256Of(image);
  struct Refusal {
    std::vector<std::string> options;
    const char* says;
  };
  const Refusal cases[] = {
      {{"--exclude", "E:\\Music"}, "the volume is drive C:"},
      {{"--exclude", "Music"}, "give an extension (.mp3) or a path"},
      {{"--exclude", "/Music/*.mp3"}, "takes no wildcards"},
      {{"--size-limit", "0"}, "--size-limit"},
      {{"--size-limit", "1000"}, "--size-limit"},
  };
  for (const Refusal& r : cases) {
    std::vector<std::string> args = {"defrag", image.string(), "--no-map"};
    args.insert(args.end(), r.options.begin(), r.options.end());
    const CliRun run = RunCli(args);
    EXPECT_EQ(run.code, 2) << r.options[1];
    EXPECT_NE(run.err.find(r.says), std::string::npos) << run.err;
    EXPECT_EQ(run.err.rfind("zarnix-cli: ", 0), 0u) << run.err;
  }
  EXPECT_EQ(Sha256Of(image), before);
  // With --drive the image is that drive, and a path on it is taken.
  const CliRun taken = RunCli({"analyze", image.string(), "--drive", "E:", "--no-map", "--exclude", "E:\\Music"});
  EXPECT_EQ(taken.code, 0) << taken.err;
}

}  // namespace
