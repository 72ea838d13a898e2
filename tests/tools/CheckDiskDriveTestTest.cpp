// The drive test: block = the smaller of the transfer buffer and the data
// area, every read (good or failed) followed by the window's events and a
// look at Stop, and an end to it however small or unreadable the drive is.
#include <gtest/gtest.h>

#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include "infra/Infra.h"
#include "platform/check/DriveTest.h"
#include "platform/registry/MemoryRegistry.h"
#include "tests/TestPaths.h"
#include "tests/tools/ToolsQt.h"
#include "tests/tools/ToolsTestMachine.h"
#include "tools/MachineToolDrives.h"
#include "tools/ToolModes.h"
#include "tools/Zudezi.h"
#include "tools/checkdisk/MachineCheckDiskHost.h"

using namespace zarnix;
using namespace zarnix::platform::check;

namespace {

// A volume of `size` bytes whose reads fail from failAt on.
class FakeReader final : public DirectReadDevice {
 public:
  FakeReader(std::uint64_t size, std::uint64_t failAt) : size_(size), failAt_(failAt) {}
  std::uint64_t SizeBytes() const override { return size_; }
  std::size_t Alignment() const override { return 4096; }
  bool Direct() const override { return true; }
  platform::IoStatus ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
    reads.push_back({offset, out.size()});
    if (offset % 4096 != 0 || out.size() % 4096 != 0 || reinterpret_cast<std::uintptr_t>(out.data()) % 4096 != 0) {
      return EINVAL;
    }
    return offset + out.size() > failAt_ ? EIO : 0;
  }
  std::vector<std::pair<std::uint64_t, std::size_t>> reads;

 private:
  std::uint64_t size_;
  std::uint64_t failAt_;
};

// A clock that advances 1 ms a look, and a stop after `stopAfter` reads.
class CountingHooks final : public DriveTestHooks {
 public:
  explicit CountingHooks(std::uint64_t stopAfter) : stopAfter_(stopAfter) {}
  std::int64_t NowNs() override { return now_ += 1'000'000; }
  void Progress(const DriveTestFigures& f) override {
    ++progressCalls;
    last = f;
  }
  bool StopRequested() override { return progressCalls >= stopAfter_; }
  std::uint64_t progressCalls = 0;
  DriveTestFigures last;

 private:
  std::uint64_t stopAfter_;
  std::int64_t now_ = 0;
};

TEST(DriveTestLoop, BlocksCoverTheDataAreaPassAfterPassAndEveryReadIsFollowedByAStopLook) {
  struct Case {
    const char* name;
    DataArea area;
    std::size_t transfer;
    std::uint64_t block;       // expected
    std::uint64_t perPass;     // reads in one pass
    std::uint64_t firstRead;   // offset of the first read
  };
  constexpr std::uint64_t MiB = 1 << 20;
  const Case cases[] = {
      {"area smaller than the buffer", {0, 512 * 1024}, MiB, 512 * 1024, 1, 0},
      {"area of 3 blocks and a bit", {8192, 3 * MiB + 4096}, MiB, MiB, 3, 8192},
      {"unaligned start", {512 * 3, 2 * MiB}, MiB, MiB, 1, 4096},
  };
  for (const Case& c : cases) {
    FakeReader reader(16 * MiB, 16 * MiB);
    CountingHooks hooks(2 * c.perPass + 1);
    const DriveTestResult r = RunDriveTest(reader, c.area, c.transfer, hooks);
    EXPECT_EQ(r.end, DriveTestEnd::Stopped) << c.name;
    ASSERT_EQ(reader.reads.size(), 2 * c.perPass + 1) << c.name;
    for (std::size_t i = 0; i < reader.reads.size(); ++i) {
      EXPECT_EQ(reader.reads[i].second, c.block) << c.name;
      EXPECT_EQ(reader.reads[i].first, c.firstRead + (i % c.perPass) * c.block) << c.name << " read " << i;
    }
    EXPECT_EQ(hooks.last.blocks, 2 * c.perPass + 1) << c.name;
    EXPECT_EQ(hooks.last.bytes, (2 * c.perPass + 1) * c.block) << c.name;
    EXPECT_GT(hooks.last.MegabytesPerSecond(), 0) << c.name;
  }
}

