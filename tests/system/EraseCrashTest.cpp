// An erase cut off by a crash: the writes of a whole erase are recorded on
// small FAT and NTFS images, and the image as a crash after any metadata
// write (and after a sample of the pattern writes) would leave it is given
// to the machine's next start; on FAT under XP, whose erase file's pieces
// share their barriers, also images that keep only the newest writes since
// a barrier. Afterwards no erase file may be left, every
// file must keep its content, and the checkers may find at most the lost
// clusters of the growth step that was under way.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

#include "platform/boot/BootDrives.h"
#include "platform/boot/DelayedRenames.h"
#include "platform/machine/Machine.h"
#include "tests/support/RecordingDevice.h"
#include "tests/system/EraseFixtures.h"
#include "tests/support/ResultAssert.h"

namespace zarnix::system {
namespace {

using namespace test;
namespace fs = std::filesystem;

std::vector<std::uint8_t> ReadBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The checker's word on an image after the start: empty when it is clean
// or holds only lost clusters, at most maxLost of them.
std::string CheckerComplaint(const fs::path& image, std::int64_t maxLost) {
  const auto [rc, out] = zarnix::testing::CheckVolume(image);
  if (rc == 0) return {};
  if (zarnix::testing::IsNtfsImage(image)) return out;
  std::istringstream lines(out);
  std::smatch m;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line.rfind("fsck.fat ", 0) == 0 || line.find(" files, ") != std::string::npos ||
        line.find("Leaving filesystem unchanged") != std::string::npos ||
        line.find("Free cluster summary") != std::string::npos ||
        // A crash between the two FAT copies' writes: the checker takes the first.
        line.find("FATs differ but appear to be intact") != std::string::npos ||
        line.find("Using first FAT") != std::string::npos) {
      continue;
    }
    if (std::regex_search(line, m, std::regex("Reclaimed (\\d+) unused clusters? \\((\\d+) bytes\\)"))) {
      if (std::stoll(m[1]) <= maxLost) continue;
    }
    return out;
  }
  return {};
}

struct CrashCase {
  const char* name;
  platform::Edition edition;
  bool ntfs;
};

void PrintTo(const CrashCase& c, std::ostream* os) { *os << c.name; }

class EraseCrash : public ::testing::TestWithParam<CrashCase> {};

