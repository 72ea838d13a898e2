// The mover worker and its request protocol: large moves go through it,
// small ones are made in-process, results are never stale, a cancel is
// answered, and the flags are clear after every return.
#include <gtest/gtest.h>

#include "ntfs/MoverWorker.h"
#include "ntfs/NtVolumeAccess.h"
#include "ntfs/NtfsAnalysis.h"
#include "ntfs/VolumeBitmap.h"
#include "platform/registry/MemoryRegistry.h"
#include "tests/ntfs/NtfsTestSupport.h"

namespace zarnix::ntfs {
namespace {

using platform::RegRoot;
using platform::RegValue;

// A volume whose only file is big enough for the worker, on 4 KiB clusters.
class MoverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = zarnix::testing::MakeTempDir("ntmover");
    image_ = dir_ / "v.img";
    zarnix::testing::NtfsImageBuilder b(image_);
    ASSERT_TRUE(b.Format(16, 4096));
    ASSERT_TRUE(b.Mount());
    ASSERT_TRUE(b.Create("/", "big.bin", false));
    data_ = zarnix::testing::PatternBytes(3 * 1024 * 1024, 77);
    ASSERT_TRUE(b.Append("/big.bin", data_));
    ASSERT_TRUE(b.Create("/", "small.bin", false));
    ASSERT_TRUE(b.Append("/small.bin", zarnix::testing::PatternBytes(64 * 1024, 78)));
    b.Unmount();
    opener_ = std::make_unique<testing::ImageOpener>(image_);
    s_.IsWinNT = s_.IsWinXP = s_.IsNtfs = true;
    s_.DriveName = "E:";
    s_.DriveRoot = "E:\\";
    engine::ResetPassState(s_);
    s_.FullAnalysis = true;
    ASSERT_TRUE(OpenVolumeHandle(s_, n_, *opener_, true, volume_));
    ASSERT_TRUE(ReadNtfsVolumeData(s_, n_));
    ASSERT_TRUE(AnalyzeNtfs(s_, n_));
    registry_.CreateKey(RegRoot::LocalMachine, channel_.SettingsKeyPath);
    channel_.Registry = &registry_;
    channel_.ResolveVolume = [this](const std::string& dp) {
      return dp == "\\\\.\\E:" ? volume_.get() : nullptr;
    };
  }
  void TearDown() override {
    StopMover(s_, channel_);
    volume_.reset();
    std::filesystem::remove_all(dir_);
  }
  // A free run outside the MFT zone of at least `clusters`.
  std::int32_t FreeTarget(std::int32_t clusters) {
    for (std::int32_t slot = 1; slot <= s_.FreeLast; ++slot) {
      if (s_.FreeLength[static_cast<std::size_t>(slot)] >= clusters) return s_.FreeStart[static_cast<std::size_t>(slot)];
    }
    return -1;
  }
  std::uint32_t Dword(const std::string& name) {
    auto v = registry_.GetValue(RegRoot::LocalMachine, channel_.SettingsKeyPath, name);
    return v ? v->dword : 0xFFFFFFFFu;
  }

  std::filesystem::path dir_, image_;
  std::vector<std::uint8_t> data_;
  std::unique_ptr<testing::ImageOpener> opener_;
  std::unique_ptr<platform::ntctl::NtVolumeControl> volume_;
  engine::EngineState s_;
  NtfsState n_;
  platform::MemoryRegistry registry_;
  MoverChannel channel_;
};

