// Moving the MFT's own data through the emulated move-file operation: the
// records the boot sector and $MFTMirr name stay, every other metafile is
// refused, every record reads the same from its new place (for libntfs-3g,
// for sleuthkit and for us), and a crash after any prefix of the writes
// leaves every record readable with the old mapping or the new one.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <regex>
#include <sstream>

#include "platform/FileBlockDevice.h"
#include "platform/ntctl/NtVolumeOpen.h"
#include "tests/platform/NtfsSplitMftFixture.h"
#include "tests/support/PassThroughDevice.h"
#include "tests/support/IstatRuns.h"

namespace zarnix::platform::ntctl {
namespace {

using zarnix::testing::Quote;
using zarnix::testing::RunTool;
namespace fs = std::filesystem;

// Passes everything through and, while recording, keeps each write.
class MftRecordingDevice final : public zarnix::testing::PassThroughDevice {
 public:
  explicit MftRecordingDevice(BlockDevice& inner) : PassThroughDevice(inner) {}
  IoStatus WriteAt(std::uint64_t offset, std::span<const std::uint8_t> data) override {
    if (FailsNow()) return 5;
    if (recording) writes.push_back({offset, {data.begin(), data.end()}});
    return inner_.WriteAt(offset, data);
  }
  IoStatus Sync() override { return FailsNow() ? 5 : inner_.Sync(); }

  struct Write {
    std::uint64_t Offset;
    std::vector<std::uint8_t> Data;
  };
  bool recording = false;
  std::vector<Write> writes;
  // While recording: the write or sync (counted together from 0) that fails.
  long failAt = -1;
  long events = 0;

