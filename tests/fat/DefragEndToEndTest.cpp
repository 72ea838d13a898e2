#include <gtest/gtest.h>

#include <random>

#include "fat/FatMoverDeviceAccess.h"
#include "fat/FatReaderBackend.h"
#include "platform/FileBlockDevice.h"
#include "tests/fat/DefragHarness.h"
#include "tests/fat/DefragTestSupport.h"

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

class DefragVolumes : public ::testing::TestWithParam<VolumeCase> {};

TEST_P(DefragVolumes, LeavesAConsistentVolumeWithWholeFilesAndOneFreeRun) {
  const VolumeCase& v = GetParam();
  FatFixture fx;
  fx.dir = ScratchDir(std::string("defrag-") + v.name);
  ASSERT_TRUE(BuildFragmented(fx, v, 7)) << fx.lastError;
  std::int32_t topBefore = 0;
  {
    auto dev = OpenImage(fx.image);
    auto before = RunPass(*dev, {.defragment = false});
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
  const FsckVerdict check = CheckImage(fx.image);
  EXPECT_EQ(check.exitCode, 0) << check.output;
  EXPECT_EQ(fx.ChangedFiles(fx.image), std::vector<std::string>{});
  {
    auto dev = OpenImage(fx.image);
    auto after = RunPass(*dev, {.defragment = false});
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
  EXPECT_EQ(CheckImage(fx.image).exitCode, 0) << CheckImage(fx.image).output;
  EXPECT_EQ(fx.ChangedFiles(fx.image), std::vector<std::string>{});
  auto dev = OpenImage(fx.image);
  auto after = RunPass(*dev, {.defragment = true, .strategic = true});
  EXPECT_EQ(FragmentedFiles(after->state), 0);
  EXPECT_EQ(after->state.MovedCount, 0);
}

INSTANTIATE_TEST_SUITE_P(Widths, DefragVolumes, ::testing::ValuesIn(kVolumes),
                         [](const auto& param) { return std::string(param.param.name); });

// Replays the recorded writes onto the original image and checks the volume
// after every prefix. Writes between two barriers may reach the disk in any
// order, so each such group is also replayed backwards from the state at
// its opening barrier: a switch sharing a group with the copy it depends on,
// or a free sharing one with the switch, shows up there as a file with
// changed content or one pointing at free clusters.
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
    const std::vector<std::uint8_t> original = ReadHostFile(fx.image);
    std::vector<RecordingDevice::Write> writes;
    std::vector<std::size_t> barriers;
    {
      auto dev = OpenImage(fx.image);
      RecordingDevice recorder(*dev);
      auto run = RunPass(recorder, {.defragment = true, .strategic = false});
      ASSERT_FALSE(run->state.Errors.ErrorOccurred) << run->state.Errors.ErrorText;
      ASSERT_GT(run->state.MovedCount, 0);
      writes = recorder.writes;
      barriers = recorder.syncsAfter;
      // Two barriers per move (copy, switch) and one at the end; the run
      // must really leave writes unseparated, or the replay below proves
      // nothing about them. Barriers with no write since the last (the
      // device session's own, at lock and unlock) cost next to nothing.
      std::size_t effective = 0;
      for (std::size_t i = 0; i < barriers.size(); ++i) {
        if (barriers[i] > (i == 0 ? 0 : barriers[i - 1])) ++effective;
      }
      // FAT32 adds one: the FSInfo free count is marked unknown, durably,
      // before the first move touches the FAT.
      const std::size_t fsInfoBarrier = v.fatBits == 32 ? 1 : 0;
      EXPECT_LE(effective, 2 * static_cast<std::size_t>(run->state.MovedCount) + 1 + fsInfoBarrier)
          << ::testing::PrintToString(barriers) << " after " << writes.size() << " writes";
      EXPECT_LT(effective, writes.size());
      ASSERT_FALSE(barriers.empty());
      EXPECT_EQ(barriers.back(), writes.size()) << "the last writes are made durable";
    }
    const auto prefixImage = fx.dir / "prefix.img";
    auto check = [&](const std::vector<std::uint8_t>& image, const std::string& what) {
      WriteHostFile(prefixImage, image);
      const FsckVerdict verdict = CheckImage(prefixImage, /*staleDotDot=*/true);
      EXPECT_TRUE(verdict.onlyHarmless) << what << " of " << writes.size() << " writes:\n" << verdict.output;
      EXPECT_EQ(fx.ChangedFiles(prefixImage), std::vector<std::string>{}) << what;
    };
    auto apply = [](std::vector<std::uint8_t>& image, const RecordingDevice::Write& w) {
      std::copy(w.data.begin(), w.data.end(), image.begin() + static_cast<std::ptrdiff_t>(w.offset));
    };
    std::vector<std::uint8_t> image = original;
    std::vector<std::uint8_t> durable = original;  // the state at the last barrier
    std::size_t durableWrites = 0;
    std::size_t nextBarrier = 0;
    check(image, "after 0");
    for (std::size_t k = 1; k <= writes.size() && !HasFailure(); ++k) {
      apply(image, writes[k - 1]);
      check(image, "after " + std::to_string(k));
      while (nextBarrier < barriers.size() && barriers[nextBarrier] < k) ++nextBarrier;
      if (nextBarrier < barriers.size() && barriers[nextBarrier] == k) {
        // The group durableWrites .. k-1 is closed: replay it backwards.
        std::vector<std::uint8_t> reversed = durable;
        for (std::size_t w = k; w-- > durableWrites + 1 && !HasFailure();) {
          apply(reversed, writes[w]);
          check(reversed, "writes " + std::to_string(w + 1) + ".." + std::to_string(k) + " of the group after " +
                              std::to_string(durableWrites));
        }
        durable = image;
        durableWrites = k;
      }
    }
  }
}

