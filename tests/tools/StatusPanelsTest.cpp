// The Memory usage and Processor usage panels and the Zarnix log: figures
// from one /proc/meminfo reading, the processor load from two /proc/stat
// readings, the log's lines and its Clear.
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "infra/Infra.h"
#include "infra/LogStore.h"
#include "platform/host/DynData.h"
#include "platform/host/MemoryFigures.h"
#include "tests/tools/StatusTestSupport.h"
#include "tests/tools/ToolsQt.h"
#include "tools/ToolModes.h"
#include "tools/Zudezi.h"
#include "tools/status/MemoryLabels.h"
#include "tools/status/StatusViews.h"

namespace zarnix::tools::test {
namespace {

namespace host = platform::host;

std::string LabelText(const Zudezi& w, int index) {
  auto* l = w.findChild<QLabel*>(QString::fromStdString("Label1(" + std::to_string(index) + ")"));
  return l != nullptr ? l->text().toStdString() : "<no label>";
}

// The figure of a label "...:  12,345.6 MB" in tenths of a megabyte.
std::uint64_t TenthsOf(const std::string& label) {
  const std::size_t colon = label.rfind(":  ");
  std::string digits;
  for (char c : label.substr(colon + 3)) {
    if (c >= '0' && c <= '9') digits += c;
  }
  return digits.empty() ? 0 : std::stoull(digits);
}

class StatusPanels : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQt();
    infra_.services.messageBox = &boxes_;
  }
  std::unique_ptr<Zudezi> Open(const std::string& mode, StatusSources sources, bool nt = true) {
    ZudeziServices sv{machine_, infra_};
    sources.memoryIntervalMs = 0;
    sources.processorIntervalMs = 0;
    sv.status = std::move(sources);
    sv.isNt = nt;
    auto w = std::make_unique<Zudezi>(sv, mode);
    w->Activate();
    return w;
  }

  StatusMachine machine_{"panels"};
  Infra infra_;
  ScriptedBoxes boxes_;
};

TEST_F(StatusPanels, MemoryLabelsMatchTheHostsMeminfo) {
  auto w = Open(kModeMemory, {});
  // Read here, in the same test: the total cannot have changed.
  std::ifstream in("/proc/meminfo");
  std::uint64_t totalKb = 0;
  for (std::string name; in >> name;) {
    if (name == "MemTotal:") {
      in >> totalKb;
      break;
    }
  }
  ASSERT_GT(totalKb, 0u);
  EXPECT_EQ(LabelText(*w, 1), "Total physical memory (host):  " + FormatMegabytes(totalKb * 1024));
  const std::uint64_t total = TenthsOf(LabelText(*w, 1));
  const std::uint64_t free = TenthsOf(LabelText(*w, 2));
  EXPECT_GT(free, 0u);
  EXPECT_LE(free, total);
  EXPECT_TRUE(LabelText(*w, 3).starts_with("Maximum pagefile size (host):  "));
  EXPECT_TRUE(LabelText(*w, 12).starts_with("Current file cache size (host):  "));
  // The gauge shows the used share, the first label the free one.
  const int used = w->findChild<QProgressBar*>("ProgressBar(1)")->value();
  EXPECT_EQ(LabelText(*w, 0), std::to_string(100 - used) + "% free (host)");
  EXPECT_EQ(w->Caption(), kModeMemory);
}

