// A crash at any point of a change through the FAT file service leaves at
// worst lost clusters: replaying every prefix of an operation's writes onto
// the volume as it was before must give a volume on which fsck.fat finds
// nothing worse, and the file holds either its old or its new content.
#include <gtest/gtest.h>

#include <functional>

#include "tests/support/ResultAssert.h"
#include "platform/FileBlockDevice.h"
#include "platform/files/DriveFiles.h"
#include "platform/files/fat/FatDriveFiles.h"
#include "tests/platform/FilesTestSupport.h"
#include "tests/support/PassThroughDevice.h"

namespace zarnix::platform::files {
namespace {

using zarnix::testing::Pattern;
using zarnix::testing::ReadHostFile;
using zarnix::testing::ScratchDir;
using zarnix::testing::WriteHostFile;

// Passes everything through and keeps a copy of every write.
class FatRecordingDevice final : public zarnix::testing::PassThroughDevice {
 public:
  explicit FatRecordingDevice(BlockDevice& inner) : PassThroughDevice(inner) {}
  IoStatus WriteAt(std::uint64_t offset, std::span<const std::uint8_t> data) override {
    writes.emplace_back(offset, std::vector<std::uint8_t>(data.begin(), data.end()));
    return inner_.WriteAt(offset, data);
  }

