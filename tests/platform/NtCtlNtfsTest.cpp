// The NT control operations over NTFS images, checked against the
// independent tools (ntfsinfo, ntfscat, istat, ntfsfix).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>

#include "platform/FileBlockDevice.h"
#include "platform/ntctl/NtVolumeOpen.h"
#include "platform/ntctl/UpdateSequence.h"
#include "tests/platform/NtCtlImageBuilder.h"

namespace zarnix::platform::ntctl {
namespace {

using zarnix::testing::BuildStandardNtfsImage;
using zarnix::testing::NtfsFixtureFile;
using zarnix::testing::Quote;
using zarnix::testing::RunTool;

std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// The image is built once; tests that write work on their own copy.
class NtCtlNtfsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::filesystem::path(zarnix::testing::MakeTempDir("ntctl"));
    files_ = new std::vector<NtfsFixtureFile>();
    built_ = BuildStandardNtfsImage(*dir_ / "base.img", *files_);
  }
  static void TearDownTestSuite() {
    if (std::getenv("ZARNIX_KEEP_FIXTURES") == nullptr) std::filesystem::remove_all(*dir_);
    delete dir_;
    delete files_;
  }
  void SetUp() override {
    ASSERT_TRUE(built_);
    image_ = *dir_ / (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".img");
    std::filesystem::copy_file(*dir_ / "base.img", image_, std::filesystem::copy_options::overwrite_existing);
  }
  void TearDown() override {
    volume_.reset();
    device_.reset();
    std::filesystem::remove(image_);
  }
  NtVolumeControl& Open(bool writable) {
    int err = 0;
    device_ = FileBlockDevice::Open(image_, writable, {}, err);
    EXPECT_TRUE(device_ != nullptr);
    NtVolumeOpenResult r = OpenNtVolume(*device_, writable);
    if (r.Status != kOk || r.Volume == nullptr) {
      ADD_FAILURE() << r.Message;
      throw std::runtime_error("volume not opened");
    }
    volume_ = std::move(r.Volume);
    return *volume_;
  }
  void Close() {
    volume_.reset();
    device_.reset();
  }
  std::string Tool(const std::string& cmd) { return RunTool(cmd + " 2>/dev/null"); }
  // Hash of one file's unnamed stream as ntfscat reads it.
  std::string CatHash(const std::string& windowsPath) {
    std::string p = windowsPath;
    std::replace(p.begin(), p.end(), '\\', '/');
    return Tool("ntfscat " + Quote(image_.string()) + " " + Quote(p) + " | sha256sum");
  }

  static std::filesystem::path* dir_;
  static std::vector<NtfsFixtureFile>* files_;
  static bool built_;
  std::filesystem::path image_;
  std::unique_ptr<FileBlockDevice> device_;
  std::unique_ptr<NtVolumeControl> volume_;
};
std::filesystem::path* NtCtlNtfsTest::dir_ = nullptr;
std::vector<NtfsFixtureFile>* NtCtlNtfsTest::files_ = nullptr;
bool NtCtlNtfsTest::built_ = false;

std::int64_t FieldOf(const std::string& text, const std::string& label) {
  std::smatch m;
  if (std::regex_search(text, m, std::regex(label + R"(:?\s*([0-9]+))"))) return std::stoll(m[1]);
  return -1;
}

std::vector<std::int64_t> IstatClusters(const std::string& image, std::uint64_t inode, bool folder);

TEST_F(NtCtlNtfsTest, VolumeDataMatchesNtfsinfo) {
  NtVolumeControl& v = Open(false);
  NtfsVolumeData d;
  ASSERT_EQ(v.GetNtfsVolumeData(d), kOk);
  Close();
  const std::string info = Tool("ntfsinfo -m " + Quote(image_.string()));
  EXPECT_EQ(d.BytesPerCluster, FieldOf(info, "Cluster Size"));
  EXPECT_EQ(d.TotalClusters, FieldOf(info, "Volume Size in Clusters"));
  EXPECT_EQ(d.FreeClusters, FieldOf(info, "Free Clusters"));
  EXPECT_EQ(d.MftStartLcn, FieldOf(info, "LCN of Data Attribute for FILE_MFT"));
  // The zone follows the MFT's last cluster (per istat) and is as long as
  // the one ntfsinfo shows from the MFT's first cluster.
  const std::vector<std::int64_t> mft = IstatClusters(image_.string(), 0, false);
  ASSERT_FALSE(mft.empty());
  EXPECT_EQ(d.MftZoneStart, mft.back() + 1);
  EXPECT_EQ(d.MftZoneEnd - d.MftZoneStart,
            FieldOf(info, "MFT Zone End") - FieldOf(info, "LCN of Data Attribute for FILE_MFT"));
  EXPECT_EQ(d.BytesPerFileRecordSegment, FieldOf(info, "MFT Record Size"));
  const std::string fs = Tool("fsstat " + Quote(image_.string()));
  EXPECT_EQ(d.BytesPerSector, FieldOf(fs, "Sector Size"));
}

