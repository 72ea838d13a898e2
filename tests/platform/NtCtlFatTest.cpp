// The NT control operations over FAT images: retrieval pointers and move
// file, checked with mtools and fsck.fat.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>

#include "tests/support/ResultAssert.h"
#include "platform/FileBlockDevice.h"
#include "platform/files/fat/FatDriveFiles.h"
#include "platform/files/fat/FatGeometry.h"
#include "platform/ntctl/NtVolumeOpen.h"
#include "platform/ondisk/FatLayout.h"
#include "tests/platform/NtCtlImageBuilder.h"

namespace zarnix::platform::ntctl {
namespace {

using zarnix::testing::PatternBytes;
using zarnix::testing::Quote;
using zarnix::testing::RunTool;
using zarnix::testing::Used;

struct FatCase {
  const char* Name;
  int Bits;
  int SizeMb;
};

class NtCtlFatTest : public ::testing::TestWithParam<FatCase> {
 protected:
  void SetUp() override {
    dir_ = zarnix::testing::MakeTempDir("ntfat");
    image_ = dir_ / "fat.img";
    const FatCase& c = GetParam();
    int rc = -1;
    RunTool("mkfs.fat -C -F " + std::to_string(c.Bits) + " -s 1 " + Quote(image_.string()) + " " +
                   std::to_string(c.SizeMb * 1024) + " >/dev/null 2>&1",
               &rc);
    ASSERT_EQ(rc, 0);
    // Pads, then gaps, then files written into the gaps: fragmented.
    Put("PAD", "", 0);
    for (int i = 0; i < 40; ++i) Put("PAD" + std::to_string(i) + ".BIN", "", 1536, 900 + i);
    for (int i = 0; i < 40; i += 2) Mtools("mdel -i " + Quote(image_.string()) + " ::PAD" + std::to_string(i) + ".BIN");
    Put("FRAG.BIN", "", 9000, 1);
    Put("Long Name File.txt", "", 5000, 2);
    Mtools("mmd -i " + Quote(image_.string()) + " ::Folder");
    Mtools("mmd -i " + Quote(image_.string()) + " ::Folder/Sub");
    Put("deep.dat", "Folder/Sub/", 7000, 3);
    Put("empty.txt", "", 0, 4);
  }
  void TearDown() override {
    volume_.reset();
    device_.reset();
    std::filesystem::remove_all(dir_);
  }
  void Mtools(const std::string& cmd) {
    int rc = -1;
    RunTool("MTOOLS_SKIP_CHECK=1 " + cmd + " >/dev/null 2>&1", &rc);
    ASSERT_EQ(rc, 0) << cmd;
  }
  void Put(const std::string& name, const std::string& folder, std::size_t size, std::uint32_t seed = 0) {
    if (name == "PAD") return;
    const auto data = PatternBytes(size, seed);
    const auto src = dir_ / "src";
    {
      std::ofstream f(src, std::ios::binary | std::ios::trunc);
      f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }
    Mtools("mcopy -i " + Quote(image_.string()) + " " + Quote(src.string()) + " " + Quote("::" + folder + name));
    if (name.rfind("PAD", 0) != 0) files_.push_back({folder + name, data});
  }
  NtVolumeControl& Open(bool writable) {
    int err = 0;
    device_ = FileBlockDevice::Open(image_, writable, {}, err);
    NtVolumeOpenResult r = OpenNtVolume(*device_, writable);
    if (!r.Volume) throw std::runtime_error(r.Message);
    volume_ = std::move(r.Volume);
    return *volume_;
  }
  std::uint64_t DataStartSector() {
    auto geo = files::fat::ReadFatGeometry(*device_);
    EXPECT_TRUE(Succeeded(geo));
    return geo ? geo->firstDataSector : 0;
  }
  // Closes the volume, then fsck.fat must find it clean and every file
  // put on it must read back as written.
  void ExpectCleanWithEveryFileAsWritten() {
    volume_.reset();
    device_.reset();
    int rc = -1;
    const std::string fsck = RunTool("fsck.fat -n " + Quote(image_.string()) + " 2>&1", &rc);
    EXPECT_EQ(rc, 0) << fsck;
    for (const Content& c : files_) {
      const auto out = dir_ / "out";
      std::filesystem::remove(out);
      Mtools("mcopy -i " + Quote(image_.string()) + " " + Quote("::" + c.Path) + " " + Quote(out.string()));
      std::ifstream in(out, std::ios::binary);
      EXPECT_EQ(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {}), c.Data) << c.Path;
    }
  }
  std::vector<std::uint8_t> Bitmap() {
    std::vector<std::uint8_t> bits(static_cast<std::size_t>((volume_->TotalClusters() + 7) / 8));
    VolumeBitmapResult r;
    EXPECT_EQ(volume_->GetVolumeBitmap(0, bits, r), kOk);
    return bits;
  }

