// Erase with zeros under the NT family gives the erase file's clusters
// back only after a barrier. A barrier that fails, wherever it falls in
// the erase, must end the erase as failed (never "Done") with every file
// as it was. The volume may keep the erase file's claimed clusters as a
// chain no entry names (the checker reclaims them), as a crash would
// leave it, but nothing worse.
#include <gtest/gtest.h>

#include <cerrno>

#include "tests/support/PassThroughDevice.h"
#include "tests/system/EraseFixtures.h"

namespace zarnix::system::test {
namespace {

// Counts barriers; from the failFrom-th on (1-based, 0: never) they fail.
class BarrierFailingDevice final : public PassThroughDevice {
 public:
  BarrierFailingDevice(platform::BlockDevice& inner, int failFrom) : PassThroughDevice(inner), failFrom_(failFrom) {}
  platform::IoStatus Sync() override {
    ++syncs;
    return failFrom_ > 0 && syncs >= failFrom_ ? EIO : inner_.Sync();
  }
  int syncs = 0;

 private:
  int failFrom_;
};

struct ZeroEraseResult {
  EraseOutcome outcome;
  int syncs = 0;
};

ZeroEraseResult EraseWithZeros(const fs::path& image, int failFrom) {
  engine::EngineState s;
  HookUi ui;
  platform::FakeClock clock{10000};
  platform::MemoryRegistry registry;
  ApplyEdition(s, platform::Edition::WinXP);
  s.Ui = &ui;
  s.Clock = &clock;
  s.MapCellCount = 100;
  EraseRequest request;
  request.Edition = platform::Edition::WinXP;
  request.MachineRegistry = &registry;
  request.Zero = true;
  ZeroEraseResult r;
  auto device = OpenWritable(image);
  if (!device) return r;
  BarrierFailingDevice failing(*device, failFrom);
  r.outcome = EraseDriveFreeSpace(failing, 'D', request, s, clock);
  r.syncs = failing.syncs;
  return r;
}

// fsck.fat's report names no problem but unclaimed chains.
bool OnlyLostClusters(const std::string& report) {
  if (report.find("Reclaimed") == std::string::npos) return false;
  for (const char* worse : {"shared", "cross", "truncat", "bad", "Bad", "invalid", "Invalid", "free cluster"}) {
    if (report.find(worse) != std::string::npos) return false;
  }
  return true;
}

TEST(EraseZerosUnderNt, AFailedBarrierAnywhereIsReportedAndKeepsEveryFile) {
  for (const bool ntfs : {false, true}) {
    SCOPED_TRACE(ntfs ? "NTFS" : "FAT16");
    TempDir dir;
    const fs::path pristine = ntfs ? MakeNtfs(dir.path()) : MakeFat(dir.path(), 16);
    const auto before = FileHashes(pristine);
    ASSERT_FALSE(before.empty());
    const fs::path image = dir.path() / "work.img";

    fs::copy_file(pristine, image, fs::copy_options::overwrite_existing);
    const ZeroEraseResult clean = EraseWithZeros(image, 0);
    ASSERT_TRUE(clean.outcome.Completed);
    ASSERT_GT(clean.syncs, 1);

    // The last barrier is the volume's own when it is closed, after the
    // erase's work is durable; its failure reaches nobody (as on every
    // path that closes a volume), so it is not among the cases.
    for (int failFrom = 1; failFrom < clean.syncs; ++failFrom) {
      SCOPED_TRACE("barriers failing from the " + std::to_string(failFrom) + "th");
      fs::copy_file(pristine, image, fs::copy_options::overwrite_existing);
      const ZeroEraseResult r = EraseWithZeros(image, failFrom);
      EXPECT_FALSE(r.outcome.Completed);
      EXPECT_EQ(ChangedFiles(before, FileHashes(image)), std::vector<std::string>{});
      const auto [code, report] = CheckVolume(image);
      EXPECT_TRUE(code == 0 || OnlyLostClusters(report)) << report;
    }
  }
}

}  // namespace
}  // namespace zarnix::system::test
