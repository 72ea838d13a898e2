// zarnix-cli erase on the drives of machines: the default machine's D:
// (FAT32) and E: (NTFS) under Windows XP, a FAT16 drive under Windows 98 SE
// (the direct writes through the 9x device), and a bare image. Checked with
// the independent tools: every unallocated unit holds the pattern, files
// and free count unchanged, checkers content, no erase file left.
#include <gtest/gtest.h>

#include <fstream>

#include "cli/CliErase.h"
#include "platform/defaultmachine/DefaultMachine.h"
#include "platform/registry/RegistryFiles.h"
#include "platform/boot/DelayedRenames.h"
#include "tests/cli/CliJson.h"
#include "tests/cli/CliRun.h"
#include "tests/system/EraseImageChecks.h"

using namespace zarnix;
using namespace zarnix::testing;

namespace {

// The default machine's sample drives, made once for the whole suite.
class CliErase : public ::testing::Test {
 protected:
  // Builds the default drives once into pristine_ and only remembers where they are; each test
  // works on its own copy made by MakeMachine, so no case sees another's erase. A failure is kept
  // in setupError_ instead of being asserted, because no test is running yet to fail.
  static void SetUpTestSuite() {
    pristine_ = new TempDir();
    platform::DefaultDriveOptions options;
    options.withFloppy = false;
    auto drives = platform::CreateDefaultDrives(pristine_->path(), options);
    if (!drives) {
      setupError_ = new std::string(drives.error().message);
      return;
    }
    // With the floppy left out, D is taken as the FAT32 image and any other drive letter as the
    // NTFS one.
    for (const auto& d : *drives) (d.letter == 'D' ? fat32_ : ntfs_) = d.image;
  }
  // The pointers are reset after deletion so a later run of the suite in the same process starts
  // from nothing.
  static void TearDownTestSuite() {
    delete pristine_;
    delete setupError_;
    pristine_ = nullptr;
    setupError_ = nullptr;
  }
  // A fatal failure in SetUp makes googletest skip the test body, so every case reports the setup
  // message instead of running on paths that were never set.
  void SetUp() override {
    if (setupError_ != nullptr) GTEST_FAIL() << *setupError_;
  }

  // A machine of the edition with one image drive (a copy of image) at letter.
  fs::path MakeMachine(const std::string& edition, char letter, const fs::path& image) {
    // The machine folder has a C drive that is a plain folder with a WINDOWS folder, plus the one
    // image drive at the given letter.
    const fs::path machine = dir_.path() / "machine";
    fs::create_directories(machine / "drives" / "C" / "WINDOWS");
    const fs::path copy = dir_.path() / (std::string(1, letter) + ".img");
    // The CLI writes to this copy, never to the suite's pristine images; image_ records it so the
    // checks below read what the erase wrote.
    fs::copy_file(image, copy, fs::copy_options::overwrite_existing);
    std::ofstream(machine / "machine.ini") << "[Machine]\nEdition=" << edition << "\nMemoryMB=64\n[Drives]\nC=folder:drives/C\n"
                                           << letter << "=image:" << copy.string() << "\n";
    image_ = copy;
    return machine;
  }