TEST_F(MoverTest, LargeMovesGoThroughTheWorkerSmallOnesDoNot) {
  ASSERT_TRUE(StartMover(s_, channel_));
  EXPECT_EQ(registry_.GetValue(RegRoot::LocalMachine, channel_.SettingsKeyPath, "DP")->text, "\\\\.\\E:");
  std::string path = "E:\\big.bin";
  auto big = OpenVolumeFile(n_, path, platform::ntctl::kAccessReadAttributes);
  ASSERT_TRUE(big);
  engine::RunList runs;
  std::vector<std::int64_t> vcns;
  std::int64_t vcnCount = 0;
  const std::int64_t total = GetFileRuns(s_, n_, 0, path, *big, runs, vcns, vcnCount);
  ASSERT_GE(total * s_.BytesPerCluster, kMoverThresholdBytes);
  const std::int32_t target = FreeTarget(static_cast<std::int32_t>(total));
  ASSERT_GE(target, 0);
  // A stale success from an earlier request must not be read as this one's.
  registry_.SetValue(RegRoot::LocalMachine, channel_.SettingsKeyPath, "MV", RegValue::Dword(1));
  EXPECT_TRUE(MoveClustersVia(s_, n_, &channel_, *big, path, target, 0, static_cast<std::int32_t>(total),
                              platform::ntctl::kAccessReadAttributes));
  EXPECT_FALSE(n_.MoveInProgress);
  EXPECT_EQ(Dword("LC"), static_cast<std::uint32_t>(target));
  EXPECT_EQ(Dword("VB"), static_cast<std::uint32_t>(total));
  GetFileRuns(s_, n_, 0, path, *big, runs, vcns, vcnCount);
  ASSERT_EQ(runs.Count(), 1u);
  EXPECT_EQ(runs.Starts[0], target);
  // The same request again fails (the target is now in use): "MV" 0, a status in "ST".
  EXPECT_FALSE(MoveClustersVia(s_, n_, &channel_, *big, path, target, 0, static_cast<std::int32_t>(total),
                               platform::ntctl::kAccessReadAttributes));
  EXPECT_EQ(Dword("MV"), 0u);
  EXPECT_NE(Dword("ST"), 0u);
  EXPECT_FALSE(s_.Errors.ErrorOccurred);
  // A small move is made here: the mailbox keeps the big file's request.
  std::string smallPath = "E:\\small.bin";
  auto small = OpenVolumeFile(n_, smallPath, platform::ntctl::kAccessReadAttributes);
  ASSERT_TRUE(small);
  RefreshFreeSpace(s_, n_);
  const std::int32_t smallTarget = FreeTarget(16);
  EXPECT_TRUE(MoveClustersVia(s_, n_, &channel_, *small, smallPath, smallTarget, 0, 16,
                              platform::ntctl::kAccessReadAttributes));
  EXPECT_EQ(registry_.GetValue(RegRoot::LocalMachine, channel_.SettingsKeyPath, "FI")->text, path);
  StopMover(s_, channel_);
  EXPECT_FALSE(channel_.WorkerAlive);
}

TEST_F(MoverTest, CancelledRequestIsAnsweredAndNothingMoves) {
  ASSERT_TRUE(StartMover(s_, channel_));
  std::string path = "E:\\big.bin";
  auto big = OpenVolumeFile(n_, path, platform::ntctl::kAccessReadAttributes);
  engine::RunList before;
  std::vector<std::int64_t> vcns;
  std::int64_t vcnCount = 0;
  const std::int64_t total = GetFileRuns(s_, n_, 0, path, *big, before, vcns, vcnCount);
  const std::int32_t target = FreeTarget(static_cast<std::int32_t>(total));
  // A request posted with the cancel event already raised, speaking the
  // protocol directly: the worker answers (done, "MV" 0) and moves nothing.
  auto put = [&](const std::string& name, const RegValue& v) {
    registry_.SetValue(RegRoot::LocalMachine, channel_.SettingsKeyPath, name, v);
  };
  put("FI", RegValue::String(path));
  put("DA", RegValue::Dword(platform::ntctl::kAccessReadAttributes));
  put("LC", RegValue::Dword(static_cast<std::uint32_t>(target)));
  put("VC", RegValue::Dword(0));
  put("VB", RegValue::Dword(static_cast<std::uint32_t>(total)));
  put("MV", RegValue::Dword(1));
  channel_.MoverDoneEvent.Reset();
  channel_.MoverCancelEvent.Set();
  channel_.MoverStartEvent.Set();
  ASSERT_TRUE(channel_.MoverDoneEvent.Wait(5000));
  EXPECT_EQ(Dword("MV"), 0u);
  EXPECT_EQ(Dword("ST"), kMoverCancelled);
  // The worker took the request: its start event is down again.
  EXPECT_FALSE(channel_.MoverStartEvent.IsSet());
  engine::RunList after;
  GetFileRuns(s_, n_, 0, path, *big, after, vcns, vcnCount);
  EXPECT_EQ(after.Starts, before.Starts);
}

TEST_F(MoverTest, AWorkerThatIsGoneIsAProcessFault) {
  ASSERT_TRUE(StartMover(s_, channel_));
  StopMover(s_, channel_);
  std::string path = "E:\\big.bin";
  auto big = OpenVolumeFile(n_, path, platform::ntctl::kAccessReadAttributes);
  EXPECT_FALSE(MoveClustersVia(s_, n_, &channel_, *big, path, 100, 0, 600, platform::ntctl::kAccessReadAttributes));
  EXPECT_TRUE(s_.Errors.ProcessFault);
  EXPECT_EQ(s_.Errors.ErrorSource, "NM");
  EXPECT_FALSE(n_.MoveInProgress);
}

}  // namespace
}  // namespace zarnix::ntfs
