#include <gtest/gtest.h>

#include <initializer_list>
#include <random>
#include <sstream>

#include "fat/FatMoverDeviceAccess.h"
#include "fat/FatReaderBackend.h"
#include "platform/FileBlockDevice.h"
#include "tests/fat/DefragHarness.h"
#include "tests/fat/DefragTestSupport.h"
#include "tests/support/IstatRuns.h"
#include "tests/support/PassThroughDevice.h"

using namespace zarnix;
using namespace zarnix::testing;

namespace {

struct VolumeCase {
  const char* name;
  int fatBits;
  unsigned sizeKb;
  unsigned sectorsPerCluster;
  std::size_t smallBytes;
};

// Tiny volumes of each FAT width with fragmented files in the root, in a
// folder and in a folder inside it (so folders move too).
const VolumeCase kVolumes[] = {
    {"Fat12", 12, 400, 2, 1500},
    {"Fat16", 16, 2400, 1, 1200},
    {"Fat32", 32, 34000, 1, 1200},
};

// A folder with subfolders whose own chain is fragmented (its entries
// outgrew its first cluster after a file was written behind it), so the
// defragment moves it and its subfolders' ".." entries must follow.
bool AddFragmentedFolder(FatFixture& fx, std::size_t bytes, std::mt19937& rng) {
  if (!fx.Mkdir("::/TOP") || !fx.Mkdir("::/TOP/IN1") || !fx.Mkdir("::/TOP/IN2")) return false;
  if (!fx.Put("::/TOP/IN1/A.TXT", FatFixture::Random(rng, bytes / 3)) ||
      !fx.Put("::/TOP/IN2/B.TXT", FatFixture::Random(rng, bytes / 2)) ||
      !fx.Put("::/BEHIND.BIN", FatFixture::Random(rng, bytes))) {
    return false;
  }
  return fx.PutEmpty("::/TOP", "E", 40);
}

bool BuildFragmented(FatFixture& fx, const VolumeCase& v, std::uint32_t seed) {
  std::mt19937 rng(seed);
  if (!fx.Make(v.fatBits, v.sizeKb, v.sectorsPerCluster)) return false;
  return AddFragmentedFolder(fx, v.smallBytes, rng) && fx.Fragment("::", 10, v.smallBytes, 3, rng) &&
         fx.Fragment("::/DOCS", 8, v.smallBytes, 2, rng) && fx.Fragment("::/DOCS/OLD", 6, v.smallBytes / 2, 2, rng);
}

// First cluster of the root folder entry named name.
std::int32_t FolderCluster(const engine::EngineState& s, const std::string& name) {
  for (std::int32_t k = 1; k <= s.FolderTableCount; ++k) {
    const auto& f = s.FolderTable[static_cast<std::size_t>(k)];
    if (f.ParentFolder == 0 && f.Name == name) return s.FileTable[static_cast<std::size_t>(f.FileIndex)].FirstCluster;
  }
  return -1;
}

std::unique_ptr<platform::FileBlockDevice> OpenImage(const std::filesystem::path& p) {
  int err = 0;
  auto dev = platform::FileBlockDevice::Open(p, true, platform::FileRange{}, err);
  EXPECT_TRUE(dev) << p << ": " << err;
  return dev;
}

std::int32_t FragmentedFiles(const engine::EngineState& s) {
  std::int32_t n = 0;
  for (std::int32_t i = 1; i <= s.FileTableCount; ++i) {
    if ((s.FileTable[static_cast<std::size_t>(i)].Flags & engine::Fragmented) != 0) ++n;
  }
  return n;
}

std::int32_t FreeRuns(const engine::EngineState& s) {
  std::int32_t n = 0;
  for (std::int32_t k = 1; k <= s.FreeLast; ++k) n += s.FreeLength[static_cast<std::size_t>(k)] > 0;
  return n;
}

// `files` fragmented files of `bytes` each, in `pieces` pieces, in `folder`.
struct FragmentStep {
  const char* folder;
  int files;
  std::size_t bytes;
  int pieces;
};

// A fresh volume in a scratch folder of its own, fragmented step by step.
::testing::AssertionResult FragmentedVolume(FatFixture& fx, const std::string& dir, int fatBits, unsigned sizeKb,
                                            unsigned sectorsPerCluster, std::mt19937& rng,
                                            std::initializer_list<FragmentStep> steps) {
  fx.dir = ScratchDir(dir);
  if (!fx.Make(fatBits, sizeKb, sectorsPerCluster)) return ::testing::AssertionFailure() << fx.lastError;
  for (const FragmentStep& f : steps) {
    if (!fx.Fragment(f.folder, f.files, f.bytes, f.pieces, rng)) return ::testing::AssertionFailure() << fx.lastError;
  }
  return ::testing::AssertionSuccess();
}

// The first (FAT12) width with its small files in one folder.
::testing::AssertionResult SmallFragmentedVolume(FatFixture& fx, const std::string& dir, std::mt19937& rng,
                                                 const char* folder, int files, int pieces) {
  const VolumeCase& v = kVolumes[0];
  return FragmentedVolume(fx, dir, v.fatBits, v.sizeKb, v.sectorsPerCluster, rng,
                          {{folder, files, v.smallBytes, pieces}});
}

// Renames a file on the image (mtools) and in the fixture's record of it.
::testing::AssertionResult RenameOnImage(FatFixture& fx, const std::string& from, const std::string& to) {
  const auto r = RunForResult("mren -i " + Quote(fx.image.string()) + " " + from + " " + to);
  if (r.exitCode != 0) return ::testing::AssertionFailure() << r.output;
  fx.files[to] = fx.files[from];
  fx.files.erase(from);
  return ::testing::AssertionSuccess();
}

enum class Fsck { Clean, Reclaimable };

// What every pass must leave: a volume fsck.fat passes (Clean: exit 0;
// Reclaimable: nothing worse than damage a checker reclaims) with every
// file reading back as it was written.
::testing::AssertionResult VolumeIntact(FatFixture& fx, Fsck want) {
  const FsckVerdict verdict = CheckImage(fx.image);
  if (want == Fsck::Clean ? verdict.exitCode != 0 : !verdict.onlyHarmless) {
    return ::testing::AssertionFailure() << "fsck.fat:\n" << verdict.output;
  }
  const std::vector<std::string> changed = fx.ChangedFiles(fx.image);
  if (!changed.empty()) return ::testing::AssertionFailure() << "changed: " << ::testing::PrintToString(changed);
  return ::testing::AssertionSuccess();
}

// An analysis (no move) of the image as it is now.
std::unique_ptr<DefragRun> Analyzed(const std::filesystem::path& image) {
  auto dev = OpenImage(image);
  return RunPass(*dev, {.defragment = false});
}

// Whether the pass listed the file at `path` as fixed.
bool ListedFixed(const PassUi& ui, const std::string& path) {
  for (const auto& [tag, listedPath, index] : ui.listed) {
    if (tag == '1' && listedPath == path) return true;
  }
  return false;
}

class DefragVolumes : public ::testing::TestWithParam<VolumeCase> {};

TEST_P(DefragVolumes, LeavesAConsistentVolumeWithWholeFilesAndOneFreeRun) {
  const VolumeCase& v = GetParam();
  FatFixture fx;
  fx.dir = ScratchDir(std::string("defrag-") + v.name);
  ASSERT_TRUE(BuildFragmented(fx, v, 7)) << fx.lastError;
  std::int32_t topBefore = 0;
  {
    auto before = Analyzed(fx.image);
    ASSERT_FALSE(before->state.Errors.ErrorOccurred) << before->state.Errors.ErrorText;
    ASSERT_GT(FragmentedFiles(before->state), 2) << "the fixture must start fragmented";
    topBefore = FolderCluster(before->state, "TOP");
    ASSERT_GT(topBefore, 0);
  }
  {
    auto dev = OpenImage(fx.image);
    auto run = RunPass(*dev, {.defragment = true, .strategic = false});
    EXPECT_FALSE(run->state.Errors.ErrorOccurred) << run->state.Errors.ErrorText << " " << run->state.Errors.ErrorSource;
    EXPECT_GT(run->state.MovedCount, 0);
    EXPECT_EQ(run->finalLockLevel, platform::vwin32::kNoLock);
    EXPECT_TRUE(run->messages.shown.empty());
  }
  EXPECT_TRUE(VolumeIntact(fx, Fsck::Clean));
  {
    auto after = Analyzed(fx.image);
    EXPECT_EQ(FragmentedFiles(after->state), 0);
    // The folder with subfolders moved (fsck checked their links).
    EXPECT_NE(FolderCluster(after->state, "TOP"), topBefore);
    EXPECT_EQ(FreeRuns(after->state), 1);
    ASSERT_GE(after->state.FreeLast, 1);
    const auto last = static_cast<std::size_t>(after->state.FreeLast);
    EXPECT_EQ(after->state.FreeStart[last] + after->state.FreeLength[last], after->state.LastCluster + 1);
  }
  {
    auto dev = OpenImage(fx.image);
    auto again = RunPass(*dev, {.defragment = true, .strategic = false});
    EXPECT_EQ(again->state.MovedCount, 0);
  }
}

TEST_P(DefragVolumes, StrategicPlacementLeavesNoFragmentedFile) {
  const VolumeCase& v = GetParam();
  FatFixture fx;
  fx.dir = ScratchDir(std::string("defrag-tb-") + v.name);
  ASSERT_TRUE(BuildFragmented(fx, v, 11)) << fx.lastError;
  {
    auto dev = OpenImage(fx.image);
    auto run = RunPass(*dev, {.defragment = true, .strategic = true});
    EXPECT_FALSE(run->state.Errors.ErrorOccurred) << run->state.Errors.ErrorText;
    EXPECT_EQ(run->state.FragmentedLeft, 0);
  }
  EXPECT_TRUE(VolumeIntact(fx, Fsck::Clean));
  auto dev = OpenImage(fx.image);
  auto after = RunPass(*dev, {.defragment = true, .strategic = true});
  EXPECT_EQ(FragmentedFiles(after->state), 0);
  EXPECT_EQ(after->state.MovedCount, 0);
}

INSTANTIATE_TEST_SUITE_P(Widths, DefragVolumes, ::testing::ValuesIn(kVolumes),
                         [](const auto& param) { return std::string(param.param.name); });

// Runs of the root folder's chain as sleuthkit's istat sees them (inode 2).
int RootRuns(const std::filesystem::path& image) {
  const std::string text = RunForResult("istat " + Quote(image.string()) + " 2").output;
  return IstatSectorRuns(text);
}

// A recorded pass: its writes and, for each barrier, how many writes came
// before it. Barriers with no write since the last (the device session's
// own, at lock and unlock) are left out: they separate nothing.
struct RecordedPass {
  std::vector<RecordingDevice::Write> writes;
  std::vector<std::size_t> barriers;
};

void Apply(std::vector<std::uint8_t>& image, const RecordingDevice::Write& w) {
  std::copy(w.data.begin(), w.data.end(), image.begin() + static_cast<std::ptrdiff_t>(w.offset));
}

// Writes the image and asks the checkers about it: empty when it holds
// nothing worse than reclaimable damage and every file its old content.
std::string CheckedDamage(FatFixture& fx, const std::vector<std::uint8_t>& image) {
  const auto at = fx.dir / "replayed.img";
  WriteHostFile(at, image);
  const FsckVerdict verdict = CheckImage(at, /*staleDotDot=*/true);
  if (!verdict.onlyHarmless) return verdict.output;
  const std::vector<std::string> changed = fx.ChangedFiles(at);
  return changed.empty() ? std::string() : "changed: " + ::testing::PrintToString(changed);
}

// The FAT32 root cluster field of the boot sector and of its backup.
constexpr std::size_t kRootClusterField = 44;
std::size_t BackupBootOffset(const std::vector<std::uint8_t>& image) {
  if (image.size() < 512) return 0;
  const std::size_t sector = image[50] | (image[51] << 8);
  const std::size_t bps = image[11] | (image[12] << 8);
  const bool fat32 = image[22] == 0 && image[23] == 0;  // no 16-bit FAT size
  return fat32 && sector != 0 && sector != 0xFFFF ? sector * bps : 0;
}

// As CheckedDamage; where the backup boot sector names another root chain
// than the boot sector, the volume is also checked as a repair that takes
// the backup would leave it: either root must be whole and intact.
std::string Damage(FatFixture& fx, const std::vector<std::uint8_t>& image) {
  std::string damage = CheckedDamage(fx, image);
  const std::size_t backup = BackupBootOffset(image);
  if (!damage.empty() || backup == 0 || backup + 512 > image.size() ||
      std::equal(image.begin() + kRootClusterField, image.begin() + kRootClusterField + 4,
                 image.begin() + static_cast<std::ptrdiff_t>(backup + kRootClusterField))) {
    return damage;
  }
  std::vector<std::uint8_t> fromBackup = image;
  std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(backup + kRootClusterField), 4,
              fromBackup.begin() + kRootClusterField);
  damage = CheckedDamage(fx, fromBackup);
  return damage.empty() ? damage : "with the backup boot sector's root:\n" + damage;
}