TEST(DriveTestLoop, AFailedReadOrNothingToReadEndsTheTest) {
  {
    FakeReader reader(4 << 20, 0);  // the first block cannot be read
    CountingHooks hooks(1000);
    const DriveTestResult r = RunDriveTest(reader, {0, 4 << 20}, 1 << 20, hooks);
    EXPECT_EQ(r.end, DriveTestEnd::ReadFailed);
    EXPECT_EQ(r.error, EIO);
    EXPECT_EQ(reader.reads.size(), 1u);
    EXPECT_EQ(hooks.progressCalls, 1u) << "no events after the failed read";
    EXPECT_EQ(hooks.last.blocks, 0u);
  }
  {
    FakeReader reader(4 << 20, 4 << 20);
    CountingHooks hooks(1000);
    EXPECT_EQ(RunDriveTest(reader, {512, 2048}, 1 << 20, hooks).end, DriveTestEnd::NothingToRead);
    EXPECT_EQ(RunDriveTest(reader, {0, 0}, 1 << 20, hooks).end, DriveTestEnd::NothingToRead);
    EXPECT_EQ(RunDriveTest(reader, {0, 8 << 20}, 1 << 20, hooks).end, DriveTestEnd::NothingToRead)
        << "an area past the volume's end";
    EXPECT_TRUE(reader.reads.empty());
  }
}

// Check disk's host for a drive that cannot be read at all.
class UnreadableDrive final : public tools::checkdisk::CheckDiskHost {
 public:
  std::string DriveName() override { return "F:"; }
  std::string DriveEntryText() override { return "F: [BAD]"; }
  Result<VolumeCheckReport> Check(bool, bool, const std::function<bool(int)>&) override {
    return Error::WithCode(EIO, "unreadable");
  }
  Result<bool> ScheduleCheck() override { return false; }
  void DriveCorrected() override {}
  Result<tools::checkdisk::DriveTestSource> OpenDriveTest() override {
    tools::checkdisk::DriveTestSource s;
    s.reader = std::make_unique<FakeReader>(8 << 20, 0);
    s.area = {0, 8 << 20};
    return s;
  }
};

class DriveTestWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    tools::test::EnsureQt();
    infra_.services.messageBox = &boxes_;
    infra_.services.registry = &settings_;
  }
  Infra infra_;
  tools::test::ScriptedBoxes boxes_;
  platform::MemoryRegistry settings_;
};

TEST_F(DriveTestWindow, ASmallFat12DriveRunsUntilStopAndKeepsItsLastFigure) {
  if (tools::test::Shell("command -v mkfs.fat") != 0) GTEST_SKIP() << "dosfstools missing";
  tools::test::ToolsTestMachine m;
  ASSERT_TRUE(m.Make("drivetest"));
  const std::filesystem::path small = m.staging / "small.img";
  ASSERT_EQ(tools::test::Shell("mkfs.fat -C -F 12 " + small.string() + " 512"), 0);
  ASSERT_TRUE(m.machine->Update(
      [&](platform::MachineConfig& c) -> Result<void> {
        platform::DriveBacking b;
        b.kind = platform::BackingKind::Image;
        b.hostPath = small;
        b.written = small.string();
        c.drives['F'] = b;
        return Ok();
      }));
  auto machine = platform::Machine::Open(m.dir / "machine");
  ASSERT_TRUE(machine) << machine.error().message;
  platform::DriveTable table(*machine, m.access);
  tools::checkdisk::MachineCheckDiskHost host(table, m.access, m.registry.get(), 'F', "F:", nullptr);

  tools::ZudeziServices sv{m.Drives(0), infra_};
  sv.checkDisk = &host;
  tools::Zudezi w(sv, tools::kModeDriveTest);
  auto* stop = w.findChild<QPushButton*>("Stop");
  ASSERT_NE(stop, nullptr);
  QTimer::singleShot(300, stop, [stop] { stop->click(); });
  w.Activate();  // returns once Stop was clicked
  EXPECT_EQ(w.Caption(), "Drive test (F:)");
  EXPECT_FALSE(stop->isEnabled());
  auto* result = w.findChild<QListWidget*>("List1(3)");
  ASSERT_EQ(result->count(), 1);
  const std::string figure = result->item(0)->text().toStdString();
  EXPECT_NE(figure.find(" Megabytes per second"), std::string::npos) << figure;
  EXPECT_FALSE(infra_.Errors.DriveFault);
  EXPECT_FALSE(infra_.Errors.CancelRequested) << "the window closes only on Close";
}

TEST_F(DriveTestWindow, ADriveWhoseFirstBlockCannotBeReadEndsTheTestAndReportsIt) {
  tools::test::ToolsTestMachine m;
  if (!m.Make("drivetest-bad")) GTEST_SKIP() << "oracle tools missing";
  UnreadableDrive host;
  tools::ZudeziServices sv{m.Drives(0), infra_};
  sv.checkDisk = &host;
  tools::Zudezi w(sv, tools::kModeDriveTest);
  w.Activate();  // would never return if the failure looped
  EXPECT_FALSE(w.findChild<QPushButton*>("Stop")->isEnabled());
  EXPECT_TRUE(infra_.Errors.DriveFault);
  EXPECT_FALSE(w.Busy());
}

}  // namespace
