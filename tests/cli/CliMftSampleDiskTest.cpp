// The MFT of a volume Windows formatted (the forensics NTFS sample), split
// by our own move-file operation one cluster at a time, is gathered again
// by zarnix-cli defrag --mft-tuneup: record 0 as Windows wrote it takes the
// new mapping pairs, $MFTMirr follows, and every file reads as before.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/cli/CliRun.h"
#include "tests/cli/CliSplitMftFixture.h"
#include "tests/fat/FatImageFixture.h"

using namespace zarnix;
using namespace zarnix::testing;

namespace {

// Lines of istat -r for record 0's $DATA: "Starting address: N, length: M".
std::vector<std::pair<long long, long long>> MftRuns(const fs::path& image) {
  std::istringstream in(RunCommand("istat -r " + ShellQuote(image.string()) + " 0 2>/dev/null"));
  std::vector<std::pair<long long, long long>> runs;
  std::string line;
  bool inData = false;
  while (std::getline(in, line)) {
    if (line.rfind("Type: ", 0) == 0) {
      inData = line.find("$DATA (128-") != std::string::npos;
      continue;
    }
    long long start = 0, length = 0;
    if (inData && std::sscanf(line.c_str(), " Starting address: %lld, length: %lld", &start, &length) == 2) {
      runs.emplace_back(start, length);
    }
  }
  return runs;
}

// Content hashes of every allocated file that is not a metafile, by path.
std::map<std::string, std::string> FileHashes(const fs::path& image) {
  std::map<std::string, std::string> out;
  std::istringstream in(RunCommand("fls -r -p -F " + ShellQuote(image.string()) + " 2>/dev/null"));
  std::string line;
  while (std::getline(in, line)) {
    const auto tab = line.find('\t');
    if (tab == std::string::npos || line.find(" * ") != std::string::npos) continue;
    std::istringstream head(line.substr(0, tab));
    std::string type, address;
    head >> type >> address;
    if (!address.empty() && address.back() == ':') address.pop_back();
    const std::string path = line.substr(tab + 1);
    if (path.empty() || path[0] == '$') continue;
    out[path] = RunCommand("icat " + ShellQuote(image.string()) + " " + address + " | sha256sum");
  }
  return out;
}

long long MovedFiles(const std::string& json) {
  const std::string key = "\"movedFiles\": ";
  const auto at = json.find(key);
  return at == std::string::npos ? -1 : std::stoll(json.substr(at + key.size()));
}

std::string DefragSample(const fs::path& image) {
  const CliRun r = RunCli({"defrag", image.string(), "--edition", "XP", "--json", "--no-map", "--mft-tuneup"});
  EXPECT_EQ(r.code, 0) << r.err;
  return r.out;
}

TEST(CliMftSampleDisk, AnMftSplitOnAWindowsFormattedVolumeIsGatheredAgain) {
  const fs::path xz = "/usr/share/forensics-samples/fs.ntfs.xz";
  if (!fs::exists(xz)) GTEST_SKIP() << xz << " is not installed";
  TempDir dir;
  const fs::path disk = dir.path() / "disk.img";
  const fs::path image = dir.path() / "v.img";
  ASSERT_EQ(RunCommand("xz -dc " + ShellQuote(xz.string()) + " > " + ShellQuote(disk.string()) + "; echo $?"), "0\n");
  const std::string start =
      RunCommand("mmls " + ShellQuote(disk.string()) + " | awk '/NTFS/ { print $3 + 0; exit }'");
  ASSERT_FALSE(start.empty());
  ASSERT_EQ(RunCommand("dd if=" + ShellQuote(disk.string()) + " of=" + ShellQuote(image.string()) +
                       " bs=512 skip=" + std::to_string(std::stoll(start)) + " status=none; echo $?"),
            "0\n");
  fs::remove(disk);
  const auto hashes = FileHashes(image);
  ASSERT_GT(hashes.size(), 10u);
  const auto original = MftRuns(image);
  ASSERT_EQ(original.size(), 1u);

  ASSERT_EQ(ScatterMft(image, 10), 10);
  const auto scattered = MftRuns(image);
  EXPECT_GE(scattered.size(), 20u);
  int st = -1;
  std::string report = RunCommand("ntfsfix -n " + ShellQuote(image.string()) + " 2>&1", &st);
  ASSERT_EQ(st, 0) << "after the scatter:\n" << report;

  const std::string first = DefragSample(image);
  EXPECT_GT(MovedFiles(first), 0) << first;
  EXPECT_EQ(MftRuns(image), original);
  report = RunCommand("ntfsfix -n " + ShellQuote(image.string()) + " 2>&1", &st);
  EXPECT_EQ(st, 0) << report;
  EXPECT_EQ(FileHashes(image), hashes);
  EXPECT_EQ(MovedFiles(DefragSample(image)), 0);
}

}  // namespace