// The writes between two barriers may reach the disk in any order: replays
// writes first .. last - 1 backwards onto the image as it stood at first,
// checking after each. Returns the first damage found (empty: none).
std::string ReplayGroupBackwards(FatFixture& fx, const RecordedPass& pass, std::vector<std::uint8_t> image,
                                 std::size_t first, std::size_t last) {
  for (std::size_t w = last; w-- > first + 1;) {
    Apply(image, pass.writes[w]);
    std::string damage = Damage(fx, image);
    if (!damage.empty()) {
      return "writes " + std::to_string(w + 1) + ".." + std::to_string(last) + " of the group after " +
             std::to_string(first) + ":\n" + damage;
    }
  }
  return {};
}

// The image after the first n writes.
std::vector<std::uint8_t> ImageAfter(const std::vector<std::uint8_t>& original, const RecordedPass& pass, std::size_t n) {
  std::vector<std::uint8_t> image = original;
  for (std::size_t w = 0; w < n; ++w) Apply(image, pass.writes[w]);
  return image;
}

// Replays the recorded writes onto the original image and checks the volume
// after every prefix, and each group between two barriers backwards from
// the state at its opening barrier: a switch sharing a group with the copy
// it depends on, or a free sharing one with the switch, shows up there as a
// file with changed content or one pointing at free clusters. The moves of
// a pass share their barriers in groups, so this covers grouped moves. Then
// each barrier in turn is taken away: the replay of the group it leaves
// behind must find damage, or the barrier was not needed and the replay
// above proves nothing about it.
TEST(DefragCrashSafety, EveryPrefixOfTheWritesLeavesOnlyReclaimableDamage) {
  for (const VolumeCase& v : kVolumes) {
    SCOPED_TRACE(v.name);
    FatFixture fx;
    fx.dir = ScratchDir(std::string("crash-") + v.name);
    std::mt19937 rng(3);
    ASSERT_TRUE(fx.Make(v.fatBits, v.sizeKb, v.sectorsPerCluster)) << fx.lastError;
    ASSERT_TRUE(AddFragmentedFolder(fx, v.smallBytes, rng)) << fx.lastError;
    ASSERT_TRUE(fx.Fragment("::", 6, v.smallBytes, 2, rng)) << fx.lastError;
    ASSERT_TRUE(fx.Fragment("::/SUB", 4, v.smallBytes, 1, rng)) << fx.lastError;
    // The FAT32 root grows past the files behind it, so its move (the boot
    // sector and its backup switched) is among the recorded writes.
    const bool rootMoves = v.fatBits == 32;
    if (rootMoves) {
      ASSERT_TRUE(fx.PutEmpty("::", "R", 24)) << fx.lastError;
      ASSERT_GT(RootRuns(fx.image), 1) << "the fixture's root is whole";
    }
    const std::vector<std::uint8_t> original = ReadHostFile(fx.image);
    RecordedPass pass;
    std::int32_t moved = 0;
    {
      auto dev = OpenImage(fx.image);
      RecordingDevice recorder(*dev);
      auto run = RunPass(recorder, {.defragment = true, .strategic = false});
      ASSERT_FALSE(run->state.Errors.ErrorOccurred) << run->state.Errors.ErrorText;
      moved = run->state.MovedCount;
      ASSERT_GT(moved, 2);
      pass.writes = recorder.writes;
      for (std::size_t i = 0; i < recorder.syncsAfter.size(); ++i) {
        if (recorder.syncsAfter[i] > (pass.barriers.empty() ? 0 : pass.barriers.back())) {
          pass.barriers.push_back(recorder.syncsAfter[i]);
        }
      }
    }
    ASSERT_FALSE(pass.barriers.empty());
    EXPECT_EQ(pass.barriers.back(), pass.writes.size()) << "the last writes are made durable";
    // The moves really share barriers (two per move would be 2 x moved),
    // and the writes really go unseparated, or the replay proves nothing.
    EXPECT_LT(pass.barriers.size(), 2 * static_cast<std::size_t>(moved))
        << ::testing::PrintToString(pass.barriers) << " after " << pass.writes.size() << " writes";
    EXPECT_LT(pass.barriers.size(), pass.writes.size());

    std::vector<std::uint8_t> image = original;
    std::vector<std::uint8_t> durable = original;  // the state at the last barrier
    std::size_t durableWrites = 0;
    std::size_t nextBarrier = 0;
    EXPECT_EQ(Damage(fx, image), "") << "before any write";
    for (std::size_t k = 1; k <= pass.writes.size() && !HasFailure(); ++k) {
      Apply(image, pass.writes[k - 1]);
      EXPECT_EQ(Damage(fx, image), "") << "after " << k << " of " << pass.writes.size() << " writes";
      while (nextBarrier < pass.barriers.size() && pass.barriers[nextBarrier] < k) ++nextBarrier;
      if (nextBarrier < pass.barriers.size() && pass.barriers[nextBarrier] == k) {
        EXPECT_EQ(ReplayGroupBackwards(fx, pass, durable, durableWrites, k), "");
        durable = image;
        durableWrites = k;
      }
    }
    if (rootMoves) {
      WriteHostFile(fx.dir / "replayed.img", image);
      EXPECT_EQ(RootRuns(fx.dir / "replayed.img"), 1) << "the root was not made whole";
    }

    // FAT32 marks its free count unknown behind a barrier of its own before
    // the first move; that one orders nothing a checker could see.
    const std::size_t fsInfoBarrier = v.fatBits == 32 ? 1 : 0;
    std::size_t undetected = 0;
    for (std::size_t b = fsInfoBarrier; b + 1 < pass.barriers.size() && !HasFailure(); ++b) {
      const std::size_t opening = b == 0 ? 0 : pass.barriers[b - 1];
      const std::size_t closing = pass.barriers[b + 1];
      if (ReplayGroupBackwards(fx, pass, ImageAfter(original, pass, opening), opening, closing).empty()) {
        ++undetected;
        ADD_FAILURE() << "without the barrier after write " << pass.barriers[b] << " the replay finds no damage";
      }
    }
    EXPECT_EQ(undetected, 0u);
  }
}

