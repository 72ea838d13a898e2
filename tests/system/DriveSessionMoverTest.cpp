// A defragment through the drive session hands its large moves to the mover
// worker: the copy of a 1 GB file runs in another thread while the caller's
// event loop is serviced in quarter-second slices.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "tests/support/ResultAssert.h"
#include "engine/EngineState.h"
#include "engine/EngineStateUi.h"
#include "engine/VolumePass.h"
#include "platform/Clock.h"
#include "platform/FileBlockDevice.h"
#include "platform/ntctl/NtVolumeOpen.h"
#include "system/DriveSession.h"
#include "tests/fat/FatImageFixture.h"

using namespace zarnix;
using namespace zarnix::testing;

namespace {

using Clock = std::chrono::steady_clock;

// Notes the writes made outside the thread that started the pass.
class ThreadNotingDevice final : public platform::BlockDevice {
 public:
  explicit ThreadNotingDevice(std::unique_ptr<platform::BlockDevice> inner)
      : inner_(std::move(inner)), caller_(std::this_thread::get_id()) {}
  std::uint64_t SizeBytes() const override { return inner_->SizeBytes(); }
  bool IsWritable() const override { return inner_->IsWritable(); }
  platform::IoStatus ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
    return inner_->ReadAt(offset, out);
  }
  platform::IoStatus WriteAt(std::uint64_t offset, std::span<const std::uint8_t> data) override {
    if (std::this_thread::get_id() != caller_) {
      std::lock_guard lock(mutex_);
      if (otherBytes_ == 0) firstOther_ = Clock::now();
      lastOther_ = Clock::now();
      otherBytes_ += data.size();
    }
    return inner_->WriteAt(offset, data);
  }
  platform::IoStatus Sync() override { return inner_->Sync(); }
  std::string Describe() const override { return inner_->Describe(); }

  struct Seen {
    std::uint64_t bytes = 0;
    Clock::time_point first, last;
  };
  Seen Other() {
    std::lock_guard lock(mutex_);
    return {otherBytes_, firstOther_, lastOther_};
  }

 private:
  std::unique_ptr<platform::BlockDevice> inner_;
  std::thread::id caller_;
  std::mutex mutex_;
  std::uint64_t otherBytes_ = 0;
  Clock::time_point firstOther_, lastOther_;
};

class SliceCountingUi final : public engine::EngineUi {
 public:
  void ServiceUi() override { serviced.push_back(Clock::now()); }
  std::vector<Clock::time_point> serviced;
};

TEST(DriveSessionMover, OneGigabyteMoveRunsInTheWorkerWhileTheEventLoopIsServiced) {
  TempDir dir;
  const fs::path image = dir.path() / "big.img";
  int st = -1;
  RunCommand("truncate -s 3400M " + ShellQuote(image.string()) + " && mkntfs -F -f -q " +
                 ShellQuote(image.string()),
             &st);
  ASSERT_EQ(st, 0);
  // A 1 GiB file in two runs, with a small file between them.
  {
    int err = 0;
    auto device = platform::FileBlockDevice::Open(image, true, platform::FileRange{}, err);
    ASSERT_TRUE(device);
    platform::ntctl::NtVolumeOpenResult opened = platform::ntctl::OpenNtVolume(*device, true);
    ASSERT_TRUE(opened.Volume) << opened.Message;
    platform::ntctl::NtVolumeControl& v = *opened.Volume;
    ASSERT_EQ(v.FileCreateEmpty("\\big.bin"), platform::ntctl::kOk);
    ASSERT_EQ(v.FileSetLength("\\big.bin", std::int64_t{512} << 20), platform::ntctl::kOk);
    ASSERT_EQ(v.FileCreateEmpty("\\between.bin"), platform::ntctl::kOk);
    ASSERT_EQ(v.FileSetLength("\\between.bin", 65536), platform::ntctl::kOk);
    ASSERT_EQ(v.FileSetLength("\\big.bin", std::int64_t{1} << 30), platform::ntctl::kOk);
    ASSERT_EQ(v.Flush(), platform::ntctl::kOk);
  }

  int err = 0;
  auto owned = std::make_unique<ThreadNotingDevice>(platform::FileBlockDevice::Open(image, true, {}, err));
  ThreadNotingDevice* device = owned.get();
  engine::EngineState s;
  system::ApplyEdition(s, platform::Edition::WinXP);
  SliceCountingUi ui;
  s.Ui = &ui;
  s.MapCellCount = 100;
  system::DriveSession session(platform::SystemClock(), nullptr, nullptr);
  system::DriveRequest request;
  request.FullAnalysis = true;
  request.DefragRequested = true;
  ASSERT_TRUE(Succeeded(session.Begin(std::move(owned), 'E', request, s)));
  engine::PassServices services = session.Services();
  engine::VolumePass(s, services);
  const std::int64_t moved = session.MovedClusters();
  const ThreadNotingDevice::Seen worker = device->Other();
  session.End();
  ASSERT_FALSE(s.Errors.ErrorOccurred) << s.Errors.ErrorText << " [" << s.Errors.ErrorSource << "]";

  // The file was made whole, and its gigabyte was copied by the worker.
  EXPECT_GE(moved * s.BytesPerCluster, std::int64_t{1} << 30);
  EXPECT_GE(worker.bytes, std::uint64_t{1} << 30);
  // While the worker copied, the caller's loop was serviced slice after
  // slice: a slice is 250 ms, so a copy of t ms sees about t / 250 of them
  // (at least one a second is asked here, so a loaded machine passes).
  std::int64_t slices = 0;
  for (const Clock::time_point t : ui.serviced) slices += t >= worker.first && t <= worker.last ? 1 : 0;
  const auto copyMs = std::chrono::duration_cast<std::chrono::milliseconds>(worker.last - worker.first).count();
  EXPECT_GE(slices, 1);
  EXPECT_GE(slices, copyMs / 1000) << "copy of " << copyMs << " ms";
}

}  // namespace