TEST_F(NtCtlNtfsTest, VolumeBitmapEqualsBitmapMetafile) {
  NtVolumeControl& v = Open(false);
  const std::int64_t clusters = v.TotalClusters();
  std::vector<std::uint8_t> all(static_cast<std::size_t>((clusters + 7) / 8));
  VolumeBitmapResult r;
  ASSERT_EQ(v.GetVolumeBitmap(0, all, r), kOk);
  EXPECT_EQ(r.BitmapSize, clusters);
  // A short buffer gives the first bytes and says more data is waiting;
  // a start inside a byte is rounded down.
  std::vector<std::uint8_t> part(5);
  ASSERT_EQ(v.GetVolumeBitmap(21, part, r), kErrMoreData);
  EXPECT_EQ(r.StartingLcn, 16);
  EXPECT_EQ(r.BytesCopied, 5u);
  EXPECT_TRUE(std::equal(part.begin(), part.end(), all.begin() + 2));
  EXPECT_EQ(v.GetVolumeBitmap(clusters, part, r), kErrInvalidParameter);
  Close();
  const std::filesystem::path cat = image_.string() + ".bitmap";
  RunTool("ntfscat " + Quote(image_.string()) + " '$Bitmap' > " + Quote(cat.string()));
  std::vector<std::uint8_t> disk = ReadFileBytes(cat);
  ASSERT_GE(disk.size(), all.size());
  disk.resize(all.size());
  EXPECT_EQ(disk, all);
  std::filesystem::remove(cat);
}

TEST_F(NtCtlNtfsTest, FileRecordHasFixupsAppliedAndTornRecordFails) {
  NtVolumeControl& v = Open(false);
  NtfsVolumeData d;
  ASSERT_EQ(v.GetNtfsVolumeData(d), kOk);
  std::unique_ptr<NtFile> file;
  ASSERT_EQ(v.OpenFile("\\contig.bin", kAccessReadAttributes, file), kOk);
  const std::uint64_t number = file->RecordNumber();
  std::uint64_t got = 0;
  std::vector<std::uint8_t> rec;
  ASSERT_EQ(v.GetFileRecord(number, got, rec), kOk);
  EXPECT_EQ(got, number);
  ASSERT_EQ(rec.size(), d.BytesPerFileRecordSegment);
  // The raw record on disk carries the sequence number at each stride end.
  const std::uint64_t offset = static_cast<std::uint64_t>(d.MftStartLcn) * d.BytesPerCluster + number * rec.size();
  std::vector<std::uint8_t> raw(rec.size());
  {
    std::ifstream f(image_, std::ios::binary);
    f.seekg(static_cast<std::streamoff>(offset));
    f.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(raw.size()));
  }
  std::vector<std::uint8_t> fixed = raw;
  ASSERT_EQ(ApplyUpdateSequence(fixed), FixupResult::kValid);
  EXPECT_EQ(fixed, rec);
  // A record beyond the MFT is refused; a free record gives the nearest
  // in-use one below it, with its number.
  EXPECT_EQ(v.GetFileRecord(1u << 30, got, rec), kErrInvalidParameter);
  const auto records = static_cast<std::uint64_t>(d.MftValidDataLength) / d.BytesPerFileRecordSegment;
  ASSERT_EQ(v.GetFileRecord(records - 1, got, rec), kOk);
  EXPECT_LE(got, records - 1);
  Close();
  // Tear the record: change the tail of its second stride.
  {
    std::fstream f(image_, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(offset + 1022));
    const char junk[2] = {0x5A, 0x5A};
    f.write(junk, 2);
  }
  NtVolumeControl& torn = Open(false);
  EXPECT_EQ(torn.GetFileRecord(number, got, rec), kErrFileCorrupt);
}

// Clusters of the unnamed $DATA (or $I30 allocation) of an inode per istat.
std::vector<std::int64_t> IstatClusters(const std::string& image, std::uint64_t inode, bool folder) {
  const std::string out = RunTool("istat " + Quote(image) + " " + std::to_string(inode) + " 2>/dev/null");
  std::istringstream in(out);
  std::string line;
  std::vector<std::int64_t> clusters;
  bool inWanted = false;
  const std::string header = folder ? "Type: $INDEX_ALLOCATION" : "Type: $DATA";
  while (std::getline(in, line)) {
    if (line.rfind("Type: ", 0) == 0) {
      inWanted = line.rfind(header, 0) == 0 && line.find("Name: N/A") != std::string::npos
                 && line.find("Non-Resident") != std::string::npos;
      if (folder) inWanted = line.rfind(header, 0) == 0 && line.find("$I30") != std::string::npos;
      continue;
    }
    if (!inWanted) continue;
    std::istringstream ls(line);
    std::int64_t c = 0;
    while (ls >> c) clusters.push_back(c);
  }
  return clusters;
}

