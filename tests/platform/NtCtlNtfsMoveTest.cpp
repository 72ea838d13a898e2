// Emulated move file on NTFS images: random moves keep every file's
// content and the volume consistent, as independent tools see it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "platform/FileBlockDevice.h"
#include "platform/ntctl/NtVolumeOpen.h"
#include "tests/platform/NtCtlImageBuilder.h"
#include "tests/support/PassThroughDevice.h"

namespace zarnix::platform::ntctl {
namespace {

using zarnix::testing::Quote;
using zarnix::testing::RunTool;
using zarnix::testing::Used;

// Hashes by piping the scratch file into sha256sum's standard input, so the output line names "-"
// exactly as the "ntfscat ... | sha256sum" commands do, and the two strings compare equal only
// when the digests match.
std::string Sha256(const std::vector<std::uint8_t>& data, const std::filesystem::path& scratch) {
  {
    // The inner scope closes the stream so every byte is flushed to the scratch file before
    // sha256sum reads it.
    std::ofstream f(scratch, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }
  return RunTool("sha256sum < " + Quote(scratch.string()));
}

// Every cluster owned by a non-resident attribute of an allocated inode,
// per fls and istat; a cluster owned twice is reported in `overlaps`.
std::set<std::int64_t> OwnedClusters(const std::string& image, std::vector<std::int64_t>& overlaps) {
  // Inode numbers of allocated files from the fls listing; a set, so an inode listed under several
  // names is walked once.
  std::set<std::uint64_t> inodes;
  std::istringstream fl(RunTool("fls -r -p " + Quote(image) + " 2>/dev/null"));
  std::string line;
  while (std::getline(fl, line)) {
    // Skips deleted entries, which fls marks with '*', and lines starting "V/V", which fls uses
    // for its own virtual entries rather than records.
    if (line.find('*') != std::string::npos || line.rfind("V/V", 0) == 0) continue;
    const std::size_t sp = line.find(' ');
    if (sp == std::string::npos) continue;
    // stoull stops at the first non-digit, so a field such as "64-128-2:" yields inode 64.
    inodes.insert(std::stoull(line.substr(sp + 1)));
  }
  // Adds records 0 to 15 so the system records are walked whether or not fls lists them; the set
  // drops any repeats.
  for (std::uint64_t i = 0; i < 16; ++i) inodes.insert(i);
  inodes.erase(8);  // $BadClus:$Bad is one sparse run over the whole volume
  std::set<std::int64_t> owned;
  for (std::uint64_t ino : inodes) {
    std::istringstream is(RunTool("istat " + Quote(image) + " " + std::to_string(ino) + " 2>/dev/null"));
    bool nonResident = false;
    while (std::getline(is, line)) {
      // Each "Type: " line starts a new attribute; only cluster lines that follow a non-resident
      // one are counted.
      if (line.rfind("Type: ", 0) == 0) {
        nonResident = line.find("Non-Resident") != std::string::npos;
        continue;
      }
      if (!nonResident) continue;
      std::istringstream ls(line);
      std::int64_t c = 0;
      // Reads numbers until the first token that is not one, so a line of text adds nothing and a
      // line of cluster numbers adds all of them.
      while (ls >> c) {
        // A failed insert means some attribute, possibly in the same inode, already holds this
        // cluster, so it is recorded as an overlap.
        if (!owned.insert(c).second) overlaps.push_back(c);
      }
    }
  }
  return owned;
}

class NtCtlNtfsMoveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = zarnix::testing::MakeTempDir("ntmove");
    image_ = dir_ / "v.img";
    // Builds the standard image and fills files_ with each fixture file's path and content, which
    // the tests compare against later.
    ASSERT_TRUE(zarnix::testing::BuildStandardNtfsImage(image_, files_));
  }
  void TearDown() override {
    // The volume is opened on *device_, so it is dropped before the device.
    volume_.reset();
    device_.reset();
    std::filesystem::remove_all(dir_);
  }
  NtVolumeControl& Open(bool writable) {
    int err = 0;
    device_ = FileBlockDevice::Open(image_, writable, {}, err);
    NtVolumeOpenResult r = OpenNtVolume(*device_, writable);
    if (r.Volume == nullptr) throw std::runtime_error(r.Message);
    volume_ = std::move(r.Volume);
    return *volume_;
  }
  std::vector<std::uint8_t> Bitmap() {
    // One bit per cluster, rounded up to whole bytes: 1000 clusters need 125 bytes and 1001 need
    // 126.
    std::vector<std::uint8_t> bits(static_cast<std::size_t>((volume_->TotalClusters() + 7) / 8));
    VolumeBitmapResult r;
    EXPECT_EQ(volume_->GetVolumeBitmap(0, bits, r), kOk);
    return bits;
  }

