// Crash safety of the emulated move: whatever part of the writes a series
// of moves makes up to the flush a crash leaves durable (everything before
// the last barrier, any part of what came after, in any order), applied to
// the volume as it was before, must leave every file with its content (at
// worst clusters are lost, never shared or changed).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>

#include "platform/FileBlockDevice.h"
#include "platform/ntctl/NtVolumeOpen.h"
#include "tests/platform/NtCtlImageBuilder.h"
#include "tests/support/PassThroughDevice.h"

namespace zarnix::platform::ntctl {
namespace {

using zarnix::testing::Quote;
using zarnix::testing::RunTool;

// Passes everything through and, while recording, keeps each write.
class ReplayRecordingDevice final : public zarnix::testing::PassThroughDevice {
 public:
  explicit ReplayRecordingDevice(BlockDevice& inner) : PassThroughDevice(inner) {}
  IoStatus WriteAt(std::uint64_t offset, std::span<const std::uint8_t> data) override {
    if (recording) writes.push_back({offset, {data.begin(), data.end()}});
    return inner_.WriteAt(offset, data);
  }
  IoStatus Sync() override {
    if (recording) barriers.push_back(writes.size());
    return inner_.Sync();
  }

  struct Write {
    std::uint64_t Offset;
    std::vector<std::uint8_t> Data;
  };
  bool recording = false;
  std::vector<Write> writes;
  // The number of writes issued before each barrier.
  std::vector<std::size_t> barriers;
};

std::string Hash(const std::string& cmd) { return RunTool(cmd + " 2>/dev/null | sha256sum"); }

// One move of a replayed sequence: the whole file to the highest free run,
// or its first clusters onto the first clusters the previous step moved
// away from, up to the end of their extent (the clusters a waiting move
// still owns until its switch is durable).
struct ReplayStep {
  std::string Path;
  bool OntoPreviousSource = false;
  // Moves the file's clusters from this one on (a link in the chain
  // switches instead of the directory entry).
  std::int64_t FromVcn = 0;
};

// The sets of writes a crash may have left durable: every write before the
// last barrier passed, plus some of the writes issued since, which the disk
// may have made durable in any order. For each interval between barriers:
// each prefix, each suffix and each set missing one write.
std::vector<std::vector<std::size_t>> CrashStates(std::size_t writeCount, std::vector<std::size_t> barriers) {
  barriers.push_back(writeCount);
  std::vector<std::vector<std::size_t>> states;
  std::size_t begin = 0;
  for (std::size_t end : barriers) {
    if (end < begin) continue;
    std::vector<std::size_t> before;
    for (std::size_t i = 0; i < begin; ++i) before.push_back(i);
    auto add = [&](auto keep) {
      std::vector<std::size_t> state = before;
      for (std::size_t i = begin; i < end; ++i)
        if (keep(i)) state.push_back(i);
      states.push_back(std::move(state));
    };
    for (std::size_t cut = begin; cut <= end; ++cut) {
      add([&](std::size_t i) { return i < cut; });
      add([&](std::size_t i) { return i >= cut; });
    }
    for (std::size_t missing = begin; missing < end; ++missing) add([&](std::size_t i) { return i != missing; });
    begin = end;
  }
  return states;
}

// Runs the moves, recording every write and barrier up to and including the
// flush that makes them durable, then replays every crash state on a copy
// of the volume as it was before the moves.
void ReplayMoves(const std::filesystem::path& dir, const std::filesystem::path& image,
                 const std::vector<ReplayStep>& steps,
                 const std::function<std::string(const std::filesystem::path&, const std::string&)>& read,
                 const std::vector<std::string>& others, std::size_t* barriers = nullptr) {
  int err = 0;
  auto file = FileBlockDevice::Open(image, true, {}, err);
  ASSERT_TRUE(file);
  ReplayRecordingDevice dev(*file);
  NtVolumeOpenResult r = OpenNtVolume(dev, true);
  ASSERT_TRUE(r.Volume) << r.Message;
  NtVolumeControl& v = *r.Volume;
  ASSERT_EQ(v.Flush(), kOk);
  const std::filesystem::path before = dir / "before.img";
  std::filesystem::copy_file(image, before, std::filesystem::copy_options::overwrite_existing);
  std::map<std::string, std::string> want;
  for (const ReplayStep& step : steps) want[step.Path] = read(before, step.Path);
  for (const std::string& o : others) want[o] = read(before, o);
  const std::string nothing = RunTool("printf '' | sha256sum");
  for (const auto& [p, h] : want) ASSERT_NE(h, nothing) << "the reader sees no content for " << p;

  dev.recording = true;
  RetrievalPointers previous;
  std::int64_t previousFromVcn = 0;
  std::int64_t previousMoved = 0;
  for (const ReplayStep& step : steps) {
    std::unique_ptr<NtFile> f;
    ASSERT_EQ(v.OpenFile(step.Path, kAccessReadAttributes, f), kOk);
    RetrievalPointers rp;
    ASSERT_EQ(v.GetRetrievalPointers(*f, 0, 1000, rp), kOk);
    std::int64_t clusters = rp.Extents.back().NextVcn - step.FromVcn;
    ASSERT_GT(clusters, 0);
    std::int64_t target = -1;
    if (step.OntoPreviousSource) {
      std::int64_t vcn = 0;
      for (const Extent& e : previous.Extents) {
        if (previousFromVcn < e.NextVcn) {
          // Only what the previous step moved away is given up.
          clusters = std::min({clusters, e.NextVcn - previousFromVcn, previousMoved});
          target = e.Lcn + (previousFromVcn - vcn);
          break;
        }
        vcn = e.NextVcn;
      }
    } else {
      std::vector<std::uint8_t> bits(static_cast<std::size_t>((v.TotalClusters() + 7) / 8));
      VolumeBitmapResult br;
      ASSERT_EQ(v.GetVolumeBitmap(0, bits, br), kOk);
      for (std::int64_t c = v.TotalClusters() - clusters; c > 0 && target < 0; --c) {
        bool free = true;
        for (std::int64_t k = 0; k < clusters && free; ++k) free = !((bits[static_cast<std::size_t>((c + k) / 8)] >> ((c + k) % 8)) & 1);
        if (free) target = c;
      }
    }
    ASSERT_GE(target, 0);
    ASSERT_EQ(v.MoveFile(*f, step.FromVcn, target, static_cast<std::uint32_t>(clusters)), kOk) << step.Path;
    previous = rp;
    previousFromVcn = step.FromVcn;
    previousMoved = clusters;
  }
  ASSERT_EQ(v.Flush(), kOk);
  dev.recording = false;
  // Writes between two barriers may reach the device merged, so a move
  // need not show as writes of its own; a group shows as two barriers.
  ASSERT_GE(dev.writes.size(), steps.size());
  ASSERT_GE(dev.barriers.size(), 2u);
  if (barriers != nullptr) *barriers = dev.barriers.size();
  const auto writes = dev.writes;
  const auto states = CrashStates(writes.size(), dev.barriers);

  const std::filesystem::path replay = dir / "replay.img";
  for (std::size_t n = 0; n < states.size(); ++n) {
    const std::vector<std::size_t>& state = states[n];
    SCOPED_TRACE("crash state " + std::to_string(n) + ": " + std::to_string(state.size()) + " of " +
                 std::to_string(writes.size()) + " writes");
    std::filesystem::copy_file(before, replay, std::filesystem::copy_options::overwrite_existing);
    {
      std::fstream out(replay, std::ios::binary | std::ios::in | std::ios::out);
      for (std::size_t i : state) {
        out.seekp(static_cast<std::streamoff>(writes[i].Offset));
        out.write(reinterpret_cast<const char*>(writes[i].Data.data()), static_cast<std::streamsize>(writes[i].Data.size()));
      }
    }
    for (const auto& [p, h] : want) EXPECT_EQ(read(replay, p), h) << p;
  }
}

TEST(NtCtlCrashReplayTest, NtfsMoveIsSafeAtEveryCrash) {
  const auto dir = zarnix::testing::MakeTempDir("ntreplay");
  std::vector<zarnix::testing::NtfsFixtureFile> files;
  ASSERT_TRUE(zarnix::testing::BuildStandardNtfsImage(dir / "v.img", files));
  auto read = [](const std::filesystem::path& img, const std::string& p) {
    std::string q = p;
    std::replace(q.begin(), q.end(), '\\', '/');
    return Hash("ntfscat " + Quote(img.string()) + " " + Quote(q));
  };
  // Two moves that share their barriers, then one onto clusters the first
  // of them gives up.
  ReplayMoves(dir, dir / "v.img", {{"\\frag1.bin"}, {"\\frag2.bin"}, {"\\contig.bin", true}}, read, {});
  std::filesystem::remove_all(dir);
}

TEST(NtCtlCrashReplayTest, NtfsMovesOntoWaitingSourcesWaitInLevelsAndAreSafeAtEveryCrash) {
  const auto dir = zarnix::testing::MakeTempDir("ntlevels");
  std::vector<zarnix::testing::NtfsFixtureFile> files;
  ASSERT_TRUE(zarnix::testing::BuildStandardNtfsImage(dir / "v.img", files));
  auto read = [](const std::filesystem::path& img, const std::string& p) {
    std::string q = p;
    std::replace(q.begin(), q.end(), '\\', '/');
    return Hash("ntfscat " + Quote(img.string()) + " " + Quote(q));
  };
  // Two chains of moves each onto the clusters the one before gives up,
  // in one group: frag2 and file2 wait one level up, file4 (onto file2's
  // source) two. Each level costs its two barriers once, however many
  // moves it holds, and the flush one more for the last frees; finishing
  // the group at every such move cost two each (9 here).
  std::size_t barriers = 0;
  ReplayMoves(dir, dir / "v.img",
              {{"\\frag1.bin"},
               {"\\frag2.bin", true},
               {"\\Many\\file1.dat"},
               {"\\Many\\file2.dat", true},
               {"\\Many\\file4.dat", true}},
              read, {"\\contig.bin", "\\Many\\file5.dat"}, &barriers);
  EXPECT_EQ(barriers, 7u);
  std::filesystem::remove_all(dir);
}

// FAT12, FAT16 and FAT32 keep their entries differently (12-bit entries
// straddle sectors; FAT32 has its free count in FSInfo): each width is
// replayed.
struct FatReplayWidth {
  int Bits;
  int KiB;  // small enough to replay fast, large enough for the width
};

class NtCtlFatCrashReplayTest : public ::testing::TestWithParam<FatReplayWidth> {};

TEST_P(NtCtlFatCrashReplayTest, MovesAreSafeAtEveryCrash) {
  const auto dir = zarnix::testing::MakeTempDir("fatreplay");
  const auto image = dir / "f.img";
  int rc = -1;
  RunTool("mkfs.fat -C -F " + std::to_string(GetParam().Bits) + " -s 1 " + Quote(image.string()) + " " +
                 std::to_string(GetParam().KiB) + " >/dev/null 2>&1",
             &rc);
  ASSERT_EQ(rc, 0);
  for (const char* name : {"A.BIN", "B.BIN", "C.BIN"}) {
    const auto data = zarnix::testing::PatternBytes(6000, static_cast<std::uint32_t>(name[0]));
    {
      std::ofstream f(dir / "src", std::ios::binary | std::ios::trunc);
      f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }
    RunTool("MTOOLS_SKIP_CHECK=1 mcopy -i " + Quote(image.string()) + " " + Quote((dir / "src").string()) +
               " ::" + name + " 2>&1", &rc);
    ASSERT_EQ(rc, 0);
  }
  auto read = [](const std::filesystem::path& img, const std::string& p) {
    return Hash("MTOOLS_SKIP_CHECK=1 mtype -i " + Quote(img.string()) + " " + Quote("::" + p.substr(1)));
  };
  // Two moves that share a barrier, the second onto clusters the first
  // gives up (its switch still held back), then the tail of a third behind
  // a link of its chain, and a fourth onto the clusters that tail gives up
  // (its link written, not yet durable).
  ReplayMoves(dir, image, {{"\\B.BIN"}, {"\\A.BIN", true}, {"\\C.BIN", false, 5}, {"\\B.BIN", true}}, read, {});
  // The finished moves leave a clean volume.
  const std::string fsck = RunTool("fsck.fat -n " + Quote(image.string()) + " 2>&1", &rc);
  EXPECT_EQ(rc, 0) << fsck;
  std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Widths, NtCtlFatCrashReplayTest,
                         ::testing::Values(FatReplayWidth{12, 1024}, FatReplayWidth{16, 8192},
                                           FatReplayWidth{32, 34816}),
                         [](const auto& testCase) { return "Fat" + std::to_string(testCase.param.Bits); });

// A folder's first cluster moves with its "." (in the copy) and its
// subfolder's ".." (under the switch's barrier): at every prefix the folder
// lists the same and every file in it and below reads the same.
TEST(NtCtlCrashReplayTest, FatFolderMoveIsSafeAtEveryCrash) {
  const auto dir = zarnix::testing::MakeTempDir("fatdirreplay");
  const auto image = dir / "f.img";
  int rc = -1;
  RunTool("mkfs.fat -C -F 16 -s 1 " + Quote(image.string()) + " 8192 >/dev/null 2>&1", &rc);
  ASSERT_EQ(rc, 0);
  const std::string mtools = "MTOOLS_SKIP_CHECK=1 ";
  RunTool(mtools + "mmd -i " + Quote(image.string()) + " ::DIR ::DIR/SUB 2>&1", &rc);
  ASSERT_EQ(rc, 0);
  for (const char* name : {"DIR/A.BIN", "DIR/SUB/B.BIN"}) {
    const auto data = zarnix::testing::PatternBytes(3000, static_cast<std::uint32_t>(name[4]));
    {
      std::ofstream f(dir / "src", std::ios::binary | std::ios::trunc);
      f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }
    RunTool(mtools + "mcopy -i " + Quote(image.string()) + " " + Quote((dir / "src").string()) + " ::" + name +
                   " 2>&1",
               &rc);
    ASSERT_EQ(rc, 0);
  }
  auto read = [&](const std::filesystem::path& img, const std::string& p) {
    std::string q = p.substr(1);
    std::replace(q.begin(), q.end(), '\\', '/');
    const bool folder = q.find('.') == std::string::npos;
    return Hash(mtools + (folder ? "mdir -/ -b -i " : "mtype -i ") + Quote(img.string()) + " " + Quote("::" + q));
  };
  ReplayMoves(dir, image, {{"\\DIR"}}, read, {"\\DIR\\A.BIN", "\\DIR\\SUB\\B.BIN", "\\DIR\\SUB"});
  const std::string fsck = RunTool("fsck.fat -n " + Quote(image.string()) + " 2>&1", &rc);
  EXPECT_EQ(rc, 0) << fsck;
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zarnix::platform::ntctl