std::vector<std::int64_t> Expand(const RetrievalPointers& rp) {
  std::vector<std::int64_t> out;
  std::int64_t vcn = rp.StartingVcn;
  for (const Extent& e : rp.Extents) {
    for (std::int64_t v = vcn; v < e.NextVcn; ++v) out.push_back(e.Lcn < 0 ? -1 : e.Lcn + (v - vcn));
    vcn = e.NextVcn;
  }
  return out;
}

TEST_F(NtCtlNtfsTest, RetrievalPointersAgreeWithIstat) {
  NtVolumeControl& v = Open(false);
  struct Case {
    std::string Path;
    bool Resident;
  };
  const std::vector<Case> cases = {{"\\contig.bin", false},     {"\\frag1.bin", false},
                                   {"\\FRAG2.BIN", false},      {"\\listed.bin", false},
                                   {"\\docs\\deep\\level3\\level4\\level5\\deep.bin", false},
                                   {"\\small.txt", true},       {"\\Docs\\streams.txt", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Path);
    std::unique_ptr<NtFile> f;
    ASSERT_EQ(v.OpenFile(c.Path, kAccessReadAttributes, f), kOk);
    RetrievalPointers rp;
    const NtStatus st = v.GetRetrievalPointers(*f, 0, 100000, rp);
    if (c.Resident) {
      EXPECT_EQ(st, kErrHandleEof);
      continue;
    }
    ASSERT_EQ(st, kOk);
    EXPECT_EQ(Expand(rp), IstatClusters(image_.string(), f->RecordNumber(), false));
  }
  // The fragmented files really are fragmented, and the long one needed
  // more runs than a record holds.
  std::unique_ptr<NtFile> f;
  ASSERT_EQ(v.OpenFile("\\listed.bin", kAccessReadAttributes, f), kOk);
  RetrievalPointers rp;
  ASSERT_EQ(v.GetRetrievalPointers(*f, 0, 2, rp), kErrMoreData);
  EXPECT_EQ(rp.Extents.size(), 2u);
  // Starting inside the file gives the tail only.
  RetrievalPointers whole, tail;
  ASSERT_EQ(v.GetRetrievalPointers(*f, 0, 1000, whole), kOk);
  ASSERT_EQ(v.GetRetrievalPointers(*f, 5, 1000, tail), kOk);
  std::vector<std::int64_t> w = Expand(whole);
  std::vector<std::int64_t> t = Expand(tail);
  EXPECT_EQ(std::vector<std::int64_t>(w.begin() + 5, w.end()), t);
  EXPECT_EQ(v.GetRetrievalPointers(*f, 100000, 10, rp), kErrHandleEof);
}

TEST_F(NtCtlNtfsTest, OpenFileByWindowsPath) {
  NtVolumeControl& v = Open(false);
  struct Case {
    std::string Path;
    NtStatus Want;
    bool Folder;
  };
  const std::vector<Case> cases = {
      {"\\", kOk, true},
      {"\\Docs", kOk, true},
      {"\\DOCS\\Deep\\LEVEL3\\", kOk, true},
      {"\\docs\\\xC3\xBC" "ber-\xE6\x96\x87\xE4\xBB\xB6.TXT", kOk, false},  // case folding beyond ASCII
      {"\\longfi~1.tex", kOk, false},                                      // short name
      {"\\LONG FILE NAME.TEXT", kOk, false},
      {"\\nothere.txt", kErrFileNotFound, false},
      {"\\nothere\\x.txt", kErrPathNotFound, false},
      {"\\small.txt\\x", kErrPathNotFound, false},
      {"\\Docs\\..\\small.txt", kErrPathNotFound, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Path);
    std::unique_ptr<NtFile> f;
    EXPECT_EQ(v.OpenFile(c.Path, kAccessReadAttributes, f), c.Want);
    if (c.Want == kOk) {
      EXPECT_EQ(f->IsFolder(), c.Folder);
    }
  }
}

}  // namespace
}  // namespace zarnix::platform::ntctl

namespace zarnix::platform::ntctl {
namespace {

// A volume marked dirty (as a checker leaves it for Windows to look at) is
// readable but refused for writing, with a message that says why.
TEST_F(NtCtlNtfsTest, DirtyVolumeIsRefusedForWriting) {
  int rc = -1;
  RunTool("ntfsfix " + Quote(image_.string()) + " 2>&1", &rc);
  ASSERT_EQ(rc, 0);
  int err = 0;
  auto device = FileBlockDevice::Open(image_, true, {}, err);
  ASSERT_TRUE(device);
  NtVolumeOpenResult w = OpenNtVolume(*device, true);
  EXPECT_EQ(w.Volume, nullptr);
  EXPECT_EQ(w.Status, kErrVolumeDirty);
  EXPECT_NE(w.Message.find("not cleanly unmounted"), std::string::npos) << w.Message;
  NtVolumeOpenResult r = OpenNtVolume(*device, false);
  EXPECT_NE(r.Volume, nullptr) << r.Message;
}

}  // namespace
}  // namespace zarnix::platform::ntctl
