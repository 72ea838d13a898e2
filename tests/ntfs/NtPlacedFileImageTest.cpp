// Building a file at a chosen place on real volumes, through the file
// operations of the pass's own open volume (VolumeFileHost): an NTFS image
// on libntfs-3g and a FAT image under Windows XP. Three holes are cut into
// a row of files; the file built from the first hole upward must fill the
// holes in order and nothing else. Checked with istat and ntfscluster /
// ntfsfix (NTFS), fsck.fat and mtools (FAT); the other files read back
// unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

#include "tests/support/ResultAssert.h"
#include "engine/FreeSegments.h"
#include "engine/MapModel.h"
#include "ntfs/NtDefrag.h"
#include "ntfs/NtMoverPlacedFile.h"
#include "ntfs/VolumeBitmap.h"
#include "ntfs/NtVolumeAccess.h"
#include "tests/support/FakeClock.h"
#include "platform/FileBlockDevice.h"
#include "platform/files/ntfs/NtfsDriveFiles.h"
#include "platform/ntctl/NtVolumeOpen.h"
#include "tests/platform/NtCtlImageBuilder.h"

namespace zarnix::ntfs {
namespace {

using zarnix::testing::PatternBytes;
using zarnix::testing::Quote;
using zarnix::testing::RunTool;

// Eight files A0 to A7 are written in a row; deleting 1, 3 and 5 leaves A0, A2, A4, A6 and A7 as
// the files that must read back unchanged.
constexpr int kFiles = 8;
// Each file is three clusters long, so each hole is three clusters: 12288 bytes on the NTFS image,
// 1536 on the FAT one.
constexpr std::size_t kFileClusters = 3;

// Move backend handed to DefragContext: reading runs, moving data and asking whether a cluster is
// free all answer false, free segments are never rebuilt, and only BeforeMove lets a step go
// ahead.
class NoImageMoves final : public engine::MoveBackend {
 public:
  bool ReadRuns(std::int32_t, engine::RunList&) override { return false; }
  bool BeforeMove() override { return true; }
  bool MoveData(std::int32_t, std::int32_t, std::int32_t) override { return false; }
  bool ClusterIsFree(std::int32_t) override { return false; }
  void RebuildFreeSegments() override {}
};

// Parameter true runs a case on the NTFS image and false on the FAT16 image, with the same
// expectations wherever the code does not branch on Ntfs().
class PlacedFileOnImage : public ::testing::TestWithParam<bool> {
 protected:
  bool Ntfs() const { return GetParam(); }