// The machine's installed memory is its total; every figure that can only
// come from the host says it is the host's.
TEST_F(StatusPanels, MemoryFiguresAreSixtyFourBitLabelledByWhoseTheyAreAndNothingIsDrawnWithoutATotal) {
  struct Case {
    const char* meminfo;
    bool nt;
    std::uint32_t machineMb;
    std::vector<std::string> labels;  // Label1 0, 1, 2, 3, 4, 12
    int gauge;
  };
  const char* const host24G =
      "MemTotal:       25165824 kB\nMemFree:         1048576 kB\nMemAvailable:    6291456 kB\n"
      "Buffers:          102400 kB\nCached:          4194304 kB\nSwapTotal:       2097152 kB\n"
      "SwapFree:        1572864 kB\n";
  const Case cases[] = {
      // A 512 MB machine on a host of 24 GiB with 6 GiB available; 2 GiB of swap, a quarter used.
      {host24G,
       true,
       512,
       {"25% free (host)", "Total physical memory:  512.0 MB", "Free physical memory (host):  6,144.0 MB",
        "Maximum pagefile size (host):  2,048.0 MB", "Current pagefile use (host):  512.0 MB",
        "Current file cache size (host):  4,196.0 MB"},
       75},
      // The machine's figure unknown: the host's total, labelled as the host's.
      {host24G,
       true,
       0,
       {"25% free (host)", "Total physical memory (host):  24,576.0 MB", "Free physical memory (host):  6,144.0 MB",
        "Maximum pagefile size (host):  2,048.0 MB", "Current pagefile use (host):  512.0 MB",
        "Current file cache size (host):  4,196.0 MB"},
       75},
      // No MemAvailable (old kernels): free + buffers + cached; Windows 9x words.
      {"MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 50 kB\nCached: 100 kB\nSwapTotal: 0 kB\nSwapFree: 0 kB\n",
       false,
       4095,
       {"25% free (host)", "Total physical memory:  4,095.0 MB", "Free physical memory (host):  0.2 MB",
        "Maximum swapfile size (host):  0.0 MB", "Current swapfile use (host):  0.0 MB",
        "Current file cache size (host):  0.1 MB"},
       75},
      // Available above the total (a damaged text) is capped: free never exceeds total.
      {"MemTotal: 2048 kB\nMemAvailable: 4096 kB\n", true, 0,
       {"100% free (host)", "Total physical memory (host):  2.0 MB", "Free physical memory (host):  2.0 MB",
        "Maximum pagefile size (host):  0.0 MB", "Current pagefile use (host):  0.0 MB",
        "Current file cache size (host):  0.0 MB"},
       0},
      // No total: nothing at all.
      {"MemFree: 100 kB\n", true, 512, {"", "", "", "", "", ""}, 0},
  };
  for (const Case& c : cases) {
    StatusSources sources;
    const std::string text = c.meminfo;
    sources.meminfo = [text]() -> Result<std::string> { return text; };
    sources.machineMemoryMb = c.machineMb;
    auto w = Open(kModeMemory, sources, c.nt);
    const std::vector<std::string> shown = {LabelText(*w, 0), LabelText(*w, 1), LabelText(*w, 2),
                                            LabelText(*w, 3), LabelText(*w, 4), LabelText(*w, 12)};
    EXPECT_EQ(shown, c.labels) << c.meminfo << " machine " << c.machineMb;
    EXPECT_EQ(w->findChild<QProgressBar*>("ProgressBar(1)")->value(), c.gauge) << c.meminfo;
  }
}

TEST_F(StatusPanels, ProcessorUsageOnNinetyEightSEFromTwoStatReadings) {
  // 400 ticks pass between the readings, 100 of them busy: 25 %.
  std::vector<std::string> readings = {
      "cpu  1000 0 500 8000 500 0 0 0 0 0\ncpu0 1000 0 500 8000 500 0 0 0 0 0\n",
      "cpu  1060 0 530 8290 510 5 5 0 0 0\ncpu0 1060 0 530 8290 510 5 5 0 0 0\n",
  };
  std::size_t next = 0;
  StatusSources sources;
  sources.procStat = [&]() -> Result<std::string> { return readings[std::min(next++, readings.size() - 1)]; };
  auto w = Open(kModeProcessor, sources, false);
  EXPECT_EQ(LabelText(*w, 5), "25% usage");
  EXPECT_EQ(w->findChild<QProgressBar*>("ProgressBar(2)")->value(), 25);
  EXPECT_EQ(next, 2u);

  // A statistics source that cannot be read gives -1, as a missing key does.
  StatusSources broken;
  broken.procStat = []() -> Result<std::string> { return Error::WithCode(ENOENT, "no /proc/stat"); };
  auto w2 = Open(kModeProcessor, broken, false);
  EXPECT_EQ(LabelText(*w2, 5), "-1% usage");
  EXPECT_EQ(w2->findChild<QProgressBar*>("ProgressBar(2)")->value(), 0);
}