TEST(DefragCrashSafety, WriteErrorEndsTheMoveCleanlyWithTheSystemsText) {
  FatFixture fx;
  std::mt19937 rng(5);
  ASSERT_TRUE(SmallFragmentedVolume(fx, "write-error", rng, "::", 6, 2));
  const std::vector<std::uint8_t> original = ReadHostFile(fx.image);
  int failedRuns = 0;
  for (std::size_t failAt : {1u, 2u, 3u, 4u, 5u, 7u, 9u, 12u, 20u}) {
    SCOPED_TRACE(failAt);
    WriteHostFile(fx.image, original);
    {
      auto dev = OpenImage(fx.image);
      FailingDevice failing(*dev, failAt);
      auto run = RunPass(failing, {.defragment = true, .strategic = false});
      if (failing.Writes() < failAt) continue;  // fewer writes than that: nothing failed
      ++failedRuns;
      EXPECT_TRUE(run->state.Errors.ErrorOccurred);
      EXPECT_TRUE(run->state.Errors.DriveFault);
      EXPECT_EQ(run->state.Errors.ErrorText.rfind("Error writing drive -> ", 0), 0u) << run->state.Errors.ErrorText;
    }
    EXPECT_TRUE(VolumeIntact(fx, Fsck::Reclaimable));
  }
  EXPECT_GE(failedRuns, 8);
}