  struct Content {
    std::string Path;
    std::vector<std::uint8_t> Data;
  };
  std::filesystem::path dir_, image_;
  std::vector<Content> files_;
  std::unique_ptr<FileBlockDevice> device_;
  std::unique_ptr<NtVolumeControl> volume_;
};

TEST_P(NtCtlFatTest, RandomMovesKeepContentAndTheVolumeClean) {
  NtVolumeControl& v = Open(true);
  EXPECT_EQ(v.FileSystemName(), std::string("FAT") + std::to_string(GetParam().Bits));
  NtfsVolumeData d;
  EXPECT_EQ(v.GetNtfsVolumeData(d), kErrInvalidFunction);
  std::unique_ptr<NtFile> f;
  ASSERT_EQ(v.OpenFile("\\frag.bin", kAccessReadAttributes, f), kOk);
  RetrievalPointers rp;
  ASSERT_EQ(v.GetRetrievalPointers(*f, 0, 1000, rp), kOk);
  // Written into the gaps (on FAT32 mtools follows the next-free hint instead).
  if (GetParam().Bits != 32) {
    EXPECT_GT(rp.Extents.size(), 1u);
  }
  ASSERT_EQ(v.OpenFile("\\EMPTY.TXT", kAccessReadAttributes, f), kOk);
  EXPECT_EQ(v.GetRetrievalPointers(*f, 0, 10, rp), kErrHandleEof);
  ASSERT_EQ(v.OpenFile("\\LONGNA~1.TXT", kAccessReadAttributes, f), kOk);  // the short name opens it too

  std::mt19937 rng(99);
  const std::int64_t total = v.TotalClusters();
  int moved = 0;
  for (int round = 0; round < 40; ++round) {
    const Content& c = files_[rng() % files_.size()];
    ASSERT_EQ(v.OpenFile(c.Path, kAccessReadAttributes, f), kOk) << c.Path;
    if (v.GetRetrievalPointers(*f, 0, 10000, rp) != kOk) continue;
    const std::int64_t clusters = rp.Extents.back().NextVcn;
    const std::int64_t vcn = round % 2 == 0 ? 0 : static_cast<std::int64_t>(rng() % static_cast<std::uint32_t>(clusters));
    const std::int64_t count = 1 + static_cast<std::int64_t>(rng() % static_cast<std::uint32_t>(clusters - vcn));
    const std::vector<std::uint8_t> bits = Bitmap();
    std::vector<std::int64_t> starts;
    for (std::int64_t x = 0, run = 0; x < total; ++x) {
      run = Used(bits, x) ? 0 : run + 1;
      if (run >= count) starts.push_back(x - count + 1);
    }
    ASSERT_FALSE(starts.empty());
    const std::int64_t target = starts[rng() % starts.size()];
    ASSERT_EQ(v.MoveFile(*f, vcn, target, static_cast<std::uint32_t>(count)), kOk) << c.Path;
    RetrievalPointers after;
    ASSERT_EQ(v.GetRetrievalPointers(*f, vcn, 10000, after), kOk);
    EXPECT_EQ(after.Extents.front().Lcn, target);
    ++moved;
  }
  EXPECT_GT(moved, 20);
  // Refused: onto used clusters, past the file, on a read-only volume.
  ASSERT_EQ(v.OpenFile("\\frag.bin", kAccessReadAttributes, f), kOk);
  ASSERT_EQ(v.GetRetrievalPointers(*f, 0, 1000, rp), kOk);
  EXPECT_EQ(v.MoveFile(*f, 0, rp.Extents.back().Lcn, 1), kErrAccessDenied);
  EXPECT_EQ(v.MoveFile(*f, rp.Extents.back().NextVcn, 0, 1), kErrInvalidParameter);
  ExpectCleanWithEveryFileAsWritten();
  NtVolumeControl& ro = Open(false);
  ASSERT_EQ(ro.OpenFile("\\frag.bin", kAccessReadAttributes, f), kOk);
  EXPECT_EQ(ro.MoveFile(*f, 0, 0, 1), kErrWriteProtect);
}

// The first free run of count clusters in a bitmap; -1 when none.
std::int64_t FirstFreeRun(const std::vector<std::uint8_t>& bits, std::int64_t total, std::int64_t count) {
  for (std::int64_t x = 0, run = 0; x < total; ++x) {
    run = Used(bits, x) ? 0 : run + 1;
    if (run >= count) return x - count + 1;
  }
  return -1;
}

// The clusters a move gives up stay allocated until its switch is
// durable, yet the bitmap shows them free at once (whole or in a window
// starting past cluster 0), and a move onto them is made, not refused.
// After the flush the bitmap is what a fresh mount reads from the table.
TEST_P(NtCtlFatTest, SourcesShowFreeAtOnceAndTakeAMoveBeforeTheirBarrier) {
  NtVolumeControl& v = Open(true);
  const std::int64_t total = v.TotalClusters();
  auto runsOf = [&](const std::string& path) {
    std::unique_ptr<NtFile> f;
    EXPECT_EQ(v.OpenFile(path, kAccessReadAttributes, f), kOk) << path;
    RetrievalPointers rp;
    if (f) {
      EXPECT_EQ(v.GetRetrievalPointers(*f, 0, 1000, rp), kOk) << path;
    }
    return rp;
  };
  auto clustersOf = [](const RetrievalPointers& rp, std::int64_t fromVcn) {
    std::vector<std::int64_t> out;
    std::int64_t vcn = 0;
    for (const Extent& e : rp.Extents) {
      for (std::int64_t k = vcn; k < e.NextVcn; ++k) {
        if (k >= fromVcn) out.push_back(e.Lcn + (k - vcn));
      }
      vcn = e.NextVcn;
    }
    return out;
  };
  auto move = [&](const std::string& path, std::int64_t vcn, std::int64_t target, std::int64_t count) {
    std::unique_ptr<NtFile> f;
    ASSERT_EQ(v.OpenFile(path, kAccessReadAttributes, f), kOk) << path;
    ASSERT_EQ(v.MoveFile(*f, vcn, target, static_cast<std::uint32_t>(count)), kOk) << path;
  };
  // The whole bitmap, and a window from the byte of a given cluster on
  // (a window starts at a multiple of 8).
  auto expectBitmap = [&](const std::vector<std::uint8_t>& want, std::int64_t windowAt) {
    EXPECT_EQ(Bitmap(), want);
    const std::int64_t from = windowAt & ~std::int64_t{7};
    ASSERT_GT(from, 0);
    std::vector<std::uint8_t> part(static_cast<std::size_t>((total - from + 7) / 8));
    VolumeBitmapResult r;
    ASSERT_EQ(v.GetVolumeBitmap(windowAt, part, r), kOk);
    EXPECT_EQ(r.StartingLcn, from);
    EXPECT_TRUE(std::equal(part.begin(), part.end(), want.begin() + static_cast<std::ptrdiff_t>(from / 8)));
  };
  auto setBits = [](std::vector<std::uint8_t>& bits, const std::vector<std::int64_t>& clusters, bool used) {
    for (std::int64_t c : clusters) {
      auto& b = bits[static_cast<std::size_t>(c / 8)];
      b = used ? static_cast<std::uint8_t>(b | (1u << (c % 8))) : static_cast<std::uint8_t>(b & ~(1u << (c % 8)));
    }
  };

  // A whole file to the top of the volume: its switch is held back.
  std::vector<std::uint8_t> want = Bitmap();
  const std::vector<std::int64_t> fragSource = clustersOf(runsOf("\\FRAG.BIN"), 0);
  const auto fragCount = static_cast<std::int64_t>(fragSource.size());
  std::int64_t top = -1;
  for (std::int64_t c = total - fragCount; c >= 0 && top < 0; --c) {
    bool free = true;
    for (std::int64_t k = 0; k < fragCount && free; ++k) free = !Used(want, c + k);
    if (free) top = c;
  }
  ASSERT_GE(top, 0);
  move("\\FRAG.BIN", 0, top, fragCount);
  setBits(want, fragSource, false);
  std::vector<std::int64_t> fragTarget;
  for (std::int64_t k = 0; k < fragCount; ++k) fragTarget.push_back(top + k);
  setBits(want, fragTarget, true);
  expectBitmap(want, *std::max_element(fragSource.begin(), fragSource.end()));

  // The tail of another file behind a link of its chain: its source waits
  // for the link to become durable.
  const RetrievalPointers deep = runsOf("\\Folder\\Sub\\deep.dat");
  const std::vector<std::int64_t> deepTail = clustersOf(deep, 2);
  ASSERT_FALSE(deepTail.empty());
  // Not onto the first move's source, which the next step takes.
  std::vector<std::uint8_t> avoid = want;
  setBits(avoid, fragSource, true);
  const std::int64_t tailTarget = FirstFreeRun(avoid, total, static_cast<std::int64_t>(deepTail.size()));
  ASSERT_GE(tailTarget, 0);
  move("\\Folder\\Sub\\deep.dat", 2, tailTarget, static_cast<std::int64_t>(deepTail.size()));
  setBits(want, deepTail, false);
  for (std::size_t k = 0; k < deepTail.size(); ++k) setBits(want, {tailTarget + static_cast<std::int64_t>(k)}, true);
  expectBitmap(want, *std::max_element(fragSource.begin(), fragSource.end()));

  // Onto the first cluster the held move gave up and onto the first the
  // waiting one gave up.
  move("\\Long Name File.txt", 0, fragSource.front(), 1);
  EXPECT_EQ(runsOf("\\Long Name File.txt").Extents.front().Lcn, fragSource.front());
  move("\\PAD1.BIN", 0, deepTail.front(), 1);
  EXPECT_EQ(runsOf("\\PAD1.BIN").Extents.front().Lcn, deepTail.front());

  ASSERT_EQ(v.Flush(), kOk);
  int err = 0;
  auto fresh = FileBlockDevice::Open(image_, false, {}, err);
  NtVolumeOpenResult reader = OpenNtVolume(*fresh, false);
  ASSERT_TRUE(reader.Volume) << reader.Message;
  std::vector<std::uint8_t> onDisk(want.size());
  VolumeBitmapResult br;
  ASSERT_EQ(reader.Volume->GetVolumeBitmap(0, onDisk, br), kOk);
  EXPECT_EQ(Bitmap(), onDisk);
  reader.Volume.reset();
  ExpectCleanWithEveryFileAsWritten();
}

// An entry in a folder's second cluster is found through the folder's
// link to it: when another program moves that cluster elsewhere (a
// defragmenter of its own, say), an open handle's next query and move
// follow the new link instead of reading the old cluster.
TEST_P(NtCtlFatTest, AnEntryIsFoundThroughTheFolderLinkAnotherProgramChanged) {
  Mtools("mmd -i " + Quote(image_.string()) + " ::MANY");
  // 512-byte clusters hold 16 entries: "." and "..", then 14 files in the
  // first cluster; the last ones land in the second.
  std::string sources;
  for (int i = 0; i < 20; ++i) {
    const std::string name = "F" + std::to_string(10 + i) + ".BIN";
    const auto data = PatternBytes(700, static_cast<std::uint32_t>(200 + i));
    std::ofstream(dir_ / name, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                        static_cast<std::streamsize>(data.size()));
    sources += " " + Quote((dir_ / name).string());
    files_.push_back({"MANY/" + name, data});
  }
  Mtools("mcopy -i " + Quote(image_.string()) + sources + " ::MANY/");
  NtVolumeControl& v = Open(true);
  std::unique_ptr<NtFile> folder, last;
  RetrievalPointers folderRuns, before, after;
  ASSERT_EQ(v.OpenFile("\\MANY", kAccessReadAttributes, folder), kOk);
  ASSERT_EQ(v.GetRetrievalPointers(*folder, 0, 100, folderRuns), kOk);
  ASSERT_GE(folderRuns.Extents.back().NextVcn, 2);
  ASSERT_EQ(v.OpenFile("\\MANY\\F29.BIN", kAccessReadAttributes, last), kOk);
  ASSERT_EQ(v.GetRetrievalPointers(*last, 0, 100, before), kOk);
  const std::int64_t spare = FirstFreeRun(Bitmap(), v.TotalClusters(), 1);
  ASSERT_GE(spare, 0);
  {
    // Another program moves the folder's second cluster to a free one:
    // copy, relink in every FAT, free and wipe the old one.
    int err = 0;
    auto other = FileBlockDevice::Open(image_, true, {}, err);
    ASSERT_TRUE(other);
    auto geo = files::fat::ReadFatGeometry(*other);
    ASSERT_TRUE(Succeeded(geo));
    const std::uint32_t first = static_cast<std::uint32_t>(folderRuns.Extents.front().Lcn + 2);
    std::vector<std::uint8_t> fat(geo->FatBytes());
    ASSERT_EQ(other->ReadAt(geo->FatOffset(0), fat), 0);
    const std::uint32_t second = ondisk::fat::LoadFatEntry(fat, geo->width, first);
    const std::uint32_t moved = static_cast<std::uint32_t>(spare + 2);
    std::vector<std::uint8_t> cluster(geo->bytesPerCluster);
    ASSERT_EQ(other->ReadAt(geo->ClusterOffset(second), cluster), 0);
    ASSERT_EQ(other->WriteAt(geo->ClusterOffset(moved), cluster), 0);
    ondisk::fat::StoreFatEntry(fat, geo->width, moved, ondisk::fat::LoadFatEntry(fat, geo->width, second));
    ondisk::fat::StoreFatEntry(fat, geo->width, first, moved);
    ondisk::fat::StoreFatEntry(fat, geo->width, second, 0);
    for (std::uint32_t copy = 0; copy < geo->fatCount; ++copy) ASSERT_EQ(other->WriteAt(geo->FatOffset(copy), fat), 0);
    std::fill(cluster.begin(), cluster.end(), std::uint8_t{0});
    ASSERT_EQ(other->WriteAt(geo->ClusterOffset(second), cluster), 0);
    ASSERT_EQ(other->Sync(), 0);
  }
  ASSERT_EQ(v.GetRetrievalPointers(*last, 0, 100, after), kOk);
  ASSERT_EQ(after.Extents.size(), before.Extents.size());
  EXPECT_EQ(after.Extents.front().Lcn, before.Extents.front().Lcn);
  const std::int64_t clusters = after.Extents.back().NextVcn;
  const std::int64_t target = FirstFreeRun(Bitmap(), v.TotalClusters(), clusters);
  ASSERT_GE(target, 0);
  ASSERT_EQ(v.MoveFile(*last, 0, target, static_cast<std::uint32_t>(clusters)), kOk);
  ASSERT_EQ(v.Flush(), kOk);
  ExpectCleanWithEveryFileAsWritten();
}

// A folder moves whole, its first cluster too: its "." names the new place
// and the ".." of its subfolder follows (fsck.fat checks both). The FAT32
// root keeps its first cluster, which the boot sector names.
TEST_P(NtCtlFatTest, FoldersMoveWholeAndKeepTheirDotEntries) {
  NtVolumeControl& v = Open(true);
  for (const char* path : {"\\Folder", "\\Folder\\Sub"}) {
    std::unique_ptr<NtFile> f;
    ASSERT_EQ(v.OpenFile(path, kAccessReadAttributes, f), kOk) << path;
    RetrievalPointers rp;
    ASSERT_EQ(v.GetRetrievalPointers(*f, 0, 1000, rp), kOk) << path;
    const std::int64_t clusters = rp.Extents.back().NextVcn;
    const std::int64_t target = FirstFreeRun(Bitmap(), v.TotalClusters(), clusters + 3) + 3;
    ASSERT_GE(target, 3);
    ASSERT_EQ(v.MoveFile(*f, 0, target, static_cast<std::uint32_t>(clusters)), kOk) << path;
    ASSERT_EQ(v.GetRetrievalPointers(*f, 0, 1000, rp), kOk);
    EXPECT_EQ(rp.Extents.front().Lcn, target) << path;
  }
  std::unique_ptr<NtFile> root;
  ASSERT_EQ(v.OpenFile("\\", kAccessReadAttributes, root), kOk);
  RetrievalPointers rp;
  if (GetParam().Bits == 32) {
    ASSERT_EQ(v.GetRetrievalPointers(*root, 0, 1000, rp), kOk);
    EXPECT_EQ(v.MoveFile(*root, 0, FirstFreeRun(Bitmap(), v.TotalClusters(), 1), 1), kErrAccessDenied);
  } else {
    EXPECT_EQ(v.GetRetrievalPointers(*root, 0, 1000, rp), kErrHandleEof);
  }
  ASSERT_EQ(v.Flush(), kOk);
  ExpectCleanWithEveryFileAsWritten();  // Folder/Sub/deep.dat among them
}

// The table stays loaded between operations, yet clusters another program
// claimed after it was read are never taken: a move onto them is refused,
// and the bitmap shows them used afterwards.
TEST_P(NtCtlFatTest, ClustersAnotherProgramClaimedAreNotTaken) {
  NtVolumeControl& v = Open(true);
  const std::vector<std::uint8_t> before = Bitmap();
  {
    int err = 0;
    auto other = FileBlockDevice::Open(image_, true, {}, err);
    ASSERT_TRUE(other);
    auto opened = files::OpenFatDrive(*other, {});
    ASSERT_TRUE(Succeeded(opened));
    std::unique_ptr<files::DriveFiles> drive = opened.release_value();
    ASSERT_EQ(files::WriteWholeFile(*drive, "\\OTHER.BIN", PatternBytes(3000, 77)), 0);
    ASSERT_EQ(drive->Flush(), 0);
    files_.push_back({"OTHER.BIN", PatternBytes(3000, 77)});
  }
  int err = 0;
  auto fresh = FileBlockDevice::Open(image_, false, {}, err);
  NtVolumeOpenResult reader = OpenNtVolume(*fresh, false);
  ASSERT_TRUE(reader.Volume) << reader.Message;
  std::vector<std::uint8_t> now(before.size());
  VolumeBitmapResult br;
  ASSERT_EQ(reader.Volume->GetVolumeBitmap(0, now, br), kOk);
  std::int64_t taken = -1;
  for (std::int64_t c = 0; c < v.TotalClusters() && taken < 0; ++c) {
    if (!Used(before, c) && Used(now, c)) taken = c;
  }
  ASSERT_GE(taken, 0) << "the other program's file took no cluster";

  std::unique_ptr<NtFile> f;
  ASSERT_EQ(v.OpenFile("\\frag.bin", kAccessReadAttributes, f), kOk);
  EXPECT_EQ(v.MoveFile(*f, 0, taken, 1), kErrAccessDenied);
  EXPECT_TRUE(Used(Bitmap(), taken));
  ASSERT_EQ(v.Flush(), kOk);
  ExpectCleanWithEveryFileAsWritten();
}

// Opening by path keeps the names of the folders it looked in; what
// another program renamed, deleted or created since must be what the next
// open finds, and a name in any case or its short form finds what a
// search of the folder would.
TEST_P(NtCtlFatTest, OpenFindsWhatAnotherProgramRenamedDeletedOrCreated) {
  NtVolumeControl& v = Open(true);
  auto clusterOf = [&](const std::string& path) -> std::int64_t {
    std::unique_ptr<NtFile> f;
    if (v.OpenFile(path, kAccessReadAttributes, f) != kOk) return -1;
    RetrievalPointers rp;
    return v.GetRetrievalPointers(*f, 0, 100, rp) == kOk ? rp.Extents.front().Lcn : -2;
  };
  const std::int64_t longName = clusterOf("\\Long Name File.txt");
  ASSERT_GE(longName, 0);
  for (const char* alias : {"\\LONG NAME FILE.TXT", "\\LONGNA~1.TXT", "\\longna~1.txt"}) {
    EXPECT_EQ(clusterOf(alias), longName) << alias;
  }
  ASSERT_GE(clusterOf("\\FRAG.BIN"), 0);
  ASSERT_GE(clusterOf("\\folder\\SUB\\Deep.dat"), 0);
  ASSERT_EQ(clusterOf("\\NEW.BIN"), -1);
  ASSERT_EQ(v.Flush(), kOk);
  {
    int err = 0;
    auto other = FileBlockDevice::Open(image_, true, {}, err);
    ASSERT_TRUE(other);
    auto opened = files::OpenFatDrive(*other, {});
    ASSERT_TRUE(Succeeded(opened));
    std::unique_ptr<files::DriveFiles> drive = opened.release_value();
    ASSERT_EQ(drive->Rename("\\Long Name File.txt", "\\Other Name.txt"), 0);
    ASSERT_EQ(drive->Delete("\\FRAG.BIN"), 0);
    ASSERT_EQ(files::WriteWholeFile(*drive, "\\NEW.BIN", PatternBytes(3000, 78)), 0);
    ASSERT_EQ(drive->Delete("\\Folder\\Sub\\deep.dat"), 0);
    ASSERT_EQ(files::WriteWholeFile(*drive, "\\Folder\\Sub\\deep.dat", PatternBytes(9000, 79)), 0);
    ASSERT_EQ(drive->Flush(), 0);
  }
  EXPECT_EQ(clusterOf("\\Long Name File.txt"), -1);
  EXPECT_EQ(clusterOf("\\Other Name.txt"), longName);
  EXPECT_EQ(clusterOf("\\FRAG.BIN"), -1);
  // The files now there, read through the clusters the volume reports.
  auto contentOf = [&](const std::string& path, std::size_t size) {
    std::unique_ptr<NtFile> f;
    EXPECT_EQ(v.OpenFile(path, kAccessReadAttributes, f), kOk) << path;
    std::vector<std::uint8_t> data;
    if (!f) return data;
    RetrievalPointers rp;
    EXPECT_EQ(v.GetRetrievalPointers(*f, 0, 100, rp), kOk);
    std::int64_t vcn = 0;
    for (const Extent& e : rp.Extents) {
      std::vector<std::uint8_t> run(static_cast<std::size_t>((e.NextVcn - vcn) * v.BytesPerCluster()));
      EXPECT_EQ(v.ReadSectors(static_cast<std::uint64_t>(e.Lcn) * v.BytesPerCluster() / v.BytesPerSector() +
                                  DataStartSector(),
                              run),
                kOk);
      data.insert(data.end(), run.begin(), run.end());
      vcn = e.NextVcn;
    }
    data.resize(std::min(data.size(), size));
    return data;
  };
  EXPECT_EQ(contentOf("\\new.bin", 3000), PatternBytes(3000, 78));
  EXPECT_EQ(contentOf("\\Folder\\Sub\\deep.dat", 9000), PatternBytes(9000, 79));
}

INSTANTIATE_TEST_SUITE_P(Widths, NtCtlFatTest,
                         ::testing::Values(FatCase{"Fat12", 12, 2}, FatCase{"Fat16", 16, 8}, FatCase{"Fat32", 32, 34}),
                         [](const ::testing::TestParamInfo<FatCase>& i) { return std::string(i.param.Name); });

}  // namespace
}  // namespace zarnix::platform::ntctl