  // Each case starts from a fresh image: format it, write the row of files, then cut the three
  // holes. This leaves used clusters between and after the holes.
  void SetUp() override {
    dir_ = zarnix::testing::MakeTempDir("placedimg");
    image_ = dir_ / "v.img";
    int rc = -1;
    if (Ntfs()) {
      // The NTFS image is 8 MiB, and bpc_ is set to the 4096-byte cluster the tests expect mkntfs
      // to choose for it.
      RunTool("truncate -s 8M " + Quote(image_.string()) + " && mkntfs -F -f -q " + Quote(image_.string()) +
                     " >/dev/null 2>&1",
                 &rc);
      bpc_ = 4096;
    } else {
      // mkfs.fat -C creates a 4096-block (4 MiB) file, and -s 1 gives one 512-byte sector per
      // cluster. Clusters() relies on that one-to-one sector mapping.
      RunTool("mkfs.fat -C -F 16 -s 1 " + Quote(image_.string()) + " 4096 >/dev/null 2>&1", &rc);
      bpc_ = 512;
    }
    // rc comes from whichever format command ran; a failed format stops the case before any file
    // is written.
    ASSERT_EQ(rc, 0);
    // Seed 40 + i gives every file its own pattern, so a cluster that ended up in another file
    // would show in the read-back.
    for (int i = 0; i < kFiles; ++i) Put("A" + std::to_string(i) + ".BIN", PatternBytes(kFileClusters * bpc_, 40u + static_cast<std::uint32_t>(i)));
    // Three holes, each where a file was.
    for (int i : {1, 3, 5}) {
      const std::string name = "A" + std::to_string(i) + ".BIN";
      // The clusters must be read before the delete, because Clusters() finds the file by name.
      holes_.push_back(Clusters(name));
      Remove(name);
    }
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Copies data into the image by way of a host file, and records it in content_ as what the file
  // must hold at the end.
  void Put(const std::string& name, const std::vector<std::uint8_t>& data) {
    const auto src = dir_ / "src";
    {
      // The stream is closed at the end of this block, so every byte is on disk before the copy
      // tool reads src.
      std::ofstream f(src, std::ios::binary | std::ios::trunc);
      f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }
    int rc = -1;
    RunTool(Ntfs() ? "ntfscp -f " + Quote(image_.string()) + " " + Quote(src.string()) + " " + name + " >/dev/null 2>&1"
                      : "MTOOLS_SKIP_CHECK=1 mcopy -i " + Quote(image_.string()) + " " + Quote(src.string()) + " ::" + name +
                            " >/dev/null 2>&1",
               &rc);
    // A failed copy is reported with the file's name.
    ASSERT_EQ(rc, 0) << name;
    content_[name] = data;
  }
  // NTFS deletes go through the platform's own driver, and FAT deletes go through mdel. In both
  // cases the name leaves content_, so the final check stops expecting it.
  void Remove(const std::string& name) {
    if (Ntfs()) {
      // The platform's own NTFS file service, between passes.
      int err = 0;
      // The device and drive are local to this branch, so they are released before the next
      // external tool touches the image.
      auto device = platform::FileBlockDevice::Open(image_, true, {}, err);
      ASSERT_TRUE(device);
      auto drive = platform::files::OpenNtfsDrive(*device, {});
      ASSERT_TRUE(Succeeded(drive));
      ASSERT_EQ((*drive)->Delete("\\" + name), 0);
    } else {
      int rc = -1;
      RunTool("MTOOLS_SKIP_CHECK=1 mdel -i " + Quote(image_.string()) + " ::" + name + " >/dev/null 2>&1", &rc);
      ASSERT_EQ(rc, 0);
    }
    content_.erase(name);
  }

  // The file's clusters in order, as the independent tools read them:
  // NTFS from ntfsinfo's runlist (istat shows clusters past the
  // initialised size as 0), FAT from istat's sectors turned into the
  // volume's cluster numbers from 0.
  std::vector<std::int64_t> Clusters(const std::string& name) const {
    std::vector<std::int64_t> out;
    if (Ntfs()) {
      const std::string text = RunTool("ntfsinfo -f -v -F " + name + " " + Quote(image_.string()) + " 2>/dev/null");
      const auto at = text.find("Runlist:");
      // A missing runlist (for example, no such file) yields an empty list. The stop case depends
      // on that.
      if (at == std::string::npos) return out;
      // Skips the header line that follows "Runlist:".
      std::istringstream in(text.substr(text.find('\n', at) + 1));
      std::string line;
      std::smatch m;
      // Reading stops at the first line without three hex columns (VCN, LCN, length). A run "0x0
      // 0x1a 0x3" adds clusters 26, 27 and 28.
      while (std::getline(in, line) &&
             std::regex_search(line, m, std::regex("^\\s*0x([0-9a-fA-F]+)\\s+0x([0-9a-fA-F]+)\\s+0x([0-9a-fA-F]+)"))) {
        const std::int64_t lcn = std::stoll(m[2].str(), nullptr, 16), len = std::stoll(m[3].str(), nullptr, 16);
        for (std::int64_t c = lcn; c < lcn + len; ++c) out.push_back(c);
      }
      return out;
    }
    const std::string listing = RunTool("fls -f fat16 " + Quote(image_.string()));
    std::smatch m;
    // fls lists entries as "inode:\tname"; the inode number captured here is what istat is asked
    // about.
    if (!std::regex_search(listing, m, std::regex("(\\d+):\\t" + name + "\\n"))) return out;
    const std::string text = RunTool("istat -f fat16 " + Quote(image_.string()) + " " + m[1].str());
    const auto at = text.find("Sectors:");
    if (at == std::string::npos) return out;
    // Skips the eight characters of "Sectors:" so only the numbers are read.
    std::istringstream in(text.substr(at + 8));
    const std::int64_t first = DataStartSector();
    std::int64_t v = 0;
    // 512-byte clusters: one sector each; istat pads with 0.
    while (in >> v) {
      // Subtracting the first data sector turns sectors into clusters from 0. With the data area
      // at sector 100, sector 103 becomes cluster 3, which EngineCluster then maps to 5.
      if (v != 0) out.push_back(v - first);
    }
    return out;
  }
  std::int64_t DataStartSector() const {
    // fsstat names the sector of the first cluster: "** Cluster Area: a - b".
    const std::string text = RunTool("fsstat -f fat16 " + Quote(image_.string()));
    std::smatch m;
    // When fsstat's answer does not match, the case fails and 0 is returned, so the results that
    // depend on it are wrong but still readable.
    if (std::regex_search(text, m, std::regex("Cluster Area: (\\d+) - \\d+"))) return std::stoll(m[1]);
    ADD_FAILURE() << "no cluster area in fsstat's answer";
    return 0;
  }

  // The volume opened as a pass opens it, with the engine's view of it.
  void Open() {
    int err = 0;
    device_ = platform::FileBlockDevice::Open(image_, true, {}, err);
    ASSERT_TRUE(device_);
    opened_ = platform::ntctl::OpenNtVolume(*device_, true);
    ASSERT_TRUE(opened_.Volume) << opened_.Message;
    platform::ntctl::NtVolumeControl& v = *opened_.Volume;
    s.Clock = &clock;
    s.IsWinNT = true;
    s.IsWinXP = true;
    s.DriveName = "E:";
    s.DriveRoot = "E:\\";
    s.MapCellCount = 100;
    engine::ResetPassState(s);
    n.Volume = &v;
    if (Ntfs()) {
      OpenNtfsVolumeBackend backend(n, v);
      ASSERT_TRUE(backend.IdentifyVolume(s, false));
    } else {
      s.IsNtfs = false;
      s.FileSystemName = v.FileSystemName();
      s.BytesPerSector = static_cast<std::int32_t>(v.BytesPerSector());
      s.BytesPerCluster = static_cast<std::int32_t>(v.BytesPerCluster());
      s.SectorsPerCluster = s.BytesPerCluster / s.BytesPerSector;
      s.ClusterCount = static_cast<std::int32_t>(v.TotalClusters());
      // The FAT holds two reserved entries ahead of the data clusters. A volume of 100 clusters
      // therefore has 102 entries, and its clusters are numbered 2 to 101.
      s.FatEntryCount = s.ClusterCount + 2;
      s.LastCluster = s.ClusterCount + 1;
      s.DiskTotalClusters = s.ClusterCount;
    }
    engine::SizeMapCells(s);
    ASSERT_TRUE(LoadVolumeBitmap(s, n));
    BuildFreeList(s, n);
    // The host wraps the same volume control, and job.Host is how AllocatePlacedFile reaches its
    // file operations.
    host_ = std::make_unique<VolumeFileHost>(v);
    job.Host = host_.get();
  }
  // Objects are released from the host down to the device, each before the one it refers to. The
  // image must be closed this way before the tools read it.
  void Close() {
    host_.reset();
    n.Volume = nullptr;
    opened_.Volume.reset();
    device_.reset();
  }
  // Engine cluster numbers count FAT clusters from 2.
  std::int32_t EngineCluster(std::int64_t volumeCluster) const {
    // FAT volume cluster 0 becomes engine cluster 2; NTFS numbers are the same in both views.
    return static_cast<std::int32_t>(volumeCluster + (Ntfs() ? 0 : 2));
  }

  // ntfsfix -n and fsck.fat -n only check, and a status other than 0 fails the case. Every file
  // still in content_ must then read back byte for byte.
  void ExpectConsistentAndOthersUnchanged() {
    int rc = -1;
    const std::string check = RunTool((Ntfs() ? "ntfsfix -n " : "fsck.fat -n ") + Quote(image_.string()) + " 2>&1", &rc);
    EXPECT_EQ(rc, 0) << check;
    for (const auto& [name, data] : content_) {
      const std::string got =
          Ntfs() ? RunTool("ntfscat -f " + Quote(image_.string()) + " " + name + " 2>/dev/null")
                 : RunTool("MTOOLS_SKIP_CHECK=1 mtype -i " + Quote(image_.string()) + " ::" + name + " 2>/dev/null");
      EXPECT_TRUE(got == std::string(data.begin(), data.end())) << name << ": " << got.size() << " bytes read back";
    }
  }
  std::string ReadPlaced() const {
    return Ntfs() ? RunTool("ntfscat -f " + Quote(image_.string()) + " PLACED.BIN 2>/dev/null")
                  : RunTool("MTOOLS_SKIP_CHECK=1 mtype -i " + Quote(image_.string()) + " ::PLACED.BIN 2>/dev/null");
  }

  std::filesystem::path dir_, image_;
  std::size_t bpc_ = 0;
  // Cluster lists of A1, A3 and A5 in that order, taken as volume cluster numbers from 0.
  std::vector<std::vector<std::int64_t>> holes_;
  std::map<std::string, std::vector<std::uint8_t>> content_;
  std::unique_ptr<platform::BlockDevice> device_;
  platform::ntctl::NtVolumeOpenResult opened_;
  std::unique_ptr<VolumeFileHost> host_;
  // The fake clock starts at 10000.
  platform::FakeClock clock{10000};
  engine::EngineState s;
  NtfsState n;
  PlacedFileJob job;
  NoImageMoves noMoves;
};

TEST_P(PlacedFileOnImage, FillsTheHolesFromStartInOrderAndNothingElse) {
  ASSERT_EQ(holes_.size(), 3u);
  for (const auto& h : holes_) ASSERT_EQ(h.size(), kFileClusters);
  Open();
  engine::DefragContext ctx(s, noMoves);
  // start is passed by reference; the case then checks that the call left it unchanged.
  std::int32_t start = EngineCluster(holes_[0][0]);
  // Seven clusters: two whole holes plus the first cluster of the third. The file must stop there
  // and not run on into the rest of the third hole.
  const std::int64_t count = 2 * kFileClusters + 1;
  const std::int32_t asked = start;
  // The return value is the number of clusters placed, so a shortfall shows here.
  EXPECT_EQ(AllocatePlacedFile(ctx, n, job, "PLACED.BIN", start, count, false), count);
  EXPECT_EQ(start, asked);
  EXPECT_FALSE(s.Errors.ErrorOccurred) << s.Errors.ErrorText << " [" << s.Errors.ErrorSource << "]";
  Close();

  // The expected order is hole 0, then hole 1, then the first cluster of hole 2.
  std::vector<std::int64_t> expected = holes_[0];
  expected.insert(expected.end(), holes_[1].begin(), holes_[1].end());
  expected.push_back(holes_[2][0]);
  EXPECT_EQ(Clusters("PLACED.BIN"), expected);
  // Growth reads as zeros, whatever the clusters held before.
  EXPECT_TRUE(ReadPlaced() == std::string(static_cast<std::size_t>(count) * bpc_, '\0'));
  if (Ntfs()) {
    // Every hole now belongs to the file alone.
    for (const auto& h : holes_) {
      // ntfscluster lists the owners of the hole's range. The range must name PLACED.BIN and none
      // of the A files.
      const std::string owners = RunTool("ntfscluster -f -c " + std::to_string(h.front()) + "-" +
                                            std::to_string(h.back()) + " " + Quote(image_.string()) + " 2>&1");
      EXPECT_NE(owners.find("/PLACED.BIN"), std::string::npos) << owners;
      EXPECT_EQ(owners.find("/A"), std::string::npos) << owners;
    }
  }
  ExpectConsistentAndOthersUnchanged();
}

TEST_P(PlacedFileOnImage, EraseModeFillsEveryFreeClusterWithTheBufferOnly) {
  Open();
  std::int64_t freeBefore = 0;
  // Free segments are indexed from 1; summing their lengths gives the free clusters the engine saw
  // before placing.
  for (std::int32_t k = s.FreeFirst; k >= 1 && k <= s.FreeLast; ++k) freeBefore += s.FreeLength[static_cast<std::size_t>(k)];
  engine::DefragContext ctx(s, noMoves);
  // Every byte is 0xF6, so any other byte in the file shows data that did not come from this
  // buffer.
  const std::vector<std::uint8_t> buffer(64 * 1024, 0xF6);
  job.IoBuffer = &buffer;
  std::int32_t start = EngineCluster(holes_[0][0]);
  // Asking for the whole volume in erase mode makes the call take as much as it can rather than
  // the count asked.
  const std::int64_t placed = AllocatePlacedFile(ctx, n, job, "PLACED.BIN", start, s.ClusterCount, true);
  EXPECT_FALSE(s.Errors.ErrorOccurred) << s.Errors.ErrorText << " [" << s.Errors.ErrorSource << "]";
  EXPECT_EQ(start, EngineCluster(holes_[0][0]));
  // The result must exceed the nine clusters of the three holes, so the file went on past them.
  EXPECT_GT(placed, static_cast<std::int64_t>(3 * kFileClusters));
  Close();

  const std::vector<std::int64_t> clusters = Clusters("PLACED.BIN");
  ASSERT_EQ(static_cast<std::int64_t>(clusters.size()), placed);
  EXPECT_EQ(clusters.front(), holes_[0][0]);
  // The three holes are all taken, in order.
  for (std::size_t k = 0; k < 3 * kFileClusters; ++k) EXPECT_EQ(clusters[k], holes_[k / kFileClusters][k % kFileClusters]);
  const std::string data = ReadPlaced();
  EXPECT_EQ(data.size(), static_cast<std::size_t>(placed) * bpc_);
  EXPECT_EQ(data.find_first_not_of('\xF6'), std::string::npos) << "only the buffer was written";
  if (!Ntfs()) {
    // Nothing lay free below the first hole: the volume is full now.
    const std::string fsck = RunTool("fsck.fat -n " + Quote(image_.string()) + " 2>&1");
    std::smatch m;
    // fsck.fat reports used/total clusters; equal numbers mean no cluster was left free.
    ASSERT_TRUE(std::regex_search(fsck, m, std::regex("(\\d+)/(\\d+) clusters"))) << fsck;
    EXPECT_EQ(m[1].str(), m[2].str()) << fsck;
    EXPECT_EQ(placed, freeBefore);
  }
  ExpectConsistentAndOthersUnchanged();
}

TEST_P(PlacedFileOnImage, AStopDeletesTheFileAndGivesEverythingBack) {
  Open();
  struct StopAtOnce final : engine::EngineUi {
    engine::EngineState* s = nullptr;
    // The first call from the engine already asks for a stop, so the call should place nothing.
    void ServiceUi() override { s->Errors.CancelRequested = true; }
  } ui;
  ui.s = &s;
  s.Ui = &ui;
  engine::DefragContext ctx(s, noMoves);
  std::int32_t start = EngineCluster(holes_[0][0]);
  EXPECT_EQ(AllocatePlacedFile(ctx, n, job, "PLACED.BIN", start, 2 * kFileClusters, false), 0);
  // ui lives only in this case while s outlives it, so the pointer is cleared before ui goes away.
  s.Ui = nullptr;
  Close();
  EXPECT_TRUE(Clusters("PLACED.BIN").empty());
  // A0 still holds its three clusters after the stop.
  EXPECT_EQ(Clusters("A0.BIN").size(), kFileClusters);
  ExpectConsistentAndOthersUnchanged();
}

TEST_P(PlacedFileOnImage, GrowthThroughTheVolumeReadsAsZerosWhereOldDataLay) {
  // Every free cluster holds old data first.
  Put("OLD.BIN", std::vector<std::uint8_t>(Ntfs() ? 4u << 20 : 3u << 20, 0xAB));
  Remove("OLD.BIN");
  Open();
  platform::ntctl::NtVolumeControl& v = *opened_.Volume;
  // 200 clusters: 800 KiB on NTFS and 100 KiB on FAT.
  const std::int64_t bytes = static_cast<std::int64_t>(200 * bpc_);
  ASSERT_EQ(v.FileCreateEmpty("\\GROWN.BIN"), platform::ntctl::kOk);
  // The length is set without writing any data, so the bytes read later come only from how growth
  // is handled.
  ASSERT_EQ(v.FileSetLength("\\GROWN.BIN", bytes), platform::ntctl::kOk);
  std::int64_t length = -1;
  EXPECT_EQ(v.FileLength("\\GROWN.BIN", length), platform::ntctl::kOk);
  EXPECT_EQ(length, bytes);
  // Real clusters, not a hole: the move operation accepts the file.
  std::unique_ptr<platform::ntctl::NtFile> file;
  ASSERT_EQ(v.OpenFile("\\GROWN.BIN", 0, file), platform::ntctl::kOk);
  platform::ntctl::RetrievalPointers pointers;
  // Up to 1000 extents from VCN 0; any sparse extent would mean the file has no real clusters
  // there.
  ASSERT_EQ(v.GetRetrievalPointers(*file, 0, 1000, pointers), platform::ntctl::kOk);
  for (const platform::ntctl::Extent& e : pointers.Extents) EXPECT_NE(e.Lcn, platform::ntctl::kSparseLcn);
  Close();
  const std::string got = Ntfs() ? RunTool("ntfscat -f " + Quote(image_.string()) + " GROWN.BIN 2>/dev/null")
                                 : RunTool("MTOOLS_SKIP_CHECK=1 mtype -i " + Quote(image_.string()) + " ::GROWN.BIN 2>/dev/null");
  EXPECT_EQ(got.size(), static_cast<std::size_t>(bytes));
  EXPECT_EQ(got.find_first_not_of('\0'), std::string::npos) << "old data shows through the grown file";
  if (!Ntfs()) {
    // FAT keeps no valid-data length: the clusters themselves are zeroed.
    const std::vector<std::int64_t> clusters = Clusters("GROWN.BIN");
    ASSERT_EQ(clusters.size(), 200u);
    std::ifstream raw(image_, std::ios::binary);
    std::vector<char> sector(bpc_);
    const std::int64_t first = DataStartSector();
    for (std::int64_t c : clusters) {
      // One sector per cluster, so cluster c starts at byte (first + c) * 512 of the image.
      raw.seekg((first + c) * 512);
      raw.read(sector.data(), static_cast<std::streamsize>(sector.size()));
      EXPECT_TRUE(std::all_of(sector.begin(), sector.end(), [](char b) { return b == 0; })) << "cluster " << c;
    }
  }
  content_.erase("OLD.BIN");
  ExpectConsistentAndOthersUnchanged();
}

TEST_P(PlacedFileOnImage, FileOperationsRefuseWhatTheyCannotDoAndLeaveTheVolumeConsistent) {
  Open();
  platform::ntctl::NtVolumeControl& v = *opened_.Volume;
  namespace nt = platform::ntctl;
  ASSERT_EQ(v.FileCreateEmpty("\\BIG.BIN"), nt::kOk);
  // More than the volume holds: disk full, which ends an erase normally.
  const std::int64_t tooMuch = (static_cast<std::int64_t>(s.ClusterCount) + 16) * static_cast<std::int64_t>(bpc_);
  EXPECT_EQ(v.FileSetLength("\\BIG.BIN", tooMuch), nt::kErrDiskFull);
  const std::vector<std::uint8_t> chunk(bpc_, 0x11);
  // A write past the end is refused in the same way.
  EXPECT_EQ(v.FileWrite("\\BIG.BIN", tooMuch, chunk), nt::kErrDiskFull);
  std::int64_t length = -1;
  EXPECT_EQ(v.FileLength("\\BIG.BIN", length), nt::kOk);
  EXPECT_EQ(length, 0) << "a refused growth leaves the file as it was";
  // Names and places that do not exist, and folders, are refused.
  EXPECT_EQ(v.FileLength("\\NONE.BIN", length), nt::kErrFileNotFound);
  EXPECT_EQ(v.FileCreateEmpty("\\NODIR\\X.BIN"), nt::kErrPathNotFound);
  // '*' cannot be in a name; any failure code is accepted.
  EXPECT_NE(v.FileCreateEmpty("\\BAD*NAME"), nt::kOk);
  EXPECT_EQ(v.FileSetLength("\\NONE.BIN", 10), nt::kErrFileNotFound);
  // Deleting gives everything back.
  EXPECT_EQ(v.FileDelete("\\BIG.BIN"), nt::kOk);
  EXPECT_EQ(v.FileLength("\\BIG.BIN", length), nt::kErrFileNotFound);
  Close();
  // The refused growth and the delete must leave the volume passing the check, with every other
  // file unchanged.
  ExpectConsistentAndOthersUnchanged();
  // A volume opened for reading writes nothing.
  int err = 0;
  // Opened without write access; the read-only volume must still answer reads.
  auto device = platform::FileBlockDevice::Open(image_, false, {}, err);
  ASSERT_TRUE(device);
  auto reader = nt::OpenNtVolume(*device, false);
  ASSERT_TRUE(reader.Volume);
  EXPECT_EQ(reader.Volume->FileCreateEmpty("\\RO.BIN"), nt::kErrWriteProtect);
  EXPECT_EQ(reader.Volume->FileLength("\\A0.BIN", length), nt::kOk);
  // A0's length is its three clusters' worth of bytes.
  EXPECT_EQ(length, static_cast<std::int64_t>(kFileClusters * bpc_));
}

// Instance names follow the parameter: Ntfs for true, Fat16 for false.
INSTANTIATE_TEST_SUITE_P(FileSystems, PlacedFileOnImage, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Ntfs" : "Fat16"; });

}  // namespace
}  // namespace zarnix::ntfs