TEST(DefragWithOtherPrograms, WritesDuringThePassRestartItAndKeepBothSetsOfFiles) {
  FatFixture fx;
  std::mt19937 rng(9);
  ASSERT_TRUE(SmallFragmentedVolume(fx, "other-program", rng, "::", 10, 3));
  const std::vector<std::uint8_t> theirs = FatFixture::Random(rng, 5000);
  const auto theirHost = fx.dir / "theirs.bin";
  WriteHostFile(theirHost, theirs);
  bool queued = false;
  int fired = 0;
  {
    auto dev = OpenImage(fx.image);
    DefragOptions options{.defragment = true, .strategic = false};
    options.duringPass = [&](DefragRun& run) {
      if (queued || !run.state.MovePhaseActive || run.state.MovedCount < 1) return;
      if (run.device->LockLevel(kDefragDrive) != 3) return;  // queue while the write lock is held
      queued = true;
      run.device->QueueOtherProgramWrite(kDefragDrive, [&] {
        ++fired;
        auto r = RunForResult("mcopy -i " + Quote(fx.image.string()) + " " + Quote(theirHost.string()) + " ::/THEIRS.BIN");
        EXPECT_EQ(r.exitCode, 0) << r.output;
      });
      EXPECT_EQ(fired, 0) << "held back while the pass holds the write lock";
    };
    auto run = RunPass(*dev, options);
    EXPECT_FALSE(run->state.Errors.ErrorOccurred) << run->state.Errors.ErrorText;
    EXPECT_EQ(fired, 1);
    EXPECT_GE(run->ui.restarts, 1);
  }
  fx.files["::/THEIRS.BIN"] = theirs;
  EXPECT_TRUE(VolumeIntact(fx, Fsck::Clean));
  EXPECT_EQ(FragmentedFiles(Analyzed(fx.image)->state), 0);
}

TEST(DefragWithOtherPrograms, FileOpenedDuringThePassIsLeftWhereItIs) {
  FatFixture fx;
  std::mt19937 rng(13);
  ASSERT_TRUE(SmallFragmentedVolume(fx, "opened-file", rng, "::", 10, 3));
  bool opened = false;
  {
    auto dev = OpenImage(fx.image);
    DefragOptions options{.defragment = true, .strategic = false};
    options.duringPass = [&](DefragRun& run) {
      if (opened || !run.state.MovePhaseActive) return;
      opened = true;
      // Another program maps L0.BIN for writing: it must not move.
      run.device->SetOpenFiles(kDefragDrive, {{"D:\\L0.BIN", 1, 2}});
      run.device->NoteFileMapping(kDefragDrive);
    };
    auto run = RunPass(*dev, options);
    EXPECT_FALSE(run->state.Errors.ErrorOccurred) << run->state.Errors.ErrorText;
    EXPECT_TRUE(opened);
    EXPECT_GT(run->state.MovedCount, 0);
    EXPECT_EQ(run->state.FragmentedFixed, 1);
    EXPECT_TRUE(ListedFixed(run->ui, "D:\\L0.BIN"));
  }
  EXPECT_TRUE(VolumeIntact(fx, Fsck::Clean));
  EXPECT_EQ(FragmentedFiles(Analyzed(fx.image)->state), 1);  // only the file held open
}

}  // namespace

namespace {

// The same phases straight over the image, without the device session (a
// pass that reaches the image without volume locks).
TEST(DefragWithoutDeviceSession, DefragmentsAnImageReachedDirectly) {
  const VolumeCase& v = kVolumes[1];
  FatFixture fx;
  fx.dir = ScratchDir("direct");
  ASSERT_TRUE(BuildFragmented(fx, v, 17)) << fx.lastError;
  {
    auto dev = OpenImage(fx.image);
    engine::EngineState s;
    platform::FakeClock clock{kFirstTickMs, kTestDay};
    s.Clock = &clock;
    s.DriveName = "D:";
    s.DriveRoot = "D:\\";
    s.FullAnalysis = true;
    s.DefragRequested = true;
    s.StrategicPlacement = false;
    fat::DeviceSectorReader reader(*dev);
    fat::FatReaderBackend backend(reader);
    fat::DeviceSectorAccess io(*dev, s.Errors);
    fat::FatMovePhases phases(io, nullptr);
    engine::PassServices services;
    services.Backend = &backend;
    services.Moves = &phases;
    engine::VolumePass(s, services);
    EXPECT_FALSE(s.Errors.ErrorOccurred) << s.Errors.ErrorText << " " << s.Errors.ErrorSource;
    EXPECT_GT(s.MovedCount, 0);
    EXPECT_EQ(s.FragmentedLeft, 0);
  }
  EXPECT_TRUE(VolumeIntact(fx, Fsck::Clean));
}

}  // namespace

namespace {

// The program's device session over an image as FatDefragSession builds
// it, but with the device calls passing through a recorder that may refuse
// some: a pass that can be made to lose its lock at a chosen moment.
struct RefusingSession {
  platform::vwin32::EmulatedVwin32 device;
  RecordingApi api{device};
  engine::EngineState s;
  PassUi ui;
  platform::FakeClock clock{kFirstTickMs, kTestDay};
  std::unique_ptr<fat::Vwin32Client> client;
  std::unique_ptr<fat::Vwin32ClientBackend> backend;
  std::unique_ptr<fat::FatMovePhases> phases;