  std::filesystem::path dir_, image_;
  std::vector<zarnix::testing::NtfsFixtureFile> files_;
  std::unique_ptr<FileBlockDevice> device_;
  std::unique_ptr<NtVolumeControl> volume_;
};

TEST_F(NtCtlNtfsMoveTest, RandomMovesKeepContentAndBitmap) {
  NtVolumeControl& v = Open(true);
  // A fixed seed makes every run pick the same files, ranges and targets.
  std::mt19937 rng(1234);
  const std::int64_t total = v.TotalClusters();
  int moved = 0;
  std::int64_t lastSource = -1;
  for (int round = 0; round < 60; ++round) {
    const auto& file = files_[rng() % files_.size()];
    std::unique_ptr<NtFile> f;
    ASSERT_EQ(v.OpenFile(file.Path, kAccessReadAttributes, f), kOk) << file.Path;
    RetrievalPointers rp;
    // GetRetrievalPointers fails for a file whose data is resident, which has no clusters to move.
    if (v.GetRetrievalPointers(*f, 0, 100000, rp) != kOk) continue;  // resident
    // The last extent's NextVcn is the file's length in clusters.
    const std::int64_t clusters = rp.Extents.back().NextVcn;
    // Every third round moves the whole file from VCN 0; the other rounds pick a start VCN
    // anywhere in [0, clusters).
    const std::int64_t vcn = (round % 3 == 0) ? 0 : static_cast<std::int64_t>(rng() % static_cast<std::uint32_t>(clusters));
    // count lies in [1, clusters - vcn], so the range never runs past the file: with 10 clusters
    // and vcn 7 it is 1 to 3.
    const std::int64_t count = (round % 3 == 0) ? clusters
                               : 1 + static_cast<std::int64_t>(rng() % static_cast<std::uint32_t>(clusters - vcn));
    // A random free run that holds the range.
    const std::vector<std::uint8_t> bits = Bitmap();
    // run is the length of the free stretch ending at c; once it reaches count, the count clusters
    // ending at c form a candidate. With count 3 and free clusters 10 to 14, the starts are 10, 11
    // and 12, listed in ascending order.
    std::vector<std::int64_t> starts;
    for (std::int64_t c = 0, run = 0; c < total; ++c) {
      run = Used(bits, c) ? 0 : run + 1;
      if (run >= count) starts.push_back(c - count + 1);
    }
    ASSERT_FALSE(starts.empty());
    std::int64_t target = starts[rng() % starts.size()];
    // Rounds 2, 6, 10 and so on follow an odd round whose move was left waiting, and they aim at
    // the first candidate at or above that move's source cluster.
    if (round % 4 == 2 && lastSource >= 0) {
      // Onto (or next to) the clusters the waiting move gives up.
      const auto near = std::lower_bound(starts.begin(), starts.end(), lastSource);
      if (near != starts.end()) target = *near;
    }
    lastSource = -1;
    // Finds the LCN that holds vcn in the source; prev is the first VCN of the extent being
    // checked. With extents ending at VCN 4 (LCN 100) and VCN 10 (LCN 500), vcn 6 gives 500 + 2 =
    // 502.
    for (std::int64_t prev = 0; const auto& e : rp.Extents) {
      if (vcn < e.NextVcn) {
        lastSource = e.Lcn + (vcn - prev);
        break;
      }
      prev = e.NextVcn;
    }
    ASSERT_EQ(v.MoveFile(*f, vcn, target, static_cast<std::uint32_t>(count)), kOk) << file.Path;
    ++moved;
    // Every other move is left waiting for its switch, so that later moves
    // pick targets from a bitmap that counts waiting sources as free.
    if (round % 2 == 1) continue;
    RetrievalPointers after;
    // Read from vcn onward, so the first extent returned must start at the target and cover at
    // least the moved range; it may be longer if it joins a neighbouring run.
    ASSERT_EQ(v.GetRetrievalPointers(*f, vcn, 100000, after), kOk);
    EXPECT_EQ(after.Extents.front().Lcn, target);
    EXPECT_GE(after.Extents.front().NextVcn, vcn + count);
  }
  // Ensures enough of the 60 rounds hit non-resident files for the test to mean something.
  EXPECT_GT(moved, 20);
  // Drops the volume and then its device before the external tools read the image file.
  volume_.reset();
  device_.reset();

  for (const auto& file : files_) {
    std::string p = file.Path;
    // The fixture paths use backslashes; ntfscat takes forward slashes.
    std::replace(p.begin(), p.end(), '\\', '/');
    EXPECT_EQ(RunTool("ntfscat " + Quote(image_.string()) + " " + Quote(p) + " 2>/dev/null | sha256sum"),
              Sha256(file.Data, dir_ / "scratch"))
        << file.Path;
  }
  int rc = -1;
  // ntfsfix -n only checks the volume and writes nothing; its exit code must be 0.
  const std::string fix = RunTool("ntfsfix -n " + Quote(image_.string()) + " 2>&1", &rc);
  EXPECT_EQ(rc, 0) << fix;
  std::vector<std::int64_t> overlaps;
  const std::set<std::int64_t> owned = OwnedClusters(image_.string(), overlaps);
  // The streamed message is evaluated only when the expectation fails, so front() is called only
  // on a non-empty vector.
  EXPECT_TRUE(overlaps.empty()) << "cluster owned twice: " << overlaps.front();
  const std::filesystem::path cat = dir_ / "bitmap";
  // Dumps the on-disk $Bitmap stream so the volume's own bitmap can be checked against the
  // clusters that istat reports as owned.
  RunTool("ntfscat " + Quote(image_.string()) + " '$Bitmap' > " + Quote(cat.string()));
  std::ifstream in(cat, std::ios::binary);
  const std::vector<std::uint8_t> disk{std::istreambuf_iterator<char>(in), {}};
  std::int64_t mismatches = 0, first = -1;
  for (std::int64_t c = 0; c < total; ++c) {
    // A cluster must be marked used exactly when some attribute owns it; the count and the first
    // mismatch locate any leak or double free.
    if (Used(disk, c) != (owned.count(c) != 0)) {
      if (first < 0) first = c;
      ++mismatches;
    }
  }
  EXPECT_EQ(mismatches, 0) << "first at cluster " << first;
}

// What the volume learnt of a file's record for its moves must follow a
// file operation that changes the record: a grown file's runs, then a
// whole move of it, then its content.
TEST_F(NtCtlNtfsMoveTest, RunsAndMovesFollowAFileGrownBetweenThem) {
  NtVolumeControl& v = Open(true);
  const auto big = std::max_element(files_.begin(), files_.end(),
                                    [](const auto& a, const auto& b) { return a.Data.size() < b.Data.size(); });
  // The largest fixture file must exceed 4096 bytes so that its data has clusters to grow and
  // move.
  ASSERT_GT(big->Data.size(), 4096u);
  std::unique_ptr<NtFile> f;
  ASSERT_EQ(v.OpenFile(big->Path, kAccessReadAttributes, f), kOk);
  RetrievalPointers before;
  ASSERT_EQ(v.GetRetrievalPointers(*f, 0, 100000, before), kOk);
  const std::int64_t cs = v.BytesPerCluster();
  // Grows the file by 64 clusters by writing one cluster of 0x5a that ends exactly at grownBytes;
  // the bytes in between are never written.
  const std::int64_t grownBytes = static_cast<std::int64_t>(big->Data.size()) + 64 * cs;
  std::vector<std::uint8_t> tail(static_cast<std::size_t>(cs), 0x5a);
  ASSERT_EQ(v.FileWrite(big->Path, grownBytes - cs, tail), kOk);

  RetrievalPointers grown;
  ASSERT_EQ(v.GetRetrievalPointers(*f, 0, 100000, grown), kOk);
  // Rounds up to whole clusters: 10000 bytes plus 64 clusters of 4096 bytes is 272144 bytes, which
  // needs 67 clusters.
  const std::int64_t clusters = (grownBytes + cs - 1) / cs;
  // Reads through the handle opened before the write, so the runs must already reflect the write
  // made by path.
  ASSERT_EQ(grown.Extents.back().NextVcn, clusters);
  ASSERT_GT(clusters, before.Extents.back().NextVcn);

  const std::vector<std::uint8_t> bits = Bitmap();
  std::int64_t target = -1;
  // Scans down from the last cluster while run counts the free clusters from c upward, so the
  // first hit is the start of a free stretch of the needed length nearest the end of the volume.
  for (std::int64_t c = v.TotalClusters() - 1, run = 0; c >= 0 && target < 0; --c) {
    run = Used(bits, c) ? 0 : run + 1;
    if (run >= clusters) target = c;
  }
  ASSERT_GE(target, 0);
  ASSERT_EQ(v.MoveFile(*f, 0, target, static_cast<std::uint32_t>(clusters)), kOk);
  RetrievalPointers moved;
  ASSERT_EQ(v.GetRetrievalPointers(*f, 0, 100000, moved), kOk);
  // A whole-file move onto one free stretch leaves a single extent.
  ASSERT_EQ(moved.Extents.size(), 1u);
  EXPECT_EQ(moved.Extents[0].Lcn, target);
  EXPECT_EQ(moved.Extents[0].NextVcn, clusters);
  volume_.reset();
  device_.reset();

  std::vector<std::uint8_t> expected = big->Data;
  // Expected content: the original bytes, zeros up to the written cluster, then the 0x5a cluster.
  expected.resize(static_cast<std::size_t>(grownBytes - cs), 0);
  expected.insert(expected.end(), tail.begin(), tail.end());
  std::string p = big->Path;
  std::replace(p.begin(), p.end(), '\\', '/');
  EXPECT_EQ(RunTool("ntfscat " + Quote(image_.string()) + " " + Quote(p) + " 2>/dev/null | sha256sum"),
            Sha256(expected, dir_ / "scratch"));
  int rc = -1;
  const std::string fix = RunTool("ntfsfix -n " + Quote(image_.string()) + " 2>&1", &rc);
  EXPECT_EQ(rc, 0) << fix;
}

TEST_F(NtCtlNtfsMoveTest, RefusedMovesChangeNothing) {
  NtVolumeControl& v = Open(true);
  std::unique_ptr<NtFile> frag, small, mft;
  ASSERT_EQ(v.OpenFile("\\frag1.bin", kAccessReadAttributes, frag), kOk);
  ASSERT_EQ(v.OpenFile("\\small.txt", kAccessReadAttributes, small), kOk);
  // Record 0 is $MFT, the metafile case below.
  ASSERT_EQ(v.OpenFileById(0, kAccessReadAttributes, mft), kOk);
  RetrievalPointers before;
  ASSERT_EQ(v.GetRetrievalPointers(*frag, 0, 1000, before), kOk);
  const std::vector<std::uint8_t> bits = Bitmap();
  std::int64_t freeAt = -1;
  // First cluster that starts four free clusters in a row; a two-cluster target there is free for
  // every case that needs one.
  for (std::int64_t c = 0; c + 4 < v.TotalClusters() && freeAt < 0; ++c) {
    if (!Used(bits, c) && !Used(bits, c + 1) && !Used(bits, c + 2) && !Used(bits, c + 3)) freeAt = c;
  }
  ASSERT_GE(freeAt, 0);
  const std::int64_t usedAt = before.Extents[0].Lcn;  // clusters of the file itself
  struct Case {
    const char* What;
    NtFile* File;
    std::int64_t Vcn, Lcn;
    std::uint32_t Count;
    NtStatus Want;
  };
  // Every case is refused. The file range overruns by one cluster in the "range past the file"
  // case, the target range crosses the volume's end in the "target past the volume" case, and
  // usedAt + 1 overlaps the file's own first extent in the "target in use" case.
  const std::vector<Case> cases = {
      {"target in use", frag.get(), 0, usedAt + 1, 2, kErrAccessDenied},
      {"metafile", mft.get(), 0, freeAt, 1, kErrAccessDenied},
      {"resident data", small.get(), 0, freeAt, 1, kErrInvalidParameter},
      {"range past the file", frag.get(), before.Extents.back().NextVcn - 1, freeAt, 2, kErrInvalidParameter},
      {"target past the volume", frag.get(), 0, v.TotalClusters() - 1, 2, kErrInvalidParameter},
      {"no clusters", frag.get(), 0, freeAt, 0, kErrInvalidParameter},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(v.MoveFile(*c.File, c.Vcn, c.Lcn, c.Count), c.Want) << c.What;
  }
  RetrievalPointers after;
  ASSERT_EQ(v.GetRetrievalPointers(*frag, 0, 1000, after), kOk);
  // Refusals must leave the file's extents and the volume bitmap as they were.
  EXPECT_EQ(after.Extents.size(), before.Extents.size());
  EXPECT_EQ(Bitmap(), bits);
  volume_.reset();
  device_.reset();
  // Read-only volumes refuse every move.
  NtVolumeControl& ro = Open(false);
  ASSERT_EQ(ro.OpenFile("\\frag1.bin", kAccessReadAttributes, frag), kOk);
  EXPECT_EQ(ro.MoveFile(*frag, 0, freeAt, 1), kErrWriteProtect);
}

}  // namespace
}  // namespace zarnix::platform::ntctl

