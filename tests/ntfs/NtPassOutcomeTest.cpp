// What an NTFS defragment reports against the volume it leaves: the
// statistics it logs equal a fresh analysis, also when a write barrier of
// the image fails somewhere in it (then the pass stops with the write
// error and its code, the volume stays consistent by the independent
// tools, and every file keeps its content).
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <regex>

#include "engine/EngineState.h"
#include "engine/EngineStateUi.h"
#include "engine/VolumePass.h"
#include "ntfs/NtDefrag.h"
#include "ntfs/NtfsVolumeBackend.h"
#include "tests/support/FakeClock.h"
#include "platform/FileBlockDevice.h"
#include "platform/ntctl/NtVolumeOpen.h"
#include "tests/ntfs/NtfsTestSupport.h"
#include "tests/ntfs/NtfsVolumeCheck.h"
#include "tests/support/PassThroughDevice.h"

namespace zarnix::ntfs {
namespace {

using testing::CheckBitmapAgainstRuns;
using testing::Quote;
using testing::RunTool;

// Counts the barriers; fails the failAt-th one (once) with `error`.
class BarrierFaultDevice final : public zarnix::testing::PassThroughDevice {
 public:
  explicit BarrierFaultDevice(platform::BlockDevice& inner) : PassThroughDevice(inner) {}
  platform::IoStatus Sync() override {
    if (counting && ++syncs == failAt) return error;
    return inner_.Sync();
  }
  bool counting = false;
  int syncs = 0;
  int failAt = 0;
  int error = EIO;
};

class LogUi final : public engine::EngineUi {
 public:
  void AddLogLine(const std::string& line) override { lines.push_back(line); }
  std::vector<std::string> lines;
};

struct PassResult {
  ErrorState errors;
  std::vector<std::string> log;
  std::int32_t movedFiles = 0;
  std::set<std::int64_t> fragmentedRecords;  // Fragmented entries the pass's table holds
  std::int32_t fragmentedFigure = 0;         // the figure the statistics show
  int syncs = 0;
};

std::set<std::int64_t> FragmentedRecords(const engine::EngineState& s) {
  std::set<std::int64_t> out;
  for (std::int32_t i = 1; i <= s.FileTableCount && static_cast<std::size_t>(i) < s.FileTable.size(); ++i) {
    const std::uint32_t f = s.FileTable[static_cast<std::size_t>(i)].Flags;
    if ((f & engine::Fragmented) && !(f & engine::Unmovable) && i != s.HiberfileIndex) {
      out.insert(s.FileRecordNumbers[static_cast<std::size_t>(i)]);
    }
  }
  return out;
}

enum class Nt { Nt4, Win2000, Xp };

void SetEdition(engine::EngineState& s, Nt edition) {
  s.IsWinNT = true;
  s.IsNt4 = edition == Nt::Nt4;
  s.IsWinXP = edition == Nt::Xp;
  s.IsWin2000 = edition == Nt::Win2000;
  s.DriveName = "E:";
  s.DriveRoot = "E:\\";
  s.MapCellCount = 200;
}

PassResult Defragment(const std::filesystem::path& image, Nt edition, int failAt, int error) {
  PassResult r;
  int err = 0;
  auto file = platform::FileBlockDevice::Open(image, true, {}, err);
  EXPECT_TRUE(file);
  if (!file) return r;
  BarrierFaultDevice device(*file);
  platform::FakeClock clock;
  LogUi ui;
  engine::EngineState s;
  s.Clock = &clock;
  s.Ui = &ui;
  SetEdition(s, edition);
  {
    platform::ntctl::NtVolumeOpenResult opened = platform::ntctl::OpenNtVolume(device, true);
    EXPECT_TRUE(opened.Volume) << opened.Message;
    if (!opened.Volume) return r;
    device.counting = true;
    device.failAt = failAt;
    device.error = error;
    NtfsState n;
    DefragNtfsVolume(s, n, *opened.Volume, nullptr);
    device.counting = false;
  }
  r.errors = s.Errors;
  r.log = ui.lines;
  r.movedFiles = s.MovedCount;
  r.fragmentedRecords = FragmentedRecords(s);
  r.fragmentedFigure = s.FragmentedCount;
  r.syncs = device.syncs;
  return r;
}

// An analysis of the volume as it is now, by a pass of its own.
PassResult Analyse(const std::filesystem::path& image, Nt edition) {
  PassResult r;
  testing::ImageOpener opener(image);
  platform::FakeClock clock;
  LogUi ui;
  engine::EngineState s;
  s.Clock = &clock;
  s.Ui = &ui;
  SetEdition(s, edition);
  s.FullAnalysis = true;
  s.DefragRequested = false;
  NtfsState n;
  NtfsVolumeBackend backend(n, opener, false);
  engine::PassServices services;
  services.Backend = &backend;
  engine::VolumePass(s, services);
  EXPECT_FALSE(s.Errors.ErrorOccurred) << s.Errors.ErrorText;
  r.log = ui.lines;
  r.fragmentedRecords = FragmentedRecords(s);
  r.fragmentedFigure = s.FragmentedCount;
  return r;
}

class NtPassOutcomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = zarnix::testing::MakeTempDir("ntpassoutcome");
    pristine_ = dir_ / "pristine.img";
    image_ = dir_ / "v.img";
    ASSERT_TRUE(zarnix::testing::BuildStandardNtfsImage(pristine_, files_));
    for (const auto& f : files_) {
      std::string p = f.Path;
      for (char& c : p) c = c == '\\' ? '/' : c;
      hashes_[p] = RunTool("ntfscat " + Quote(pristine_.string()) + " " + Quote(p) + " | sha256sum");
    }
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void Reset() {
    std::filesystem::copy_file(pristine_, image_, std::filesystem::copy_options::overwrite_existing);
  }
  std::filesystem::path dir_, pristine_, image_;
  std::vector<zarnix::testing::NtfsFixtureFile> files_;
  std::map<std::string, std::string> hashes_;
};

// The figure of the statistics line "Fragmented files = n"; -1 when absent.
int FragmentedFilesLine(const std::vector<std::string>& log) {
  const std::string prefix = "Fragmented files = ";
  for (const std::string& line : log) {
    if (line.rfind(prefix, 0) == 0) return std::stoi(line.substr(prefix.size()));
  }
  return -1;
}

// Every cluster the log names as possibly left in use.
std::vector<std::pair<std::int64_t, std::int64_t>> NamedClusters(const std::vector<std::string>& log) {
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  const std::string prefix = "Clusters that may stay marked in use: ";
  for (const std::string& line : log) {
    if (line.rfind(prefix, 0) != 0) continue;
    static const std::regex range("([0-9]+)-([0-9]+)");
    for (std::sregex_iterator it(line.begin(), line.end(), range), end; it != end; ++it) {
      out.emplace_back(std::stoll((*it)[1]), std::stoll((*it)[2]));
    }
  }
  return out;
}

// The barrier failing at each point of a pass, on XP and on Windows 2000
// (whose pass goes on over held-back runs after the packing): the first
// barrier flushes before the bitmap is read, then each commit of waiting
// moves has two, one for their copies and one for their switched records.
TEST_F(NtPassOutcomeTest, FailedBarrierAtEachPointStopsThePassAndLeavesTheTruth) {
  for (const bool xp : {true, false}) {
    SCOPED_TRACE(xp ? "XP" : "2000");
    Reset();
    const PassResult clean = Defragment(image_, xp ? Nt::Xp : Nt::Win2000, 0, EIO);
    ASSERT_FALSE(clean.errors.ErrorOccurred) << clean.errors.ErrorText;
    ASSERT_GT(clean.movedFiles, 0);
    ASSERT_GE(clean.syncs, 3);
    // Windows 2000 finishes every move before it reads the bitmap again,
    // two barriers a move: the first moves and the end stand for the rest.
    std::vector<int> points;
    for (int k = 1; k <= clean.syncs; ++k) {
      if (xp || k <= 8 || k >= clean.syncs - 1) points.push_back(k);
    }
    for (const int k : points) {
      SCOPED_TRACE("barrier " + std::to_string(k) + " of " + std::to_string(clean.syncs));
      Reset();
      const PassResult r = Defragment(image_, xp ? Nt::Xp : Nt::Win2000, k, EIO);
      EXPECT_TRUE(r.errors.ErrorOccurred);
      EXPECT_TRUE(r.errors.DriveFault);
      EXPECT_EQ(r.errors.ErrorText, "Error writing drive -> 1117");
      // Content, by an independent reader.
      for (const auto& [path, hash] : hashes_) {
        EXPECT_EQ(RunTool("ntfscat " + Quote(image_.string()) + " " + Quote(path) + " | sha256sum"), hash) << path;
      }
      int rc = -1;
      const std::string fix = RunTool("ntfsfix -n " + Quote(image_.string()) + " 2>&1", &rc);
      EXPECT_EQ(rc, 0) << fix;
      // What the pass reports is what an analysis of the volume finds.
      const PassResult fresh = Analyse(image_, xp ? Nt::Xp : Nt::Win2000);
      EXPECT_EQ(r.fragmentedRecords, fresh.fragmentedRecords);
      EXPECT_EQ(r.fragmentedFigure, fresh.fragmentedFigure);
      // The bitmap against the owners, which takes long: where the lost
      // clusters may arise (a commit's second barrier, after the records
      // were switched) on XP, and the end of the pass on 2000.
      if ((xp && k == 2) || (!xp && k == clean.syncs)) {
        const testing::VolumeCheck v = CheckBitmapAgainstRuns(image_, dir_);
        EXPECT_EQ(v.overlaps, 0);
        EXPECT_EQ(v.ownedButFree, 0);
        const auto named = NamedClusters(r.log);
        for (const std::int64_t c : v.bitmapOnlyClusters) {
          const bool listed = std::any_of(named.begin(), named.end(),
                                          [c](const auto& range) { return c >= range.first && c <= range.second; });
          EXPECT_TRUE(listed) << "cluster " << c << " left in use unnamed";
        }
      }
    }
  }
}

// On NT 4.0 and 2000 the pass goes on after its placement phases (rounds
// over the runs held back); the figure it logs is taken after them.
TEST_F(NtPassOutcomeTest, LoggedFragmentedFilesEqualAFreshAnalysis) {
  for (const Nt edition : {Nt::Nt4, Nt::Win2000, Nt::Xp}) {
    SCOPED_TRACE(static_cast<int>(edition));
    Reset();
    const PassResult before = Analyse(image_, edition);
    ASSERT_GT(FragmentedFilesLine(before.log), 0) << "the fixture must start fragmented";
    const PassResult pass = Defragment(image_, edition, 0, EIO);
    ASSERT_FALSE(pass.errors.ErrorOccurred) << pass.errors.ErrorText;
    const PassResult fresh = Analyse(image_, edition);
    EXPECT_EQ(FragmentedFilesLine(pass.log), FragmentedFilesLine(fresh.log));
    EXPECT_EQ(pass.fragmentedRecords, fresh.fragmentedRecords);
  }
}

// The code shown is the device's own, as the system names it.
TEST_F(NtPassOutcomeTest, TheMessageCarriesTheDevicesCode) {
  struct Case {
    int Error;
    const char* Text;
  };
  const std::vector<Case> cases = {{EIO, "Error writing drive -> 1117"},
                                   {ENOSPC, "Disk full -> 112"},
                                   {EROFS, "Error writing drive -> 19"},
                                   {ENXIO, "Error writing drive -> 21"},
                                   {EINVAL, "Error writing drive -> 29"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    Reset();
    const PassResult r = Defragment(image_, Nt::Xp, 1, c.Error);
    EXPECT_TRUE(r.errors.ErrorOccurred);
    EXPECT_EQ(r.errors.ErrorText, c.Text);
  }
}

}  // namespace
}  // namespace zarnix::ntfs