TEST_P(EraseCrash, TheNextStartLeavesNoEraseFileAndEveryFileIntact) {
  const CrashCase c = GetParam();
  TempDir dir;
  const fs::path image = c.ntfs ? MakeNtfs(dir.path()) : MakeFat(dir.path(), 16);
  const auto files = FileHashes(image);
  ASSERT_FALSE(files.empty());
  const std::vector<std::uint8_t> original = ReadBytes(image);

  // The erase, every write recorded; the machine's registry holds the
  // delete-at-restart it registers before the fill.
  std::vector<zarnix::testing::RecordingDevice::Write> writes;
  std::vector<std::size_t> barriers;
  EraseRun run;
  {
    ApplyEdition(run.s, c.edition);
    run.s.Ui = &run.ui;
    run.s.Clock = &run.clock;
    run.s.MapCellCount = 100;
    EraseRequest request;
    request.Edition = c.edition;
    request.MachineRegistry = &run.registry;
    auto device = OpenWritable(image);
    ASSERT_TRUE(device);
    zarnix::testing::RecordingDevice recorder(*device);
    run.outcome = EraseDriveFreeSpace(recorder, 'D', request, run.s, run.clock);
    writes = recorder.writes;
    barriers = recorder.syncsAfter;
  }
  ASSERT_TRUE(run.outcome.Completed) << run.s.Errors.ErrorText;
  const bool nt = platform::IsNtEdition(c.edition);

  // Metadata writes are every write that is not all pattern.
  std::vector<std::size_t> prefixes;
  std::vector<std::size_t> data;
  for (std::size_t i = 0; i < writes.size(); ++i) {
    const auto& d = writes[i].data;
    const bool pattern = std::all_of(d.begin(), d.end(), [](std::uint8_t b) { return b == kErasePattern; });
    (pattern ? data : prefixes).push_back(i + 1);
  }
  // Under XP the erase file's pieces share their barriers, and a group
  // writes its data as a few long runs.
  ASSERT_GE(data.size(), nt ? 1u : 5u);
  EXPECT_EQ(prefixes.empty(), !nt) << "only the NT family's erase file has metadata";
  // Each replay runs the checkers: beyond 30 metadata writes, the first
  // ten, the last ten and an even spread between them keep it short.
  if (prefixes.size() > 30) {
    std::vector<std::size_t> kept(prefixes.begin(), prefixes.begin() + 10);
    const std::size_t middle = prefixes.size() - 20;
    for (std::size_t k = 0; k < 10; ++k) kept.push_back(prefixes[10 + k * middle / 10]);
    kept.insert(kept.end(), prefixes.end() - 10, prefixes.end());
    prefixes = kept;
  }
  for (std::size_t k = 0; k < data.size(); k += std::max<std::size_t>(1, data.size() / 6)) prefixes.push_back(data[k]);
  std::sort(prefixes.begin(), prefixes.end());

  // The clusters one growth step of the erase file may claim.
  const std::int64_t maxLost = kEraseBufferNtBytes / 512;
  auto machine = platform::Machine::Create(dir.path() / "machine", c.edition, 512);
  ASSERT_TRUE(machine) << machine.error().message;
  const fs::path crashed = dir.path() / "crashed.img";
  ASSERT_TRUE(Succeeded(machine->Update(
      [&](platform::MachineConfig& config) -> Result<void> {
        platform::DriveBacking b;
        b.kind = platform::BackingKind::Image;
        b.hostPath = crashed;
        b.written = crashed.string();
        config.drives['D'] = b;
        return Ok();
      })));
  // A crash keeps every write before the last barrier that passed, and of
  // the writes since then any part in any order. Besides each prefix, the
  // newest writes since a barrier without the older ones (the order that
  // would show a link before its claim, or a free before its unlinking).
  std::vector<std::vector<std::size_t>> states;
  for (const std::size_t n : prefixes) {
    states.emplace_back();
    for (std::size_t w = 0; w < n; ++w) states.back().push_back(w);
  }
  if (nt && !c.ntfs) {
    std::vector<std::size_t> ends = barriers;
    ends.push_back(writes.size());
    std::size_t begin = 0;
    for (const std::size_t end : ends) {
      if (end <= begin) continue;
      // The suffixes that start at each of a spread of the interval's writes.
      const std::size_t step = std::max<std::size_t>(1, (end - begin) / 8);
      for (std::size_t from = begin + 1; from < end; from += step) {
        states.emplace_back();
        for (std::size_t w = 0; w < begin; ++w) states.back().push_back(w);
        for (std::size_t w = from; w < end; ++w) states.back().push_back(w);
      }
      begin = end;
    }
  }
  for (const std::vector<std::size_t>& state : states) {
    SCOPED_TRACE("crash keeping " + std::to_string(state.size()) + " of " + std::to_string(writes.size()) +
                 " writes, the last " + (state.empty() ? std::string("none") : std::to_string(state.back())));
    std::vector<std::uint8_t> bytes = original;
    for (const std::size_t w : state) {
      std::copy(writes[w].data.begin(), writes[w].data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(writes[w].offset));
    }
    WriteBytes(crashed, bytes);
    // Before anything deletes what is left of the erase file: no chain may
    // lead into a free cluster (its claim must reach the disk before the
    // link to it) and no cluster may have two owners. What else the
    // checker says of the erase file (its size against its chain) its
    // deletion settles.
    if (!c.ntfs) {
      const std::string before = zarnix::testing::CheckVolume(crashed).second;
      EXPECT_EQ(before.find("Contains a free cluster"), std::string::npos) << before;
      EXPECT_EQ(before.find("share clusters"), std::string::npos) << before;
    }
    // The next start: the pending deletes of the machine's registry.
    platform::MemoryRegistry registry;
    std::ostringstream out;
    if (nt) {
      ASSERT_TRUE(RegisterEraseFileDelete(registry, "D:"));
      platform::BootDrives drives(*machine);
      platform::ApplyNtPendingRenames(registry, drives, out);
    }
    EXPECT_FALSE(HasEraseFile(crashed)) << out.str();
    EXPECT_EQ(ChangedFiles(files, FileHashes(crashed)), std::vector<std::string>{});
    EXPECT_EQ(CheckerComplaint(crashed, maxLost), "");
    if (HasFailure()) break;
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, EraseCrash,
                         ::testing::Values(CrashCase{"Fat16Under98SE", platform::Edition::Win98SE, false},
                                           CrashCase{"Fat16UnderXp", platform::Edition::WinXP, false}),
                         [](const auto& p) { return std::string(p.param.name); });

// On NTFS the erase file's name and record are written apart: a crash
// after its record is taken but before its entry points at a written
// record, or after its entry is gone but before its record is freed,
// leaves a file the name lookup cannot reach; the start must still take it.
INSTANTIATE_TEST_SUITE_P(Ntfs, EraseCrash,
                         ::testing::Values(CrashCase{"NtfsUnderXp", platform::Edition::WinXP, true}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace zarnix::system