  explicit RefusingSession(platform::BlockDevice& disk) {
    device.AttachDrive(kDefragDrive, disk);
    s.Ui = &ui;
    s.Clock = &clock;
    s.DriveName = "D:";
    s.DriveRoot = "D:\\";
    s.MapCellCount = 400;
    s.FullAnalysis = true;
    s.DefragRequested = true;
    s.StrategicPlacement = false;
    fat::Vwin32Environment env;
    env.api = &api;
    env.errors = &s.Errors;
    env.clock = &clock;
    // The lock's waits serve the window's events as the program's do.
    env.serviceUi = [this] { ui.ServiceUi(); };
    client = std::make_unique<fat::Vwin32Client>(env, "D:", 512);
    backend = std::make_unique<fat::Vwin32ClientBackend>(*client, disk.SizeBytes());
    phases = std::make_unique<fat::FatMovePhases>(*client, client.get());
  }
  void Run() {
    engine::PassServices services;
    services.Backend = backend.get();
    services.Moves = phases.get();
    engine::VolumePass(s, services);
  }
};

// Small fragmented files first (their moves wait in a group), then large
// ones whose copies take more than five transfer buffers.
constexpr std::initializer_list<FragmentStep> kSmallThenLargeFiles = {{"::", 8, 3000, 3}, {"::/BIG", 6, 150000, 1}};

bool IsLockCall(const platform::vwin32::DiocRegisters& r, std::uint32_t minor, std::uint32_t level) {
  return (r.reg_EAX & 0xFFFF) == platform::vwin32::kGenericIoctl && (r.reg_ECX & 0xFFFF) == minor &&
         (r.reg_EBX >> 8) == level;
}

// Another program gets to write while a large file is being copied (the
// pass gives level 3 back between buffers, and taking it again is refused
// once, so the lock drops to level 1, which lets others write). Its file
// must come through whole: the waiting moves and the copy are dropped and
// their claimed clusters given back against the FAT as the other program
// left it, and the pass starts over and finishes. FAT12 rewrites the whole
// table with every FAT write, FAT16 only the sectors of the changed range.
// The user's stop arriving while a long copy gives its lock back for a
// moment: the lock is not taken again there, yet the clusters the move and
// the waiting moves claimed must still be given back (under the lock)
// rather than left marked in use, with a "writing drive" error for a
// plain stop.
TEST(DefragWithOtherPrograms, StopDuringACopysLockRefreshGivesTheClaimBack) {
  for (const int bits : {16, 32}) {
    SCOPED_TRACE(bits);
    FatFixture fx;
    std::mt19937 rng(7);
    ASSERT_TRUE(FragmentedVolume(fx, "stop-during-refresh-" + std::to_string(bits), bits, bits == 32 ? 70000 : 2400, 1,
                                 rng, kSmallThenLargeFiles));
    bool stopped = false;
    {
      auto dev = OpenImage(fx.image);
      RefusingSession pass(*dev);
      bool lastWasUnlock3 = false;
      pass.api.refuse = [&](std::uint32_t, const platform::vwin32::DiocRegisters& r) {
        namespace vw = platform::vwin32;
        if ((r.reg_ECX & 0xFFFF) == vw::kLockVolume || (r.reg_ECX & 0xFFFF) == vw::kUnlockVolume) {
          lastWasUnlock3 = IsLockCall(r, vw::kUnlockVolume, 3);
        }
        return false;
      };
      // The window's events are served right after level 3 is given back:
      // that is when the stop button's click lands. From then on every turn
      // of the window raises the stop again, as the window's own error
      // state does.
      pass.ui.onServiceUi = [&] {
        if (stopped) pass.s.Errors.CancelRequested = true;
        if (stopped || !lastWasUnlock3 || !pass.s.MovePhaseActive || pass.s.MovedCount < 2) return;
        stopped = true;
        pass.s.Errors.UserCancel = true;
        pass.s.Errors.CancelRequested = true;
      };
      pass.Run();
      ASSERT_TRUE(stopped) << "no copy refreshed its lock during the move phase";
      EXPECT_TRUE(pass.s.Errors.CancelRequested);
      EXPECT_FALSE(pass.s.Errors.ErrorOccurred) << pass.s.Errors.ErrorText;
    }
    EXPECT_TRUE(VolumeIntact(fx, Fsck::Clean));
  }
}

TEST(DefragWithOtherPrograms, WriteDuringACopyKeepsTheOtherProgramsFile) {
  for (const int bits : {12, 16}) {
    SCOPED_TRACE(bits);
    FatFixture fx;
    std::mt19937 rng(21);
    ASSERT_TRUE(FragmentedVolume(fx, "write-during-copy-" + std::to_string(bits), bits, 2400, bits == 12 ? 2 : 1, rng,
                                 kSmallThenLargeFiles));
    const std::vector<std::uint8_t> theirs = FatFixture::Random(rng, 20000);
    const auto theirHost = fx.dir / "theirs.bin";
    WriteHostFile(theirHost, theirs);
    int fired = 0;
    {
      auto dev = OpenImage(fx.image);
      RefusingSession pass(*dev);
      bool lastWasUnlock3 = false;
      bool refused = false;
      pass.api.refuse = [&](std::uint32_t, const platform::vwin32::DiocRegisters& r) {
        namespace vw = platform::vwin32;
        if (IsLockCall(r, vw::kUnlockVolume, 3)) {
          lastWasUnlock3 = true;
          return false;
        }
        // Level 3 taken again right after giving it back (level 2 kept): the
        // refresh between the buffers of a copy.
        const bool refresh = lastWasUnlock3 && IsLockCall(r, vw::kLockVolume, 3);
        if ((r.reg_ECX & 0xFFFF) == vw::kLockVolume || (r.reg_ECX & 0xFFFF) == vw::kUnlockVolume) lastWasUnlock3 = false;
        if (!refresh || refused || !pass.s.MovePhaseActive || pass.s.MovedCount < 2) return false;
        refused = true;
        pass.device.QueueOtherProgramWrite(kDefragDrive, [&] {
          ++fired;
          auto w = RunForResult("mcopy -i " + Quote(fx.image.string()) + " " + Quote(theirHost.string()) + " ::/THEIRS.BIN");
          EXPECT_EQ(w.exitCode, 0) << w.output;
        });
        return true;
      };
      pass.Run();
      EXPECT_TRUE(refused) << "no copy refreshed its lock during the move phase";
      EXPECT_EQ(fired, 1);
      EXPECT_FALSE(pass.s.Errors.ErrorOccurred) << pass.s.Errors.ErrorText;
      EXPECT_GE(pass.ui.restarts, 1);
      EXPECT_EQ(pass.s.FragmentedLeft, 0);
    }
    fx.files["::/THEIRS.BIN"] = theirs;
    EXPECT_TRUE(VolumeIntact(fx, Fsck::Reclaimable));
    // The restarted pass left a volume a fresh analysis finds whole.
    auto after = Analyzed(fx.image);
    EXPECT_FALSE(after->state.Errors.ErrorOccurred) << after->state.Errors.ErrorText;
    EXPECT_EQ(FragmentedFiles(after->state), 0);
  }
}

}  // namespace

