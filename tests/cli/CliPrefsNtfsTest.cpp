// The preferences a pass works by, on NTFS volumes under Windows XP: the
// user's exclusions (a file type, a folder typed in other letters than its
// name, a file over the size limit) keep every cluster where it was while
// the other files are made whole; a drive packed tight has its free runs of
// one and two clusters filled, which the default packing leaves. Judged by
// istat, ntfscat of $Bitmap and ntfsfix.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "platform/MachineTool.h"
#include "tests/support/PreferenceNtfsImages.h"
#include "tests/cli/CliRun.h"
#include "tests/fat/FatImageFixture.h"

using namespace zarnix;
using namespace zarnix::testing;

namespace {

// Registry key under which the program's settings are added on the machine; its Excluded subkey
// holds the numbered exclusion values.
const std::string kSettings = "HKLM\\Software\\Halvorn\\Zarnix\\Settings";

// The clusters istat lists for a record's unnamed data, in file order.
std::vector<long long> DataClusters(const fs::path& image, const std::string& windowsPath) {
  // substr(1) drops the leading backslash and the remaining backslashes become slashes for ifind
  // -n, so "\Pics\Note.txt" becomes "Pics/Note.txt".
  std::string p = windowsPath.substr(1);
  for (char& ch : p) ch = ch == '\\' ? '/' : ch;
  const std::string found = RunCommand("ifind -n " + ShellQuote(p) + " " + ShellQuote(image.string()));
  // ifind prints the record number when the name is found; empty output, or output not starting
  // with a digit, gives an empty cluster list.
  if (found.empty() || found[0] < '0' || found[0] > '9') return {};
  const std::string out =
      RunCommand("istat " + ShellQuote(image.string()) + " " + std::to_string(std::stoll(found)) + " 2>&1");
  std::vector<long long> clusters;
  std::istringstream lines(out);
  std::string line;
  bool inside = false;
  const std::regex numbers("^[0-9 ]+$");
  while (std::getline(lines, line)) {
    // Each "Type: " header starts an attribute's section, and only a header containing "$DATA
    // (128-" switches collecting on.
    if (line.rfind("Type: ", 0) == 0) {
      inside = line.find("$DATA (128-") != std::string::npos;
      continue;
    }
    // Any line that is not all digits and spaces ends collecting, so number-only lines of a later
    // section are not taken unless another $DATA header reopens it.
    if (!std::regex_match(line, numbers)) {
      inside = false;
      continue;
    }
    if (!inside) continue;
    std::istringstream cells(line);
    long long c = 0;
    while (cells >> c) clusters.push_back(c);
  }
  return clusters;
}

// Counts maximal runs of consecutive clusters: 10 11 12 40 41 gives 2, and an empty list gives 0.
int RunCount(const std::vector<long long>& clusters) {
  int runs = 0;
  for (std::size_t i = 0; i < clusters.size(); ++i) {
    if (i == 0 || clusters[i] != clusters[i - 1] + 1) ++runs;
  }
  return runs;
}

bool NtfsfixClean(const fs::path& image, std::string& report) {
  int st = -1;
  // With -n, ntfsfix only checks and reports; a zero exit status is taken as a consistent volume,
  // and the full output is kept for the failure message.
  report = RunCommand("ntfsfix -n " + ShellQuote(image.string()) + " 2>&1", &st);
  return st == 0;
}

// A machine of Windows XP whose drive letter holds the image, with the
// program's settings given as reg add argument lists.
fs::path MakeMachine(const fs::path& dir, char letter, const fs::path& image,
                     const std::vector<std::vector<std::string>>& values) {
  // machine.ini gives C a folder drive holding a WINDOWS directory, and the given letter the
  // image; each values entry is appended to "reg add" with /f, and a failed call fails the test
  // but the machine is still returned.
  const fs::path machine = dir / "machine";
  fs::create_directories(machine / "drives" / "C" / "WINDOWS");
  std::ofstream(machine / "machine.ini") << "[Machine]\nEdition=XP\nMemoryMB=64\n[Drives]\nC=folder:drives/C\n"
                                         << letter << "=image:" << image.string() << "\n";
  for (const auto& v : values) {
    std::ostringstream out, err;
    std::vector<std::string> args = {"--machine", machine.string(), "reg", "add"};
    args.insert(args.end(), v.begin(), v.end());
    args.push_back("/f");
    EXPECT_EQ(platform::RunMachineTool(args, out, err, {}), 0) << err.str();
  }
  return machine;
}

// machine picks the route: registry settings on a machine drive, or the same preferences given as
// command-line options on the bare image.
struct ExclusionCase {
  const char* name;
  bool machine;
};

class CliNtfsExclusions : public ::testing::TestWithParam<ExclusionCase> {};

TEST_P(CliNtfsExclusions, ExcludedFilesKeepTheirClustersAndTheOthersAreMadeWhole) {
  const ExclusionCase c = GetParam();
  TempDir dir;
  const fs::path image = dir.path() / "e.img";
  ASSERT_TRUE(BuildExclusionNtfsImage(image));
  const std::vector<std::string> kept = {"\\My Documents\\Reports 2003\\Summary 2003.doc", "\\Pics\\Holiday.jpg",
                                         "\\huge.bin"};
  const std::vector<std::string> moved = {"\\Pics\\Note.txt", "\\Other\\Plain.dat"};
  std::map<std::string, std::vector<long long>> before;
  for (const auto& file : kept) before[file] = DataClusters(image, file);
  for (const auto& file : moved) before[file] = DataClusters(image, file);
  // Every checked file must start fragmented; otherwise "kept" and "made whole" could pass without
  // the defragment doing anything.
  for (const auto& [file, clusters] : before) {
    std::string list;
    for (long long cl : clusters) list += std::to_string(cl) + " ";
    ASSERT_GE(RunCount(clusters), 2) << file << " is not fragmented in the fixture: " << list;
  }

  std::vector<std::string> args;
  if (c.machine) {
    // The folder is given with a drive letter, in letters whose case differs from the fixture's
    // name, and the type is given as .jpg; NoHugeDefrag with DefragLim 1 sits where the bare run
    // passes --size-limit 1, and both expect \huge.bin to keep its clusters.
    const fs::path machine = MakeMachine(dir.path(), 'E', image,
                                         {{kSettings + "\\Excluded", "/v", "0", "/d", "e:\\my documents\\REPORTS 2003"},
                                          {kSettings + "\\Excluded", "/v", "1", "/d", ".jpg"},
                                          {kSettings, "/v", "NoHugeDefrag", "/t", "REG_DWORD", "/d", "1"},
                                          {kSettings, "/v", "DefragLim", "/t", "REG_DWORD", "/d", "1"}});
    args = {"defrag", "E:", "--machine", machine.string(), "--no-map"};
  } else {
    // The folder path is slash-separated from the volume root, and the type is upper case, so both
    // exclusions only match if case is ignored.
    args = {"defrag", image.string(), "--no-map", "--exclude", "/my documents/REPORTS 2003", "--exclude", ".JPG",
            "--size-limit", "1"};
  }
  const CliRun run = RunCli(args);
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  // A kept file must have the very same cluster list, in order; a moved file only needs to be one
  // run, wherever it lands.
  for (const auto& file : kept) EXPECT_EQ(DataClusters(image, file), before[file]) << file << " was moved";
  for (const auto& file : moved) EXPECT_EQ(RunCount(DataClusters(image, file)), 1) << file << " is not whole";
  std::string report;
  EXPECT_TRUE(NtfsfixClean(image, report)) << report;
}

INSTANTIATE_TEST_SUITE_P(Targets, CliNtfsExclusions,
                         ::testing::Values(ExclusionCase{"BareImage", false}, ExclusionCase{"MachineDrive", true}),
                         [](const auto& p) { return std::string(p.param.name); });

// Every free run of the volume's $Bitmap as start+length, for messages.
std::string FreeMap(const fs::path& image) {
  // Bit c of $Bitmap is bit c % 8 of byte c / 8, least significant first, and a set bit is a used
  // cluster; for example, the bytes 0x0F 0xF0 give "4+8 ".
  const std::string bits = RunCommand("ntfscat " + ShellQuote(image.string()) + " '$Bitmap'");
  std::string text;
  long long start = -1;
  const long long total = static_cast<long long>(bits.size()) * 8;
  // The loop goes one past the last bit and treats that position as used, so a free run reaching
  // the end of the bitmap is still closed and printed.
  for (long long c = 0; c <= total; ++c) {
    const bool used = c == total || ((static_cast<unsigned char>(bits[static_cast<std::size_t>(c / 8)]) >> (c % 8)) & 1) != 0;
    if (!used && start < 0) start = c;
    if (used && start >= 0) {
      text += std::to_string(start) + "+" + std::to_string(c - start) + " ";
      start = -1;
    }
  }
  return text;
}

// Free runs of one or two clusters below the last used cluster, by start,
// from the volume's $Bitmap.
std::map<long long, long long> SmallFreeRuns(const fs::path& image) {
  // With no position past the end treated as used, a free run reaching the end of the bitmap is
  // never closed, so only runs below the last used cluster are recorded, as start to length.
  const std::string bits = RunCommand("ntfscat " + ShellQuote(image.string()) + " '$Bitmap'");
  std::map<long long, long long> runs;
  long long start = -1;
  for (long long c = 0; c < static_cast<long long>(bits.size()) * 8; ++c) {
    const bool used = ((static_cast<unsigned char>(bits[static_cast<std::size_t>(c / 8)]) >> (c % 8)) & 1) != 0;
    if (!used && start < 0) start = c;
    if (used && start >= 0) {
      // Only runs of one or two clusters are kept; longer free runs are ignored.
      if (c - start <= 2) runs[start] = c - start;
      start = -1;
    }
  }
  return runs;
}

// tight picks whether the image's drive is packed tight; machine picks registry settings over
// command-line options.
struct TightCase {
  const char* name;
  bool machine;
  bool tight;
};

class CliNtfsTight : public ::testing::TestWithParam<TightCase> {};

TEST_P(CliNtfsTight, SmallFreeRunsAreFilledOnlyOnADrivePackedTight) {
  const TightCase c = GetParam();
  TempDir dir;
  const fs::path image = dir.path() / "e.img";
  std::int64_t rowStart = 0;
  ASSERT_TRUE(BuildSmallGapsNtfsImage(image, rowStart));
  // The gaps of the row (the volume's own system area has small free runs
  // that no packing reaches).
  std::map<long long, long long> gaps = SmallFreeRuns(image);
  // Runs starting before rowStart lie in the system area and are dropped.
  std::erase_if(gaps, [rowStart](const auto& gap) { return gap.first < rowStart; });
  const std::string mapBefore = FreeMap(image);
  std::set<long long> lengths;
  for (const auto& [start, length] : gaps) lengths.insert(length);
  // At least 20 gaps must remain, and both lengths must occur, so filling is tested on
  // single-cluster and two-cluster holes alike.
  ASSERT_GE(gaps.size(), 20u) << "the fixture has too few small free runs";
  ASSERT_EQ(lengths, (std::set<long long>{1, 2}));

  std::vector<std::string> args;
  if (c.machine) {
    // Tight lists drive letters: "D,E" includes the image's drive E, while "D" alone leaves E
    // loose. Both routes exclude \low.bin.
    const fs::path machine = MakeMachine(dir.path(), 'E', image,
                                         {{kSettings, "/v", "Tight", "/d", c.tight ? "D,E" : "D"},
                                          {kSettings + "\\Excluded", "/v", "0", "/d", "E:\\low.bin"}});
    args = {"defrag", "E:", "--machine", machine.string(), "--no-map"};
  } else {
    args = {"defrag", image.string(), "--no-map", "--exclude", "/low.bin"};
    if (c.tight) args.push_back("--tight");
  }
  const CliRun run = RunCli(args);
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  const std::map<long long, long long> after = SmallFreeRuns(image);
  // A gap counts as stayed only if a free run with the same start and the same length is still
  // there afterwards; a tight pass must leave none, and a loose pass must leave all of them.
  std::size_t stayed = 0;
  for (const auto& [start, length] : gaps) {
    const auto it = after.find(start);
    if (it != after.end() && it->second == length) ++stayed;
  }
  if (c.tight) {
    EXPECT_EQ(stayed, 0u) << run.out << "\nbefore: " << mapBefore << "\nafter: " << FreeMap(image);
  } else {
    EXPECT_EQ(stayed, gaps.size()) << run.out << "\nbefore: " << mapBefore << "\nafter: " << FreeMap(image);
  }
  std::string report;
  EXPECT_TRUE(NtfsfixClean(image, report)) << report;
}

// The four cases cover both routes, each with the drive packed tight and loose.
INSTANTIATE_TEST_SUITE_P(Targets, CliNtfsTight,
                         ::testing::Values(TightCase{"BareImageLoose", false, false},
                                           TightCase{"BareImageTight", false, true},
                                           TightCase{"MachineDriveLoose", true, false},
                                           TightCase{"MachineDriveTight", true, true}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