  static TempDir* pristine_;
  static std::string* setupError_;
  static fs::path fat32_, ntfs_;
  TempDir dir_;
  fs::path image_;
};

TempDir* CliErase::pristine_ = nullptr;
std::string* CliErase::setupError_ = nullptr;
fs::path CliErase::fat32_, CliErase::ntfs_;

// A FAT16 volume with files left and files deleted: their old content lies
// in the free space until erased.
fs::path MakeFat16WithLeftovers(const fs::path& dir) {
  const fs::path image = dir / "fat16.img";
  // A FAT16 volume of 6000 clusters of 4 sectors each.
  FatImage img = FatImage::Create(image, {.fatBits = 16, .clusters = 6000, .sectorsPerCluster = 4});
  img.MakeDir("/DOCS");
  for (int i = 0; i < 12; ++i) {
    // File i holds 1500 + 2100 * i bytes of one letter, for example F0 with 1500 A's and F11 with
    // 24600 L's.
    img.AddFile("/DOCS/F" + std::to_string(i) + ".TXT", std::string(1500 + 2100 * i, static_cast<char>('A' + i)));
  }
  // Deletes F0, F3, F6 and F9, leaving eight files, which is the minimum the drive test asserts
  // on.
  for (int i = 0; i < 12; i += 3) img.Delete("/DOCS/F" + std::to_string(i) + ".TXT");
  return image;
}

struct EraseCase {
  const char* name;
  const char* edition;
  char letter;
  // Chooses the source image in the test: kind 2 builds a fresh FAT16 volume for each case.
  int kind;  // 0: default FAT32, 1: default NTFS, 2: FAT16 with leftovers
  const char* pattern;
  std::uint8_t byte;
  // True makes the target the image path itself, with no --machine given.
  bool bareImage;
};

class CliEraseDrives : public CliErase, public ::testing::WithParamInterface<EraseCase> {};

TEST_P(CliEraseDrives, EveryFreeUnitHoldsThePatternAndNothingElseChanged) {
  const EraseCase c = GetParam();
  const fs::path source = c.kind == 0 ? fat32_ : c.kind == 1 ? ntfs_ : MakeFat16WithLeftovers(dir_.path());
  const fs::path machine = MakeMachine(c.edition, c.letter, source);
  // dirtyUnits counts unallocated units that do not yet hold the pattern byte; a fixture with none
  // would let an erase that writes nothing pass.
  const UnallocatedScan before = ScanUnallocated(image_, c.byte);
  ASSERT_GT(before.dirtyUnits, 0) << "the free space holds nothing to erase: the fixture proves nothing";
  const auto hashes = FileHashes(image_);
  ASSERT_GE(hashes.size(), 8u) << "too few files were read back";
  // The erase file must be gone again, so the free cluster count has to come back exactly.
  const std::int64_t freeBefore = FreeClusters(image_);

  // A drive is named as its letter and a colon and found through --machine; a bare image is named
  // by its path.
  std::vector<std::string> args = {"erase", c.bareImage ? image_.string() : std::string(1, c.letter) + ":", "--json"};
  if (!c.bareImage) args.insert(args.end(), {"--machine", machine.string()});
  if (c.pattern != nullptr) args.insert(args.end(), {"--pattern", c.pattern});
  const CliRun run = RunCli(args);
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  const nlohmann::json j = ParseCliJson(run.out);
  EXPECT_TRUE(j["completed"].get<bool>());
  EXPECT_TRUE(j["error"].is_null()) << run.out;
  // With no --pattern given, the expected byte is 0x55, the value the cases without a pattern
  // carry.
  EXPECT_EQ(j["pattern"].get<int>(), c.byte);

  const UnallocatedScan after = ScanUnallocated(image_, c.byte);
  EXPECT_GT(after.units, 0);
  EXPECT_EQ(after.dirtyUnits, 0) << "first unit not erased: " << after.firstDirty << " of " << after.units;
  EXPECT_EQ(FreeClusters(image_), freeBefore);
  EXPECT_EQ(ChangedFiles(hashes, FileHashes(image_)), std::vector<std::string>{});
  const auto [rc, said] = CheckVolume(image_);
  EXPECT_EQ(rc, 0) << said;
  EXPECT_FALSE(HasEraseFile(image_));
  // Only checked for the default drives under a machine: a value named "Zarnix.zap " plus the
  // drive letter and a colon must not remain under the rename operations key.
  if (!c.bareImage && c.kind != 2) {
    // The delete-at-restart request for the erase file is withdrawn again.
    platform::RegistryFiles reg(machine / "registry");
    EXPECT_FALSE(reg.GetValue(platform::RegRoot::LocalMachine, platform::kFileRenameOperationsKey,
                              std::string("Zarnix.zap ") + c.letter + ":"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Drives, CliEraseDrives,
    ::testing::Values(EraseCase{"DefaultFat32UnderXp", "XP", 'D', 0, nullptr, 0x55, false},
                      EraseCase{"DefaultNtfs", "XP", 'E', 1, nullptr, 0x55, false},
                      EraseCase{"Fat16Under98SE", "98SE", 'D', 2, "0", 0x00, false},
                      EraseCase{"BareFat16ImageAs98SE", "98SE", 'D', 2, "0xF6", 0xF6, true},
                      EraseCase{"Fat16UnderXp", "XP", 'F', 2, "170", 0xAA, false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(CliErasePattern, TakesBytesInDecimalHexOrOctalAndRefusesTheRest) {
  struct Row {
    const char* text;
    bool ok;
    std::uint8_t byte;
  };
  // "010" is octal and gives 8; "256" and "0x100" fall just past a byte, and "-1", the empty
  // string and trailing letters are refused.
  for (const Row& r : {Row{"0x55", true, 0x55}, Row{"255", true, 255}, Row{"0", true, 0}, Row{"010", true, 8},
                       Row{"0xFF", true, 255}, Row{"256", false, 0}, Row{"-1", false, 0}, Row{"", false, 0},
                       Row{"12abc", false, 0}, Row{"0x100", false, 0}}) {
    std::uint8_t b = 7;
    EXPECT_EQ(cli::ParsePatternByte(r.text, b), r.ok) << r.text;
    if (r.ok) {
      EXPECT_EQ(b, r.byte) << r.text;
    }
  }
}

TEST(CliEraseTargets, BadTargetsAndPatternsExitTwoAndWriteNothing) {
  TempDir dir;
  const fs::path image = MakeFat16WithLeftovers(dir.path());
  const std::string before = Sha256Of(image);
  const fs::path notVolume = dir.path() / "zeros.img";
  std::ofstream(notVolume) << std::string(1 << 20, '\0');
  // A missing file, a megabyte of zeros that is no volume, an out-of-range pattern and an unknown
  // edition; each must exit 2.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"erase", (dir.path() / "missing.img").string()},
        std::vector<std::string>{"erase", notVolume.string()},
        std::vector<std::string>{"erase", image.string(), "--pattern", "300"},
        std::vector<std::string>{"erase", image.string(), "--pattern", "0x55", "--json", "--edition", "Win3"}}) {
    const CliRun run = RunCli(args);
    EXPECT_EQ(run.code, 2) << args[1] << " " << run.out << run.err;
  }
  // The three runs that name the real image must leave its hash unchanged.
  EXPECT_EQ(Sha256Of(image), before);
  // Even when refusing, --json output still carries a non-null error field.
  const CliRun json = RunCli({"erase", notVolume.string(), "--json"});
  EXPECT_EQ(json.code, 2);
  EXPECT_FALSE(ParseCliJson(json.out)["error"].is_null()) << json.out;
}

// The erase file an interrupted erase left goes with the next defragment of
// the drive on the NT family, which would otherwise find its space taken.
TEST(CliEraseLeftover, TheNextDefragmentRemovesALeftEraseFile) {
  for (const bool ntfs : {true, false}) {
    SCOPED_TRACE(ntfs ? "NTFS" : "FAT16 under XP");
    TempDir dir;
    fs::path image;
    const fs::path zap = dir.path() / "zap";
    // 'U' is the byte 0x55, the default erase pattern, so the leftover looks like a real erase
    // file's content.
    std::ofstream(zap, std::ios::binary) << std::string(200000, 'U');
    int rc = -1;
    if (ntfs) {
      image = dir.path() / "n.img";
      RunCommand("truncate -s 16M " + ShellQuote(image.string()) + " && mkntfs -F -f -q " + ShellQuote(image.string()), &rc);
      ASSERT_EQ(rc, 0);
      RunCommand("ntfscp -f " + ShellQuote(image.string()) + " " + ShellQuote(zap.string()) + " Zarnix.zap", &rc);
    } else {
      image = MakeFat16WithLeftovers(dir.path());
      RunCommand("MTOOLS_SKIP_CHECK=1 mcopy -i " + ShellQuote(image.string()) + " " + ShellQuote(zap.string()) +
                     " ::Zarnix.zap",
                 &rc);
    }
    ASSERT_EQ(rc, 0);
    ASSERT_TRUE(HasEraseFile(image));
    const auto before = FileHashes(image);
    // The defragment runs under XP, the NT family, which is where this leftover is removed.
    const CliRun run = RunCli({"defrag", image.string(), "--edition", "XP", "--no-map", "-q"});
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_FALSE(HasEraseFile(image));
    auto after = FileHashes(image);
    // Exactly one file fewer: the erase file, which FileHashes counted before the defragment.
    EXPECT_EQ(after.size() + 1, before.size());
    const auto [status, said] = CheckVolume(image);
    EXPECT_EQ(status, 0) << said;
  }
}

}  // namespace