namespace zarnix::platform::ntctl {
namespace {

// A folder's handle moves its $I30 index allocation; the names stay listed.
TEST_F(NtCtlNtfsMoveTest, FolderIndexAllocationMoves) {
  // Listing taken before the volume is opened, as the baseline for the listing after the move.
  const std::string before = RunTool("fls -r -p " + Quote(image_.string()) + " 2>/dev/null");
  NtVolumeControl& v = Open(true);
  std::unique_ptr<NtFile> folder;
  ASSERT_EQ(v.OpenFile("\\Many", kAccessReadAttributes, folder), kOk);
  ASSERT_TRUE(folder->IsFolder());
  RetrievalPointers rp;
  // The message is printed only if the call fails, which is when the index is resident.
  ASSERT_EQ(v.GetRetrievalPointers(*folder, 0, 100, rp), kOk) << "the folder's index is resident";
  const std::int64_t clusters = rp.Extents.back().NextVcn;
  const std::vector<std::uint8_t> bits = Bitmap();
  std::int64_t target = -1;
  // Searches down from below the end and stops before cluster 0 for a free stretch long enough for
  // the whole index allocation.
  for (std::int64_t c = v.TotalClusters() - clusters - 1, run = 0; c > 0 && target < 0; --c) {
    run = Used(bits, c) ? 0 : run + 1;
    if (run >= clusters) target = c;
  }
  ASSERT_GE(target, 0);
  ASSERT_EQ(v.MoveFile(*folder, 0, target, static_cast<std::uint32_t>(clusters)), kOk);
  ASSERT_EQ(v.GetRetrievalPointers(*folder, 0, 100, rp), kOk);
  EXPECT_EQ(rp.Extents.front().Lcn, target);
  volume_.reset();
  device_.reset();
  // Moving the index must leave the recursive listing byte for byte the same.
  EXPECT_EQ(RunTool("fls -r -p " + Quote(image_.string()) + " 2>/dev/null"), before);
  int rc = -1;
  RunTool("ntfsfix -n " + Quote(image_.string()) + " 2>&1", &rc);
  EXPECT_EQ(rc, 0);
  // The folder still lists one of its entries when read by a separate tool.
  EXPECT_NE(RunTool("ntfsls " + Quote(image_.string()) + " -p /Many 2>/dev/null").find("file29.dat"), std::string::npos);
}

}  // namespace
}  // namespace zarnix::platform::ntctl