  std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> writes;
};

// What fsck.fat may find after a crash: clusters nobody owns any more
// (unowned chains, a chain longer than its file), FAT copies caught between
// two writes, the advisory free count, long-name entries whose short entry
// never came. A chain shorter than its file, a free cluster inside a chain
// or two owners for one cluster are never acceptable.
bool OnlyHarmless(const std::string& report, std::string& worst) {
  static const char* kHarmless[] = {
      "Reclaimed",                         // lost chains
      "FATs differ but appear to be intact",
      "Using first FAT",
      "cluster chain length is >",         // chain longer than the file: the rest is lost
      "Truncating file to",                // ...which the line above explains
      "Free cluster summary",
      "Orphan",                            // long-name entries without their short entry
      "Leaving filesystem unchanged",
  };
  std::size_t pos = 0;
  bool lastWasLonger = true;
  while (pos < report.size()) {
    std::size_t end = report.find('\n', pos);
    if (end == std::string::npos) end = report.size();
    std::string line = report.substr(pos, end - pos);
    pos = end + 1;
    while (!line.empty() && line.front() == ' ') line.erase(line.begin());
    if (line.empty() || line.rfind("fsck.fat", 0) == 0 || line.find("files,") != std::string::npos ||
        line.front() == '/') {
      continue;  // banner, summary, and the name of the file the next lines are about
    }
    bool ok = false;
    for (const char* h : kHarmless) ok = ok || line.find(h) != std::string::npos;
    if (line.find("cluster chain length is") != std::string::npos) lastWasLonger = ok;
    if (line.rfind("Truncating file to", 0) == 0) ok = lastWasLonger;
    if (!ok) {
      worst = line;
      return false;
    }
  }
  return true;
}

struct Operation {
  const char* what;
  std::function<FileStatus(DriveFiles&)> run;
  const char* file;                    // the file whose content is watched; nullptr for none
  std::vector<std::uint8_t> newContent;  // what it holds after the operation (empty: gone)
};

TEST(FatCrash, EveryPrefixOfEveryChangeLeavesAtWorstLostClusters) {
  ScratchDir dir;
  auto image = dir.path() / "base.img";
  ASSERT_TRUE(zarnix::testing::MakeFatImage(image, 12, 1440, 1));
  std::vector<std::uint8_t> old = Pattern(1, 5000);
  {
    int err = 0;
    auto dev = FileBlockDevice::Open(image, true, {}, err);
    auto opened = OpenFatDrive(*dev, {});
    ASSERT_TRUE(Succeeded(opened));
    std::unique_ptr<DriveFiles> drive = opened.release_value();
    // Free space in one-cluster holes, so growing takes many pieces.
    ASSERT_EQ(drive->MakeFolder("\\Holes"), 0);
    for (int i = 0; i < 24; ++i) ASSERT_EQ(WriteWholeFile(*drive, "\\Holes\\h" + std::to_string(i), Pattern(i, 512)), 0);
    for (int i = 0; i < 24; i += 2) ASSERT_EQ(drive->Delete("\\Holes\\h" + std::to_string(i)), 0);
    ASSERT_EQ(WriteWholeFile(*drive, "\\Watched file.bin", old), 0);
    ASSERT_EQ(drive->MakeFolder("\\Target"), 0);
  }
  ASSERT_TRUE(zarnix::testing::FatIsClean(image));
  const std::vector<std::uint8_t> base = ReadHostFile(image);

  std::vector<std::uint8_t> grown = old;
  auto more = Pattern(2, 6000);
  grown.insert(grown.end(), more.begin(), more.end());
  std::vector<std::uint8_t> cut(old.begin(), old.begin() + 700);
  const Operation ops[] = {
      {"grow", [&](DriveFiles& d) { return d.Write("\\Watched file.bin", old.size(), more); }, "Watched file.bin",
       grown},
      {"truncate", [](DriveFiles& d) { return d.Truncate("\\Watched file.bin", 700); }, "Watched file.bin", cut},
      {"delete", [](DriveFiles& d) { return d.Delete("\\Watched file.bin"); }, "Watched file.bin", {}},
      {"rename into folder", [](DriveFiles& d) { return d.Rename("\\Watched file.bin", "\\Target\\New name.bin"); },
       nullptr, {}},
      {"new folder", [](DriveFiles& d) { return d.MakeFolder("\\Target\\A new folder with a long name"); }, nullptr,
       {}},
      {"new file", [&](DriveFiles& d) { return WriteWholeFile(d, "\\Target\\fresh.dat", more); }, nullptr, {}},
  };
  auto scratch = dir.path() / "replay.img";
  for (const Operation& op : ops) {
    WriteHostFile(image, base);
    std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> writes;
    {
      int err = 0;
      auto dev = FileBlockDevice::Open(image, true, {}, err);
      FatRecordingDevice rec(*dev);
      auto opened = OpenFatDrive(rec, {});
      ASSERT_TRUE(Succeeded(opened));
      std::unique_ptr<DriveFiles> drive = opened.release_value();
      ASSERT_EQ(op.run(*drive), 0) << op.what;
      writes = rec.writes;
    }
    ASSERT_GT(writes.size(), 1u) << op.what;
    std::vector<std::uint8_t> state = base;
    for (std::size_t k = 0; k <= writes.size(); ++k) {
      if (k > 0) {
        const auto& [offset, data] = writes[k - 1];
        std::copy(data.begin(), data.end(), state.begin() + static_cast<std::ptrdiff_t>(offset));
      }
      WriteHostFile(scratch, state);
      auto r = zarnix::testing::Tool({"fsck.fat", "-n", scratch.string()});
      std::string worst;
      EXPECT_TRUE(OnlyHarmless(r.output, worst)) << op.what << " after " << k << " of " << writes.size()
                                                 << " writes: " << worst << "\n" << r.output;
      if (op.file) {
        auto out = dir.path() / "watched";
        bool present = zarnix::testing::McopyOut(scratch, op.file, out);
        std::vector<std::uint8_t> content = present ? ReadHostFile(out) : std::vector<std::uint8_t>{};
        bool isOld = present && content == old;
        bool isNew = op.newContent.empty() ? !present : (present && content == op.newContent);
        EXPECT_TRUE(isOld || isNew) << op.what << " after " << k << " writes: content is neither old nor new ("
                                    << content.size() << " bytes)";
      }
    }
    // The finished operation leaves a clean volume.
    EXPECT_TRUE(zarnix::testing::FatIsClean(scratch)) << op.what;
  }
}

}  // namespace
}  // namespace zarnix::platform::files