TEST(DefragCrashSafety, WriteErrorEndsTheMoveCleanlyWithTheSystemsText) {
  const VolumeCase& v = kVolumes[0];
  FatFixture fx;
  fx.dir = ScratchDir("write-error");
  std::mt19937 rng(5);
  ASSERT_TRUE(fx.Make(v.fatBits, v.sizeKb, v.sectorsPerCluster)) << fx.lastError;
  ASSERT_TRUE(fx.Fragment("::", 6, v.smallBytes, 2, rng)) << fx.lastError;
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
    const FsckVerdict verdict = CheckImage(fx.image);
    EXPECT_TRUE(verdict.onlyHarmless) << verdict.output;
    EXPECT_EQ(fx.ChangedFiles(fx.image), std::vector<std::string>{});
  }
  EXPECT_GE(failedRuns, 8);
}

TEST(DefragWithOtherPrograms, WritesDuringThePassRestartItAndKeepBothSetsOfFiles) {
  const VolumeCase& v = kVolumes[0];
  FatFixture fx;
  fx.dir = ScratchDir("other-program");
  std::mt19937 rng(9);
  ASSERT_TRUE(fx.Make(v.fatBits, v.sizeKb, v.sectorsPerCluster)) << fx.lastError;
  ASSERT_TRUE(fx.Fragment("::", 10, v.smallBytes, 3, rng)) << fx.lastError;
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
        auto r = RunCommand("mcopy -i " + Quote(fx.image.string()) + " " + Quote(theirHost.string()) + " ::/THEIRS.BIN");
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
  EXPECT_EQ(CheckImage(fx.image).exitCode, 0) << CheckImage(fx.image).output;
  EXPECT_EQ(fx.ChangedFiles(fx.image), std::vector<std::string>{});
  auto dev = OpenImage(fx.image);
  auto after = RunPass(*dev, {.defragment = false});
  EXPECT_EQ(FragmentedFiles(after->state), 0);
}

TEST(DefragWithOtherPrograms, FileOpenedDuringThePassIsLeftWhereItIs) {
  const VolumeCase& v = kVolumes[0];
  FatFixture fx;
  fx.dir = ScratchDir("opened-file");
  std::mt19937 rng(13);
  ASSERT_TRUE(fx.Make(v.fatBits, v.sizeKb, v.sectorsPerCluster)) << fx.lastError;
  ASSERT_TRUE(fx.Fragment("::", 10, v.smallBytes, 3, rng)) << fx.lastError;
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
    bool listedFixed = false;
    for (const auto& [tag, path, index] : run->ui.listed) listedFixed = listedFixed || (tag == '1' && path.find("L0.BIN") != std::string::npos);
    EXPECT_TRUE(listedFixed);
  }
  EXPECT_EQ(CheckImage(fx.image).exitCode, 0) << CheckImage(fx.image).output;
  EXPECT_EQ(fx.ChangedFiles(fx.image), std::vector<std::string>{});
  auto dev = OpenImage(fx.image);
  auto after = RunPass(*dev, {.defragment = false});
  EXPECT_EQ(FragmentedFiles(after->state), 1);  // only the file held open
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
    FakeClock clock;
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
  EXPECT_EQ(CheckImage(fx.image).exitCode, 0) << CheckImage(fx.image).output;
  EXPECT_EQ(fx.ChangedFiles(fx.image), std::vector<std::string>{});
}

}  // namespace