 private:
  bool FailsNow() {
    if (!recording) return false;
    return events++ == failAt;
  }
};

using LcnRuns = std::vector<std::pair<std::int64_t, std::int64_t>>;  // (lcn, length)

// The runs sleuthkit's istat shows for attribute type `type` of a record.
LcnRuns IstatRuns(const fs::path& image, std::uint64_t record, int type, int* exitCode = nullptr) {
  return zarnix::testing::IstatAttributeRuns(
      RunTool("istat " + Quote(image.string()) + " " + std::to_string(record) + " 2>&1", exitCode), type);
}

// force: read a volume that a repair left marked for a check.
std::string Hash(const fs::path& image, const std::string& windowsPath, bool force = false) {
  std::string p = windowsPath;
  std::replace(p.begin(), p.end(), '\\', '/');
  return RunTool(std::string("LC_ALL=C.UTF-8 ntfscat ") + (force ? "-f " : "") + Quote(image.string()) + " " +
                    Quote(p) + " 2>/dev/null | sha256sum");
}

std::string ExpectedHash(const std::vector<std::uint8_t>& data, const fs::path& dir) {
  const fs::path tmp = dir / "expected.bin";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }
  return RunTool("sha256sum < " + Quote(tmp.string()));
}

LcnRuns RunsOf(NtVolumeControl& v, NtFile& f) {
  RetrievalPointers rp;
  EXPECT_EQ(v.GetRetrievalPointers(f, 0, 4096, rp), kOk);
  LcnRuns runs;
  std::int64_t vcn = 0;
  for (const Extent& e : rp.Extents) {
    runs.emplace_back(e.Lcn, e.NextVcn - vcn);
    vcn = e.NextVcn;
  }
  return runs;
}

// The highest free run of `count` clusters; -1 when none.
std::int64_t HighestFree(NtVolumeControl& v, std::int64_t count) {
  std::vector<std::uint8_t> bits(static_cast<std::size_t>((v.TotalClusters() + 7) / 8));
  VolumeBitmapResult br;
  EXPECT_EQ(v.GetVolumeBitmap(0, bits, br), kOk);
  auto used = [&](std::int64_t c) { return ((bits[static_cast<std::size_t>(c / 8)] >> (c % 8)) & 1) != 0; };
  for (std::int64_t c = v.TotalClusters() - count; c > 0; --c) {
    bool free = true;
    for (std::int64_t k = 0; k < count && free; ++k) free = !used(c + k);
    if (free) return c;
  }
  return -1;
}

struct MftMoveFixture {
  fs::path dir;
  fs::path image;
  zarnix::testing::SplitMftImage content;
};

MftMoveFixture MakeFixture(const std::string& stem) {
  MftMoveFixture f;
  f.dir = zarnix::testing::MakeTempDir(stem);
  f.image = f.dir / "v.img";
  EXPECT_TRUE(zarnix::testing::BuildSplitMftImage(f.image, f.content));
  return f;
}

struct Opened {
  std::unique_ptr<FileBlockDevice> file;
  std::unique_ptr<MftRecordingDevice> dev;
  NtVolumeOpenResult r;
};

Opened Open(const fs::path& image) {
  Opened o;
  int err = 0;
  o.file = FileBlockDevice::Open(image, true, {}, err);
  EXPECT_TRUE(o.file);
  o.dev = std::make_unique<MftRecordingDevice>(*o.file);
  o.r = OpenNtVolume(*o.dev, true);
  EXPECT_TRUE(o.r.Volume) << o.r.Message;
  return o;
}

// A fresh volume per cluster size: 1 KiB records are two clusters each at
// 512 bytes and four to a cluster at 4 KiB, so the clusters of records
// 0-15 end at VCN 32 and at VCN 4.
class NtCtlMftMoveRefusal : public ::testing::TestWithParam<int> {};

TEST_P(NtCtlMftMoveRefusal, TheFirstRecordsAndEveryOtherMetafileStayPut) {
  const int clusterBytes = GetParam();
  const fs::path dir = zarnix::testing::MakeTempDir("mftrefuse");
  const fs::path image = dir / "v.img";
  {
    zarnix::testing::NtfsImageBuilder b(image);
    ASSERT_TRUE(b.Format(8, clusterBytes));
  }
  std::vector<std::uint8_t> movedRecord;
  std::int64_t target = -1;
  {
    Opened o = Open(image);
    ASSERT_TRUE(o.r.Volume);
    NtVolumeControl& v = *o.r.Volume;
    NtfsVolumeData d;
    ASSERT_EQ(v.GetNtfsVolumeData(d), kOk);
    ASSERT_EQ(d.BytesPerFileRecordSegment, 1024u);
    const std::int64_t fixed = 16 * 1024 / clusterBytes;
    std::unique_ptr<NtFile> mft;
    ASSERT_EQ(v.OpenFileById(0, kAccessReadAttributes, mft), kOk);
    const LcnRuns mftRuns = RunsOf(v, *mft);
    ASSERT_EQ(mftRuns.size(), 1u);
    const std::int64_t mftClusters = mftRuns[0].second;
    // Records 16-23 are reserved and unused; 24 is the first in use.
    const std::uint64_t firstUsed = 24;
    const std::int64_t moved = static_cast<std::int64_t>(firstUsed) * 1024 / clusterBytes + 1 - fixed;
    ASSERT_GE(mftClusters, fixed + moved) << "mkntfs made no MFT cluster past record 24";
    target = HighestFree(v, moved);
    ASSERT_GT(target, 0);
    std::uint64_t got = 0;
    ASSERT_EQ(v.GetFileRecord(firstUsed, got, movedRecord), kOk);
    ASSERT_EQ(got, firstUsed);
    struct Case {
      std::uint64_t record;
      std::int64_t vcn;
      std::uint32_t count;
      NtStatus want;
      const char* why;
    };
    const Case cases[] = {
        {0, 0, 1, kErrAccessDenied, "the boot sector names this cluster"},
        {0, fixed - 1, 2, kErrAccessDenied, "reaches back into record 15"},
        {0, mftClusters - 1, 2, kErrInvalidParameter, "runs past the MFT's end"},
        {1, 0, 1, kErrAccessDenied, "$MFTMirr"},
        {2, 0, 1, kErrAccessDenied, "$LogFile"},
        {6, 0, 1, kErrAccessDenied, "$Bitmap"},
        {0, fixed, static_cast<std::uint32_t>(moved), kOk, "record 16 onwards may move"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.why);
      std::unique_ptr<NtFile> file;
      ASSERT_EQ(v.OpenFileById(c.record, kAccessReadAttributes, file), kOk);
      const LcnRuns before = RunsOf(v, *file);
      EXPECT_EQ(v.MoveFile(*file, c.vcn, target, c.count), c.want);
      if (c.want != kOk) {
        EXPECT_EQ(RunsOf(v, *file), before);
      }
    }
    // The moved record reads the same from its new place.
    std::vector<std::uint8_t> now;
    ASSERT_EQ(v.GetFileRecord(firstUsed, got, now), kOk);
    EXPECT_EQ(now, movedRecord);
    ASSERT_EQ(v.Flush(), kOk);
  }
  // sleuthkit sees record 0 name the new place; libntfs-3g's own checker
  // finds $MFT and $MFTMirr in agreement.
  const LcnRuns istat = IstatRuns(image, 0, 128);
  ASSERT_GE(istat.size(), 2u);
  EXPECT_EQ(istat[1].first, target);
  int rc = -1;
  const std::string report = RunTool("ntfsfix -n " + Quote(image.string()) + " 2>&1", &rc);
  EXPECT_EQ(rc, 0) << report;
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(ClusterSizes, NtCtlMftMoveRefusal, ::testing::Values(512, 4096));

// The files whose records lie in [firstVcn, firstVcn + count) of the MFT.
std::vector<std::string> FilesWithRecordsIn(NtVolumeControl& v, const zarnix::testing::SplitMftImage& c,
                                            std::int64_t firstVcn, std::int64_t count) {
  std::vector<std::string> out;
  for (const auto& [path, data] : c.Files) {
    std::unique_ptr<NtFile> file;
    if (v.OpenFile(path, kAccessReadAttributes, file) != kOk) continue;
    const auto vcn = static_cast<std::int64_t>(file->RecordNumber()) * 2;  // 1 KiB records, 512-byte clusters
    if (vcn >= firstVcn && vcn < firstVcn + count) out.push_back(path);
  }
  return out;
}

// The sequence both tests below run: an ordinary move that waits for its
// barrier, the move of the MFT's second run to the top of the volume, and
// an ordinary move whose switch rewrites a record in the run just moved.
struct MftMovePlan {
  LcnRuns mftBefore;
  std::int64_t movedVcn = 0, movedCount = 0, target = 0;
  std::vector<std::string> recordsInRun;  // files whose records the MFT move carries
};

void RunMftMoves(NtVolumeControl& v, const zarnix::testing::SplitMftImage& c, MftMovePlan& plan) {
  std::unique_ptr<NtFile> mft;
  ASSERT_EQ(v.OpenFileById(0, kAccessReadAttributes, mft), kOk);
  plan.mftBefore = RunsOf(v, *mft);
  ASSERT_GE(plan.mftBefore.size(), 2u) << "the fixture's MFT is in one run";
  plan.movedVcn = plan.mftBefore[0].second;
  plan.movedCount = plan.mftBefore[1].second;
  plan.recordsInRun = FilesWithRecordsIn(v, c, plan.movedVcn, plan.movedCount);
  ASSERT_GE(plan.recordsInRun.size(), 2u);
  auto moveWhole = [&](const std::string& path) {
    std::unique_ptr<NtFile> file;
    ASSERT_EQ(v.OpenFile(path, kAccessReadAttributes, file), kOk);
    const LcnRuns runs = RunsOf(v, *file);
    std::int64_t clusters = 0;
    for (const auto& r : runs) clusters += r.second;
    const std::int64_t to = HighestFree(v, clusters);
    ASSERT_GT(to, 0);
    ASSERT_EQ(v.MoveFile(*file, 0, to, static_cast<std::uint32_t>(clusters)), kOk) << path;
  };
  moveWhole(plan.recordsInRun.front());
  plan.target = HighestFree(v, plan.movedCount);
  ASSERT_GT(plan.target, 0);
  ASSERT_EQ(v.MoveFile(*mft, plan.movedVcn, plan.target, static_cast<std::uint32_t>(plan.movedCount)), kOk);
  moveWhole(plan.recordsInRun.back());
  ASSERT_EQ(v.Flush(), kOk);
}

TEST(NtCtlMftMoveTest, EveryRecordFollowsTheMovedRunAndTheVolumeStaysClean) {
  MftMoveFixture f = MakeFixture("mftmove");
  std::map<std::uint64_t, std::vector<std::uint8_t>> recordsBefore;
  MftMovePlan plan;
  {
    Opened o = Open(f.image);
    ASSERT_TRUE(o.r.Volume);
    NtVolumeControl& v = *o.r.Volume;
    NtfsVolumeData d;
    ASSERT_EQ(v.GetNtfsVolumeData(d), kOk);
    const auto records = static_cast<std::uint64_t>(d.MftValidDataLength) / d.BytesPerFileRecordSegment;
    for (std::uint64_t r = 0; r < records; ++r) {
      std::uint64_t got = 0;
      std::vector<std::uint8_t> bytes;
      if (v.GetFileRecord(r, got, bytes) == kOk && got == r) recordsBefore[r] = bytes;
    }
    RunMftMoves(v, f.content, plan);
    if (HasFatalFailure()) return;
    std::unique_ptr<NtFile> mft;
    ASSERT_EQ(v.OpenFileById(0, kAccessReadAttributes, mft), kOk);
    const LcnRuns after = RunsOf(v, *mft);
    ASSERT_EQ(after.size(), plan.mftBefore.size());
    EXPECT_EQ(after[1], std::make_pair(plan.target, plan.movedCount));
    // Every record not rewritten by the two ordinary moves reads as before.
    std::set<std::uint64_t> switched;
    for (const std::string& p : {plan.recordsInRun.front(), plan.recordsInRun.back()}) {
      std::unique_ptr<NtFile> file;
      ASSERT_EQ(v.OpenFile(p, kAccessReadAttributes, file), kOk);
      switched.insert(file->RecordNumber());
    }
    for (const auto& [r, bytes] : recordsBefore) {
      if (r == 0 || switched.count(r) != 0) continue;
      std::uint64_t got = 0;
      std::vector<std::uint8_t> now;
      ASSERT_EQ(v.GetFileRecord(r, got, now), kOk) << r;
      EXPECT_EQ(now, bytes) << "record " << r;
    }
  }
  // sleuthkit reads record 0 for itself and sees the run where it was put.
  const LcnRuns istat = IstatRuns(f.image, 0, 128);
  ASSERT_GE(istat.size(), 2u);
  EXPECT_EQ(istat[1].first, plan.target);
  int rc = -1;
  const std::string report = RunTool("ntfsfix -n " + Quote(f.image.string()) + " 2>&1", &rc);
  EXPECT_EQ(rc, 0) << report;
  for (const auto& [path, data] : f.content.Files) {
    EXPECT_EQ(Hash(f.image, path), ExpectedHash(data, f.dir)) << path;
  }
  fs::remove_all(f.dir);
}

TEST(NtCtlMftMoveTest, EveryWritePrefixLeavesEveryRecordReadable) {
  MftMoveFixture f = MakeFixture("mftreplay");
  const fs::path before = f.dir / "before.img";
  fs::copy_file(f.image, before);
  MftMovePlan plan;
  std::vector<MftRecordingDevice::Write> writes;
  {
    Opened o = Open(f.image);
    ASSERT_TRUE(o.r.Volume);
    o.dev->recording = true;
    RunMftMoves(*o.r.Volume, f.content, plan);
    if (HasFatalFailure()) return;
    o.dev->recording = false;
    writes = o.dev->writes;
  }
  ASSERT_GE(writes.size(), 6u);
  // The files whose records the MFT move carries, the blocker and a few more.
  std::map<std::string, std::string> want;
  for (std::size_t i = 0; i < plan.recordsInRun.size(); ++i) {
    if (i % 40 != 0 && i + 1 != plan.recordsInRun.size()) continue;
    const std::string& p = plan.recordsInRun[i];
    want[p] = ExpectedHash(f.content.Files.at(p), f.dir);
  }
  want[f.content.Blocker] = ExpectedHash(f.content.Files.at(f.content.Blocker), f.dir);
  // Their record numbers, as sleuthkit finds them, to read them without
  // libntfs-3g too (it mounts nothing while $MFTMirr differs).
  std::map<std::string, std::string> recordOf;
  for (const auto& [p, h] : want) {
    std::string slashed = p.substr(1);
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    const std::string r = RunTool("ifind -n " + Quote(slashed) + " " + Quote(before.string()));
    ASSERT_FALSE(r.empty()) << p;
    recordOf[p] = std::to_string(std::stoll(r));
  }
  const fs::path replay = f.dir / "replay.img";
  std::size_t mirrorOnly = 0;
  for (std::size_t k = 0; k <= writes.size(); ++k) {
    SCOPED_TRACE("after " + std::to_string(k) + " of " + std::to_string(writes.size()) + " writes");
    fs::copy_file(before, replay, fs::copy_options::overwrite_existing);
    {
      std::fstream out(replay, std::ios::binary | std::ios::in | std::ios::out);
      for (std::size_t i = 0; i < k; ++i) {
        out.seekp(static_cast<std::streamoff>(writes[i].Offset));
        out.write(reinterpret_cast<const char*>(writes[i].Data.data()),
                  static_cast<std::streamsize>(writes[i].Data.size()));
      }
    }
    // Record 0 names the run at its old place or at its new one.
    int rc = -1;
    const LcnRuns mft = IstatRuns(replay, 0, 128, &rc);
    ASSERT_EQ(rc, 0);
    ASSERT_GE(mft.size(), 2u);
    EXPECT_TRUE(mft[1].first == plan.mftBefore[1].first || mft[1].first == plan.target) << mft[1].first;
    for (const auto& [p, h] : want) {
      EXPECT_EQ(RunTool("icat " + Quote(replay.string()) + " " + recordOf[p] + " | sha256sum"), h) << p;
    }
    const std::string report = RunTool("ntfsfix -n " + Quote(replay.string()) + " 2>&1", &rc);
    const bool repaired = rc != 0;
    if (repaired) {
      // Between the write of record 0 and that of its copy in $MFTMirr the
      // two differ, and libntfs-3g mounts nothing until the mirror is
      // repaired from $MFT; record 0 already names the durable copy then.
      EXPECT_NE(report.find("MFTMirr"), std::string::npos) << report;
      const std::string repair = RunTool("ntfsfix " + Quote(replay.string()) + " 2>&1", &rc);
      ASSERT_EQ(rc, 0) << repair;
      ++mirrorOnly;
    }
    for (const auto& [p, h] : want) EXPECT_EQ(Hash(replay, p, repaired), h) << p;
  }
  EXPECT_LE(mirrorOnly, 1u);
  fs::remove_all(f.dir);
}

// Scattering the MFT one cluster at a time grows record 0's mapping pairs
// until they no longer fit in it: that move is refused before anything is
// written, and the volume stays whole with every run made so far.
TEST(NtCtlMftMoveTest, AMoveWhoseMappingPairsWouldOutgrowRecordZeroIsRefused) {
  MftMoveFixture f = MakeFixture("mftscatter");
  std::size_t moved = 0;
  LcnRuns ours;
  {
    Opened o = Open(f.image);
    ASSERT_TRUE(o.r.Volume);
    NtVolumeControl& v = *o.r.Volume;
    std::unique_ptr<NtFile> mft;
    ASSERT_EQ(v.OpenFileById(0, kAccessReadAttributes, mft), kOk);
    std::int64_t clusters = 0;
    for (const auto& r : RunsOf(v, *mft)) clusters += r.second;
    std::vector<std::uint8_t> bits(static_cast<std::size_t>((v.TotalClusters() + 7) / 8));
    VolumeBitmapResult br;
    ASSERT_EQ(v.GetVolumeBitmap(0, bits, br), kOk);
    // Free clusters from the top, every other one, so no two targets touch.
    std::vector<std::int64_t> targets;
    for (std::int64_t c = v.TotalClusters() - 2; c > 0; c -= 2) {
      if (((bits[static_cast<std::size_t>(c / 8)] >> (c % 8)) & 1) == 0) targets.push_back(c);
    }
    NtStatus last = kOk;
    for (std::int64_t vcn = 32; vcn < clusters && moved < targets.size(); vcn += 2) {
      last = v.MoveFile(*mft, vcn, targets[moved], 1);
      if (last != kOk) break;
      ++moved;
    }
    EXPECT_EQ(last, kErrAccessDenied) << "record 0 held " << moved << " scattered clusters";
    EXPECT_GT(moved, 50u);
    ours = RunsOf(v, *mft);
    ASSERT_EQ(v.Flush(), kOk);
  }
  // Clusters past the data size show as zeros in istat; compare the runs
  // that hold records.
  const LcnRuns istat = IstatRuns(f.image, 0, 128);
  ASSERT_GE(istat.size(), moved);
  for (std::size_t i = 0; i < moved; ++i) EXPECT_EQ(istat[i], ours[i]) << "run " << i;
  int rc = -1;
  const std::string report = RunTool("ntfsfix -n " + Quote(f.image.string()) + " 2>&1", &rc);
  EXPECT_EQ(rc, 0) << report;
  for (const auto& [path, data] : f.content.Files) {
    EXPECT_EQ(Hash(f.image, path), ExpectedHash(data, f.dir)) << path;
  }
  fs::remove_all(f.dir);
}

// A write or barrier of the MFT move that fails, whichever it is, leaves
// every record readable; a move reported done is done. (The one write whose
// failure libntfs-3g passes over is $MFT's entry in the root folder, which
// only repeats its sizes and times.)
TEST(NtCtlMftMoveTest, AFailedWriteOrBarrierAnywhereInTheMoveIsReportedAndHarmless) {
  MftMoveFixture f = MakeFixture("mftfail");
  const fs::path pristine = f.dir / "pristine.img";
  fs::copy_file(f.image, pristine);
  std::int64_t vcn = 0, count = 0, target = 0;
  std::vector<std::string> carried;
  long events = 0;
  {
    Opened o = Open(f.image);
    ASSERT_TRUE(o.r.Volume);
    NtVolumeControl& v = *o.r.Volume;
    std::unique_ptr<NtFile> mft;
    ASSERT_EQ(v.OpenFileById(0, kAccessReadAttributes, mft), kOk);
    const LcnRuns runs = RunsOf(v, *mft);
    ASSERT_GE(runs.size(), 2u);
    vcn = runs[0].second;
    count = runs[1].second;
    target = HighestFree(v, count);
    ASSERT_GT(target, 0);
    const auto all = FilesWithRecordsIn(v, f.content, vcn, count);
    ASSERT_GE(all.size(), 2u);
    carried = {all.front(), all.back()};
    o.dev->recording = true;
    ASSERT_EQ(v.MoveFile(*mft, vcn, target, static_cast<std::uint32_t>(count)), kOk);
    events = o.dev->events;
  }
  ASSERT_GE(events, 5);
  std::map<std::string, std::string> want;
  for (const std::string& p : carried) want[p] = ExpectedHash(f.content.Files.at(p), f.dir);
  long failuresReported = 0;
  for (long k = 0; k < events; ++k) {
    SCOPED_TRACE("event " + std::to_string(k) + " of " + std::to_string(events) + " fails");
    bool done = false;
    fs::copy_file(pristine, f.image, fs::copy_options::overwrite_existing);
    {
      Opened o = Open(f.image);
      ASSERT_TRUE(o.r.Volume);
      NtVolumeControl& v = *o.r.Volume;
      std::unique_ptr<NtFile> mft;
      ASSERT_EQ(v.OpenFileById(0, kAccessReadAttributes, mft), kOk);
      o.dev->recording = true;
      o.dev->failAt = k;
      done = v.MoveFile(*mft, vcn, target, static_cast<std::uint32_t>(count)) == kOk;
      o.dev->recording = false;
      // Whatever record 0 says now, every record reads through it.
      for (const std::string& p : carried) {
        std::unique_ptr<NtFile> file;
        EXPECT_EQ(v.OpenFile(p, kAccessReadAttributes, file), kOk) << p;
      }
      v.Flush();
    }
    int rc = -1;
    const LcnRuns mftNow = IstatRuns(f.image, 0, 128, &rc);
    ASSERT_EQ(rc, 0);
    ASSERT_GE(mftNow.size(), 2u);
    if (done) {
      EXPECT_EQ(mftNow[1], std::make_pair(target, count));
    } else {
      ++failuresReported;
    }
    const std::string report = RunTool("ntfsfix -n " + Quote(f.image.string()) + " 2>&1", &rc);
    EXPECT_EQ(rc, 0) << report;
    for (const auto& [p, h] : want) EXPECT_EQ(Hash(f.image, p), h) << p;
  }
  EXPECT_GE(failuresReported, events - 1);
  fs::remove_all(f.dir);
}

}  // namespace
}  // namespace zarnix::platform::ntctl