namespace {

// FileTable index of the root file named name (long or short), 0 if none.
std::int32_t RootFile(const engine::EngineState& s, const std::string& name) {
  for (std::int32_t i = 1; i <= s.FileTableCount && static_cast<std::size_t>(i) < s.FileNames.size(); ++i) {
    if (engine::ParentFolderOf(s.FileTable[static_cast<std::size_t>(i)].Flags) == 0 &&
        s.FileNames[static_cast<std::size_t>(i)] == name) {
      return i;
    }
  }
  return 0;
}

struct OpenCase {
  const char* what;
  const char* file;            // root file name
  std::uint16_t openMode;      // device's AX: low bits 1 write, 2 read/write
  std::uint16_t fileType;      // device's CX: 0 normal, 1 mapped, 2 ..., 3 other
  bool mappedFlag;             // another program also reports a new mapping
  bool atLevel1;               // reported once the pass holds level 1 (else before it opens the drive)
  bool kept;                   // the file must keep its runs
  bool openFile = false;       // moved as a file held open (cluster by cluster)
};

// Files other programs hold open when the pass starts. Types 1 and 3 of
// the open-file list keep their runs and are listed as fixed; a file open
// for reading and mapped (type 2) is moved, cluster by cluster under the
// write lock; an ordinary document open for writing is not in the list.
const OpenCase kOpenCases[] = {
    {"temporary document open for writing (type 1)", "~DF3.TMP", 1, 0, false, false, true},
    {"open for writing and mapped (type 3)", "L0.BIN", 2, 1, true, true, true},
    {"open for writing, other kind (type 3)", "L1.BIN", 1, 3, false, true, true},
    {"open for reading, other kind (type 3)", "L2.BIN", 0, 3, true, false, true},
    {"open for reading and mapped (type 2)", "L2.BIN", 0, 1, true, true, false, true},
    {"ordinary document open for writing", "L1.BIN", 1, 0, false, false, false},
};

TEST(DefragWithOtherPrograms, FilesOpenAtTheStartKeepTheirRunsByTheirOpenType) {
  FatFixture fx;
  std::mt19937 rng(31);
  ASSERT_TRUE(SmallFragmentedVolume(fx, "open-at-start", rng, "::", 24, 4));
  ASSERT_TRUE(RenameOnImage(fx, "::/L3.BIN", "::/~DF3.TMP"));
  const std::vector<std::uint8_t> original = ReadHostFile(fx.image);

  for (const OpenCase& c : kOpenCases) {
    SCOPED_TRACE(c.what);
    WriteHostFile(fx.image, original);
    std::int32_t firstBefore = 0;
    {
      auto before = Analyzed(fx.image);
      const std::int32_t i = RootFile(before->state, c.file);
      ASSERT_GT(i, 0);
      ASSERT_NE(before->state.FileTable[static_cast<std::size_t>(i)].Flags & engine::Fragmented, 0u);
      firstBefore = before->state.FileTable[static_cast<std::size_t>(i)].FirstCluster;
    }
    bool reported = false;
    std::uint32_t flagsInPass = 0;
    {
      auto dev = OpenImage(fx.image);
      DefragOptions options{.defragment = true, .strategic = false};
      options.duringPass = [&](DefragRun& run) {
        if (reported || (c.atLevel1 && run.device->LockLevel(kDefragDrive) != 1)) return;
        reported = true;
        run.device->SetOpenFiles(kDefragDrive, {{std::string("D:\\") + c.file, c.openMode, c.fileType}});
        if (c.mappedFlag) run.device->NoteFileMapping(kDefragDrive);
      };
      auto run = RunPass(*dev, options);
      ASSERT_TRUE(reported);
      EXPECT_FALSE(run->state.Errors.ErrorOccurred) << run->state.Errors.ErrorText;
      EXPECT_GT(run->state.MovedCount, 0);
      EXPECT_EQ(ListedFixed(run->ui, std::string("D:\\") + c.file), c.kept);
      const std::int32_t i = RootFile(run->state, c.file);
      ASSERT_GT(i, 0);
      flagsInPass = run->state.FileTable[static_cast<std::size_t>(i)].Flags;
    }
    EXPECT_TRUE(VolumeIntact(fx, Fsck::Reclaimable));
    auto after = Analyzed(fx.image);
    const std::int32_t i = RootFile(after->state, c.file);
    ASSERT_GT(i, 0);
    const engine::FileEntry& f = after->state.FileTable[static_cast<std::size_t>(i)];
    if (c.kept) {
      EXPECT_NE(flagsInPass & engine::Unmovable, 0u);
      EXPECT_EQ(f.FirstCluster, firstBefore);
      EXPECT_NE(f.Flags & engine::Fragmented, 0u) << "a held file was defragmented";
    } else {
      EXPECT_EQ(f.Flags & engine::Fragmented, 0u);
      EXPECT_EQ(flagsInPass & engine::Unmovable, 0u);
    }
    EXPECT_EQ((flagsInPass & engine::OpenFile) != 0, c.openFile);
  }
}

}  // namespace