TEST_F(StatusPanels, WhatsRunningTurnsTheProcessorViewIntoOpenTasks) {
  auto w = Open(kModeProcessor, {}, false);
  auto* box = w->findChild<QCheckBox*>("Check1(0)");
  ASSERT_NE(box, nullptr);
  box->click();
  EXPECT_EQ(w->Mode(), kModeOpenTasks);
  EXPECT_EQ(w->Caption(), kModeOpenTasks);
  EXPECT_TRUE(box->isHidden());
  EXPECT_GT(w->List(0)->count(), 0);
  EXPECT_EQ(w->findChild<QAction*>("File_(3)")->text(), "&Close");
}

TEST(DynData, ReadsOnlyTheProcessorKeysAndRoundsHalvesToEven) {
  std::string text = "cpu  0 0 0 0 0 0 0 0\n";
  host::DynDataRoot root([&]() -> Result<std::string> { return text; });
  EXPECT_FALSE(root.Read("PerfStats\\StatData", "VCACHE\\cCurPages").has_value());
  EXPECT_FALSE(root.Read("PerfStats\\Other", "KERNEL\\CPUUsage").has_value());
  EXPECT_EQ(root.Read("perfstats\\startstat", "kernel\\cpuusage"), 0u);
  text = "cpu  5 0 0 3 0 0 0 0\n";  // 5 of 8: 62.5 -> 62
  EXPECT_EQ(root.Read("PerfStats\\StatData", "KERNEL\\CPUUsage"), 62u);
  text = "cpu  12 0 0 4 0 0 0 0\n";  // 7 of 8: 87.5 -> 88
  EXPECT_EQ(root.Read("PerfStats\\StatData", "KERNEL\\CPUUsage"), 88u);
  text = "cpu  12 0 0 4 0 0 0 0\n";  // no time passed
  EXPECT_EQ(root.Read("PerfStats\\StatData", "KERNEL\\CPUUsage"), 0u);
  text = "intr 1 2 3\n";
  EXPECT_FALSE(root.Read("PerfStats\\StatData", "KERNEL\\CPUUsage").has_value());
}

TEST_F(StatusPanels, TheLogListsItsLinesAndClearDeletesIt) {
  const std::filesystem::path log = machine_.Dir() / "Zarnix.log";
  {
    std::ofstream out(log, std::ios::binary);
    out << "Zarnix diagnostic record\r\nDefrag D: 12/13/26\r\n\r\nFree space = 10 MB\r\n";
  }
  HostLogStore store;
  infra_.services.logStore = &store;
  infra_.Log.LogFile = log.string();
  auto w = Open(kModeLog, {});
  EXPECT_EQ(w->Lines(1),
            (std::vector<std::string>{"Zarnix diagnostic record", "Defrag D: 12/13/26", "", "Free space = 10 MB"}));
  QAction* clear = w->findChild<QAction*>("File_(3)");
  EXPECT_EQ(clear->text(), "&Clear");
  EXPECT_FALSE(w->findChild<QAction*>("File_(4)")->isVisible());
  // Clear needs no selection and asks nothing.
  w->List(1)->clearSelection();
  clear->trigger();
  EXPECT_TRUE(boxes_.asked.empty());
  EXPECT_FALSE(std::filesystem::exists(log));
  EXPECT_EQ(w->List(1)->count(), 0);

  // A missing log is an empty list.
  auto again = Open(kModeLog, {});
  EXPECT_EQ(again->List(1)->count(), 0);
}

}  // namespace
}  // namespace zarnix::tools::test