namespace zarnix::platform::ntctl {
namespace {

// Fails one chosen Sync call, counted from when it is armed.
class FailingSyncDevice final : public zarnix::testing::PassThroughDevice {
 public:
  explicit FailingSyncDevice(BlockDevice& inner) : PassThroughDevice(inner) {}
  IoStatus Sync() override {
    // The counter advances only while armed, so with failAt 2 the first Sync after arming is
    // passed on and the second returns EIO; every later one is passed on again.
    if (failAt > 0 && ++syncs == failAt) return EIO;
    return inner_.Sync();
  }
  int failAt = 0;
  int syncs = 0;
};

// A move waits for its switch after MoveFile returns; a barrier that fails
// then must be reported by the flush and leave the file whole; its target
// is handed back only when no record can point at it.
TEST_F(NtCtlNtfsMoveTest, FailedBarrierOfWaitingMovesIsReportedAndKeepsTheFile) {
  struct Case {
    const char* What;
    int FailingSync;     // 1: the barrier after the copies, 2: after the switches
    bool TargetFreedAgain;
  };
  // A failed copy barrier leaves the target free again; after a failed switch barrier the target
  // stays used because a record may already point at it.
  const std::vector<Case> cases = {{"copy barrier", 1, true}, {"switch barrier", 2, false}};
  const std::filesystem::path pristine = dir_ / "pristine.img";
  std::filesystem::copy_file(image_, pristine);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // Each case starts again from a copy of the untouched image.
    std::filesystem::copy_file(pristine, image_, std::filesystem::copy_options::overwrite_existing);
    const std::string want = RunTool("ntfscat " + Quote(image_.string()) + " /frag1.bin 2>/dev/null | sha256sum");
    std::int64_t target = -1, clusters = 0;
    {
      int err = 0;
      auto file = FileBlockDevice::Open(image_, true, {}, err);
      ASSERT_TRUE(file);
      FailingSyncDevice dev(*file);
      NtVolumeOpenResult r = OpenNtVolume(dev, true);
      ASSERT_TRUE(r.Volume) << r.Message;
      NtVolumeControl& v = *r.Volume;
      std::unique_ptr<NtFile> f;
      ASSERT_EQ(v.OpenFile("\\frag1.bin", kAccessReadAttributes, f), kOk);
      RetrievalPointers rp;
      ASSERT_EQ(v.GetRetrievalPointers(*f, 0, 1000, rp), kOk);
      clusters = rp.Extents.back().NextVcn;
      std::vector<std::uint8_t> bits(static_cast<std::size_t>((v.TotalClusters() + 7) / 8));
      VolumeBitmapResult br;
      ASSERT_EQ(v.GetVolumeBitmap(0, bits, br), kOk);
      // Highest start of a free stretch that holds all the file's clusters, checked cluster by
      // cluster.
      for (std::int64_t s = v.TotalClusters() - clusters; s > 0 && target < 0; --s) {
        bool free = true;
        for (std::int64_t k = 0; k < clusters && free; ++k) free = !Used(bits, s + k);
        if (free) target = s;
      }
      ASSERT_GE(target, 0);
      // Armed only now, so syncs made while opening the volume and reading the bitmap are not
      // counted.
      dev.failAt = c.FailingSync;
      // MoveFile succeeds even though a later barrier will fail, because the move waits for its
      // switch.
      ASSERT_EQ(v.MoveFile(*f, 0, target, static_cast<std::uint32_t>(clusters)), kOk);
      EXPECT_EQ(v.Flush(), kErrIoDevice);
      // Disarmed so the syncs made while closing the volume pass through.
      dev.failAt = 0;
    }
    EXPECT_EQ(RunTool("ntfscat " + Quote(image_.string()) + " /frag1.bin 2>/dev/null | sha256sum"), want);
    Open(false);
    const std::vector<std::uint8_t> bits = Bitmap();
    // Reopens the volume read-only to check whether the target was handed back.
    EXPECT_EQ(Used(bits, target), !c.TargetFreedAgain);
    volume_.reset();
    device_.reset();
  }
}

// A move onto the clusters a waiting move gives up waits a level above it,
// its copy kept until that move's switch is durable. Whichever barrier
// fails, the flush says so, both files keep their content (the kept copy
// never lands on clusters the first file may still own) and no cluster is
// left owned twice.
TEST_F(NtCtlNtfsMoveTest, FailedBarrierOfAMoveWaitingOnAnotherKeepsBothFiles) {
  // The failing Sync number picks the barrier: 1 and 2 are the first move's copy and switch
  // barriers, 3 and 4 are the second move's.
  const std::vector<std::pair<const char*, int>> cases = {{"first level's copies", 1},
                                                          {"first level's switches", 2},
                                                          {"second level's copies", 3},
                                                          {"second level's switches", 4}};
  const std::filesystem::path pristine = dir_ / "pristine.img";
  std::filesystem::copy_file(image_, pristine);
  auto hash = [&](const char* path) {
    return RunTool("ntfscat " + Quote(image_.string()) + " " + path + " 2>/dev/null | sha256sum");
  };
  for (const auto& [what, failingSync] : cases) {
    SCOPED_TRACE(what);
    std::filesystem::copy_file(pristine, image_, std::filesystem::copy_options::overwrite_existing);
    const std::string want1 = hash("/frag1.bin"), want2 = hash("/frag2.bin");
    {
      int err = 0;
      auto file = FileBlockDevice::Open(image_, true, {}, err);
      ASSERT_TRUE(file);
      FailingSyncDevice dev(*file);
      NtVolumeOpenResult r = OpenNtVolume(dev, true);
      ASSERT_TRUE(r.Volume) << r.Message;
      NtVolumeControl& v = *r.Volume;
      std::unique_ptr<NtFile> f1, f2;
      ASSERT_EQ(v.OpenFile("\\frag1.bin", kAccessReadAttributes, f1), kOk);
      ASSERT_EQ(v.OpenFile("\\frag2.bin", kAccessReadAttributes, f2), kOk);
      RetrievalPointers rp1, rp2;
      ASSERT_EQ(v.GetRetrievalPointers(*f1, 0, 1000, rp1), kOk);
      ASSERT_EQ(v.GetRetrievalPointers(*f2, 0, 1000, rp2), kOk);
      const std::int64_t clusters = rp1.Extents.back().NextVcn;
      std::vector<std::uint8_t> bits(static_cast<std::size_t>((v.TotalClusters() + 7) / 8));
      VolumeBitmapResult br;
      ASSERT_EQ(v.GetVolumeBitmap(0, bits, br), kOk);
      std::int64_t target = -1;
      for (std::int64_t s = v.TotalClusters() - clusters; s > 0 && target < 0; --s) {
        bool free = true;
        for (std::int64_t k = 0; k < clusters && free; ++k) free = !Used(bits, s + k);
        if (free) target = s;
      }
      ASSERT_GE(target, 0);
      dev.failAt = failingSync;
      ASSERT_EQ(v.MoveFile(*f1, 0, target, static_cast<std::uint32_t>(clusters)), kOk);
      // frag2's first clusters onto frag1's first extent, which frag1 gives up.
      const std::int64_t onto = rp1.Extents.front().Lcn;
      // The smaller of the two first extents, so the range lies inside both frag1's given-up
      // extent and frag2's first extent; with 8 and 5 clusters it moves 5.
      const std::int64_t count = std::min(rp1.Extents.front().NextVcn, rp2.Extents.front().NextVcn);
      ASSERT_EQ(v.MoveFile(*f2, 0, onto, static_cast<std::uint32_t>(count)), kOk);
      // Taken already: to every caller those clusters are in use.
      ASSERT_EQ(v.GetVolumeBitmap(0, bits, br), kOk);
      // Although frag1 has not yet switched away, its old clusters now read as used because
      // frag2's move has taken them.
      EXPECT_TRUE(Used(bits, onto));
      EXPECT_EQ(v.Flush(), kErrIoDevice);
      dev.failAt = 0;
    }
    EXPECT_EQ(hash("/frag1.bin"), want1);
    EXPECT_EQ(hash("/frag2.bin"), want2);
    std::vector<std::int64_t> overlaps;
    // Only the overlaps are checked here; the set of owned clusters is not used.
    OwnedClusters(image_.string(), overlaps);
    EXPECT_TRUE(overlaps.empty()) << overlaps.size() << " clusters owned twice";
  }
}

}  // namespace
}  // namespace zarnix::platform::ntctl