namespace {

struct EditionCase {
  platform::Edition edition;
  bool int25and26;  // before OSR2: absolute reads and writes through Int 25h/26h
};

struct LockCase {
  const char* what;
  bool blockWrites;
  bool operationHasRun;
  std::int32_t level1Permission;  // EDX of the level-1 lock (-1: no level-1 lock)
  bool exclusive;                 // level 0 taken
};

// The edition decides the absolute disk services the program calls, the
// "BlockWrites" setting the lock it holds for the pass; every combination
// still defragments the volume cleanly.
TEST(DeviceSession, EditionAndBlockWritesChooseTheDiskServicesAndTheLock) {
  namespace vw = platform::vwin32;
  const EditionCase editions[] = {
      {platform::Edition::Win95, true},
      {platform::Edition::Win95Osr2, false},
      {platform::Edition::Win98, false},
      {platform::Edition::WinMe, false},
  };
  const LockCase locks[] = {
      {"others may write", false, false, 1, false},
      {"BlockWrites, first operation", true, false, 0, false},
      {"BlockWrites, after an operation", true, true, -1, true},
  };
  FatFixture fx;
  std::mt19937 rng(41);
  ASSERT_TRUE(SmallFragmentedVolume(fx, "editions", rng, "::", 8, 2));
  const std::vector<std::uint8_t> original = ReadHostFile(fx.image);
  for (const EditionCase& e : editions) {
    for (const LockCase& l : locks) {
      SCOPED_TRACE(std::string(platform::EditionName(e.edition)) + ", " + l.what);
      WriteHostFile(fx.image, original);
      std::map<std::uint32_t, int> diskCalls;  // control code -> reads and writes
      std::vector<std::int32_t> level1Permissions;
      int level0Locks = 0;
      DefragOptions options{.defragment = true, .strategic = false};
      options.device = fat::FatDeviceOptionsFor(e.edition, l.blockWrites, l.operationHasRun);
      options.onCall = [&](std::uint32_t code, const vw::DiocRegisters& r) {
        if (code == vw::kDiocDosInt25 || code == vw::kDiocDosInt26 || code == vw::kDiocDosDriveInfo) {
          diskCalls[code] += 1;
          return;
        }
        if ((r.reg_EAX & 0xFFFF) != vw::kGenericIoctl || (r.reg_ECX & 0xFFFF) != vw::kLockVolume) return;
        const std::uint32_t level = (r.reg_EBX >> 8) & 0xFF;
        if (level == 1) level1Permissions.push_back(static_cast<std::int32_t>(r.reg_EDX));
        if (level == 0) level0Locks += 1;
      };
      {
        auto dev = OpenImage(fx.image);
        auto run = RunPass(*dev, options);
        EXPECT_FALSE(run->state.Errors.ErrorOccurred) << run->state.Errors.ErrorText;
        EXPECT_GT(run->state.MovedCount, 0);
        EXPECT_EQ(run->finalLockLevel, platform::vwin32::kNoLock);
      }
      if (e.int25and26) {
        EXPECT_GT(diskCalls[vw::kDiocDosInt25], 0);
        EXPECT_GT(diskCalls[vw::kDiocDosInt26], 0);
        EXPECT_EQ(diskCalls[vw::kDiocDosDriveInfo], 0);
      } else {
        EXPECT_GT(diskCalls[vw::kDiocDosDriveInfo], 0);
        EXPECT_EQ(diskCalls[vw::kDiocDosInt25] + diskCalls[vw::kDiocDosInt26], 0);
      }
      if (l.level1Permission < 0) {
        EXPECT_EQ(level1Permissions, std::vector<std::int32_t>{});
      } else {
        EXPECT_EQ(level1Permissions, std::vector<std::int32_t>{l.level1Permission});
      }
      EXPECT_EQ(level0Locks > 0, l.exclusive);
      EXPECT_TRUE(VolumeIntact(fx, Fsck::Reclaimable));
    }
  }
}

}  // namespace

namespace {

std::int32_t FileIn(const engine::EngineState& s, const std::string& folder, const std::string& name) {
  for (std::int32_t i = 1; i <= s.FileTableCount && static_cast<std::size_t>(i) < s.FileNames.size(); ++i) {
    const std::int32_t parent = engine::ParentFolderOf(s.FileTable[static_cast<std::size_t>(i)].Flags);
    if (s.FileNames[static_cast<std::size_t>(i)] == name && engine::FolderPath(s, parent) == folder) return i;
  }
  return 0;
}

// The registry files of the Windows folder are recorded by the walk, and
// the move gives them up whenever any program holds them, even for
// reading; another file held the same way is moved.
TEST(DefragWithOtherPrograms, RegistryFilesHeldOpenAreNeverMoved) {
  FatFixture fx;
  std::mt19937 rng(43);
  ASSERT_TRUE(SmallFragmentedVolume(fx, "registry-files", rng, "::/WINDOWS", 24, 3));
  ASSERT_TRUE(RenameOnImage(fx, "::/WINDOWS/L0.BIN", "::/WINDOWS/SYSTEM.DAT"));
  ASSERT_TRUE(RenameOnImage(fx, "::/WINDOWS/L1.BIN", "::/WINDOWS/USER.DAT"));
  const std::vector<std::string> held = {"SYSTEM.DAT", "USER.DAT", "L2.BIN"};
  std::map<std::string, std::int32_t> firstBefore;
  {
    auto before = Analyzed(fx.image);
    for (const std::string& name : held) {
      const std::int32_t i = FileIn(before->state, "D:\\WINDOWS", name);
      ASSERT_GT(i, 0) << name;
      ASSERT_NE(before->state.FileTable[static_cast<std::size_t>(i)].Flags & engine::Fragmented, 0u) << name;
      firstBefore[name] = before->state.FileTable[static_cast<std::size_t>(i)].FirstCluster;
    }
  }
  {
    auto dev = OpenImage(fx.image);
    DefragOptions options{.defragment = true, .strategic = false};
    options.windowsPath = "D:\\WINDOWS";
    options.tempPath = "D:\\WINDOWS\\TEMP";
    bool reported = false;
    options.duringPass = [&](DefragRun& run) {
      if (reported) return;
      reported = true;
      std::vector<platform::vwin32::OpenFileRecord> open;
      for (const std::string& name : held) open.push_back({"D:\\WINDOWS\\" + name, 0, 1});  // read, mapped: type 2
      run.device->SetOpenFiles(kDefragDrive, open);
    };
    auto run = RunPass(*dev, options);
    EXPECT_FALSE(run->state.Errors.ErrorOccurred) << run->state.Errors.ErrorText;
    EXPECT_EQ(run->state.SystemDatIndex, FileIn(run->state, "D:\\WINDOWS", "SYSTEM.DAT"));
    EXPECT_EQ(run->state.UserDatIndex, FileIn(run->state, "D:\\WINDOWS", "USER.DAT"));
    EXPECT_GT(run->state.SystemDatIndex, 0);
    EXPECT_GT(run->state.UserDatIndex, 0);
  }
  EXPECT_TRUE(VolumeIntact(fx, Fsck::Reclaimable));
  auto after = Analyzed(fx.image);
  for (const std::string& name : held) {
    SCOPED_TRACE(name);
    const std::int32_t i = FileIn(after->state, "D:\\WINDOWS", name);
    ASSERT_GT(i, 0);
    const bool registry = name != "L2.BIN";
    EXPECT_EQ(after->state.FileTable[static_cast<std::size_t>(i)].FirstCluster == firstBefore[name], registry);
    EXPECT_EQ((after->state.FileTable[static_cast<std::size_t>(i)].Flags & engine::Fragmented) != 0, registry);
  }
}

}  // namespace

namespace {

// Reads touching [from, to) fail as a dying disk's do (EIO from the host).
class ReadFailingDevice final : public zarnix::testing::PassThroughDevice {
 public:
  ReadFailingDevice(platform::BlockDevice& inner, std::uint64_t from, std::uint64_t to)
      : PassThroughDevice(inner), from_(from), to_(to) {}
  platform::IoStatus ReadAt(std::uint64_t off, std::span<std::uint8_t> out) override {
    if (off < to_ && off + out.size() > from_) return EIO;
    return inner_.ReadAt(off, out);
  }

 private:
  std::uint64_t from_, to_;
};

// A sector the device cannot read during the analysis is reported with the
// device's own code (read fault), never the host's errno, wherever the
// analysis meets it; nothing is written.
TEST(DeviceSession, ReadFaultDuringTheAnalysisShowsTheDevicesCode) {
  const VolumeCase& v = kVolumes[1];
  FatFixture fx;
  fx.dir = ScratchDir("read-fault");
  std::mt19937 rng(47);
  ASSERT_TRUE(BuildFragmented(fx, v, 47)) << fx.lastError;
  std::int64_t fatStart = 0, fatBytes = 0, folderOffset = 0;
  {
    auto a = Analyzed(fx.image);
    ASSERT_FALSE(a->state.Errors.ErrorOccurred) << a->state.Errors.ErrorText;
    const engine::EngineState& s = a->state;
    fatStart = static_cast<std::int64_t>(s.ReservedSectors) * s.BytesPerSector;
    fatBytes = static_cast<std::int64_t>(s.FatSectors) * s.BytesPerSector;
    const std::int32_t docs = FolderCluster(s, "DOCS");
    ASSERT_GT(docs, 1);
    folderOffset = (s.FirstDataSector + static_cast<std::int64_t>(docs - 2) * s.SectorsPerCluster) * s.BytesPerSector;
  }
  struct Case {
    const char* what;
    std::int64_t from, to;
    bool unidentified;  // the drive is not identified: the text goes to the log list
  };
  const Case cases[] = {
      {"boot sector", 0, 512, true},
      {"first FAT", fatStart + fatBytes / 2, fatStart + fatBytes / 2 + 512, false},
      {"a folder", folderOffset, folderOffset + 512, false},
  };
  const std::string expected = "Error reading drive -> " + std::to_string(platform::vwin32::kErrReadFault);
  const std::vector<std::uint8_t> before = ReadHostFile(fx.image);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto dev = OpenImage(fx.image);
    ReadFailingDevice failing(*dev, static_cast<std::uint64_t>(c.from), static_cast<std::uint64_t>(c.to));
    auto run = RunPass(failing, {.defragment = true});
    if (c.unidentified) {
      ASSERT_FALSE(run->ui.log.empty());
      EXPECT_EQ(run->ui.log.back(), expected);
      EXPECT_EQ(run->state.DiskTotalClusters, 0);
    } else {
      EXPECT_TRUE(run->state.Errors.DriveFault);
      EXPECT_TRUE(run->state.Errors.ErrorOccurred);
      EXPECT_EQ(run->state.Errors.ErrorText, expected);
    }
    EXPECT_TRUE(run->state.Errors.CancelRequested);
    EXPECT_EQ(run->state.MovedCount, 0);
  }
  EXPECT_TRUE(ReadHostFile(fx.image) == before) << "the image was written";
}

}  // namespace

namespace {

// Sets the size field of the FAT12/16 root entry with the 8.3 name (11
// bytes, space padded); false when there is no such entry.
bool SetRootEntrySize(const std::filesystem::path& image, const engine::EngineState& s, const std::string& name83,
                      std::uint32_t size) {
  std::vector<std::uint8_t> bytes = ReadHostFile(image);
  const std::size_t root = static_cast<std::size_t>(s.RootDirSector) * static_cast<std::size_t>(s.BytesPerSector);
  for (std::size_t e = 0; e < static_cast<std::size_t>(s.RootEntryCount); ++e) {
    const std::size_t at = root + e * 32;
    if (at + 32 > bytes.size()) return false;
    if (std::string(reinterpret_cast<const char*>(&bytes[at]), 11) != name83) continue;
    for (int b = 0; b < 4; ++b) bytes[at + 28 + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(size >> (8 * b));
    WriteHostFile(image, bytes);
    return true;
  }
  return false;
}

// A file whose entry's size and chain disagree (longer or shorter) is left
// where it is, listed as fixed, and the log names it with the reason; the
// rest of the volume is defragmented and the checker finds nothing new.
TEST(DefragWithOtherPrograms, FileWhoseSizeAndChainDisagreeIsKeptWithTheReason) {
  FatFixture fx;
  std::mt19937 rng(53);
  ASSERT_TRUE(SmallFragmentedVolume(fx, "size-mismatch", rng, "::", 24, 4));
  struct Mismatch {
    const char* name;     // long name as listed
    const char* name83;   // as stored
    std::uint32_t size;   // the size written into the entry
  };
  const Mismatch mismatches[] = {
      {"L0.BIN", "L0      BIN", 1},        // size of one cluster, chain of several
      {"L1.BIN", "L1      BIN", 60000},    // size of many more clusters than the chain
  };
  std::map<std::string, std::int32_t> firstBefore;
  {
    auto before = Analyzed(fx.image);
    for (const Mismatch& m : mismatches) {
      const std::int32_t i = RootFile(before->state, m.name);
      ASSERT_GT(i, 0);
      ASSERT_NE(before->state.FileTable[static_cast<std::size_t>(i)].Flags & engine::Fragmented, 0u);
      firstBefore[m.name] = before->state.FileTable[static_cast<std::size_t>(i)].FirstCluster;
      ASSERT_TRUE(SetRootEntrySize(fx.image, before->state, m.name83, m.size)) << m.name;
      fx.files.erase(std::string("::/") + m.name);  // their content as read now depends on the size
    }
  }
  const std::string fsckBefore = CheckImage(fx.image).output;
  {
    auto dev = OpenImage(fx.image);
    auto run = RunPass(*dev, {.defragment = true, .strategic = false});
    EXPECT_FALSE(run->state.Errors.ErrorOccurred) << run->state.Errors.ErrorText;
    EXPECT_GT(run->state.MovedCount, 0);
    for (const Mismatch& m : mismatches) {
      SCOPED_TRACE(m.name);
      const std::string path = std::string("D:\\") + m.name;
      EXPECT_TRUE(ListedFixed(run->ui, path));
      EXPECT_NE(std::find(run->ui.log.begin(), run->ui.log.end(),
                          "Kept in place, its size and its clusters disagree: " + path),
                run->ui.log.end());
    }
  }
  EXPECT_EQ(CheckImage(fx.image).output, fsckBefore) << "the checker's findings changed";
  EXPECT_EQ(fx.ChangedFiles(fx.image), std::vector<std::string>{});
  auto after = Analyzed(fx.image);
  for (const Mismatch& m : mismatches) {
    const std::int32_t i = RootFile(after->state, m.name);
    ASSERT_GT(i, 0);
    EXPECT_EQ(after->state.FileTable[static_cast<std::size_t>(i)].FirstCluster, firstBefore[m.name]) << m.name;
  }
  EXPECT_EQ(FragmentedFiles(after->state), 2) << "only the two kept files stay fragmented";
}

}  // namespace
