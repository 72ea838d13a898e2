// MFT scan of NTFS images against fls, istat, ntfsinfo and ntfscat.
#include "tests/TestPaths.h"
#include <gtest/gtest.h>

#include <fstream>

#include "engine/EngineState.h"
#include "engine/FreeSegments.h"
#include "engine/VolumePass.h"
#include "ntfs/NtfsAnalysis.h"
#include "ntfs/VolumeBitmap.h"
#include "platform/ondisk/LittleEndian.h"
#include "tests/ntfs/NtfsTestSupport.h"

namespace zarnix::ntfs {
namespace {

using testing::Expand;
using testing::FlsPaths;
using testing::ImageOpener;
using testing::IstatDataClusters;
using testing::Quote;
using testing::RunTool;

struct Analyzed {
  engine::EngineState s;
  NtfsState n;
  std::unique_ptr<platform::ntctl::NtVolumeControl> volume;
};

// Opens the image read-only and runs the full analysis.
std::unique_ptr<Analyzed> Analyze(ImageOpener& opener) {
  auto a = std::make_unique<Analyzed>();
  a->s.IsWinNT = true;
  a->s.IsWinXP = true;
  a->s.IsNtfs = true;
  a->s.FileSystemName = "NTFS";
  a->s.DriveName = "E:";
  a->s.DriveRoot = "E:\\";
  a->s.MapCellCount = 400;
  engine::ResetPassState(a->s);
  a->s.FullAnalysis = true;
  if (!OpenVolumeHandle(a->s, a->n, opener, false, a->volume)) return nullptr;
  if (!ReadNtfsVolumeData(a->s, a->n)) return nullptr;
  if (!AnalyzeNtfs(a->s, a->n)) {
    ADD_FAILURE() << "analysis failed: " << a->s.Errors.ErrorText << " " << a->s.Errors.ErrorSource;
    return nullptr;
  }
  return a;
}

std::string Sha(const std::filesystem::path& p) { return RunTool("sha256sum < " + Quote(p.string())); }

std::int64_t FieldOf(const std::string& text, const std::string& label) {
  const std::size_t at = text.find(label);
  if (at == std::string::npos) return -1;
  std::size_t p = at + label.size();
  while (p < text.size() && (text[p] == ':' || text[p] == ' ' || text[p] == '\t')) ++p;
  return std::stoll(text.substr(p));
}

// Names, parents, sizes and runs of every user file agree with the tools.
void CheckAgainstTools(const Analyzed& a, const std::string& image, const std::string& offset,
                       std::size_t istatSample) {
  const std::map<std::int64_t, std::string> fls = FlsPaths(image, offset);
  std::map<std::int64_t, std::int32_t> byRecord;
  for (std::int32_t i = 1; i <= a.s.FileTableCount; ++i) byRecord[a.s.FileRecordNumbers[i]] = i;
  std::size_t compared = 0, runsCompared = 0;
  for (const auto& [inode, path] : fls) {
    if (inode < 24) continue;
    auto it = byRecord.find(inode);
    if (it == byRecord.end()) continue;  // resident data: no entry unless a folder
    const std::int32_t i = it->second;
    std::string ours = engine::FilePathOf(a.s, i);
    ASSERT_EQ(ours.rfind("E:\\", 0), 0u) << ours;
    ours = ours.substr(3);
    std::replace(ours.begin(), ours.end(), '\\', '/');
    EXPECT_EQ(ours, path) << "record " << inode;
    ++compared;
    if (runsCompared < istatSample) {
      engine::RunList runs;
      RecordInfo info;
      NtfsState& n = const_cast<NtfsState&>(a.n);
      ReadRecordRuns(const_cast<engine::EngineState&>(a.s), n, inode, runs, info);
      if (info.Sparse || info.Compressed) continue;
      const std::vector<std::int64_t> tool = IstatDataClusters(image, inode, offset);
      EXPECT_EQ(Expand(runs), tool) << path;
      EXPECT_EQ(a.s.FileTable[i].SizeSectors, static_cast<std::int64_t>(tool.size()) * a.s.SectorsPerCluster) << path;
      ++runsCompared;
    }
  }
  EXPECT_GT(compared, 10u);
  // Every allocated user file with clusters is in the table.
  for (const auto& [inode, path] : fls) {
    if (inode < 24 || byRecord.count(inode) != 0) continue;
    if (runsCompared >= istatSample) break;
    EXPECT_TRUE(IstatDataClusters(image, inode, offset).empty()) << "missing " << path;
  }
}

class NtfsAnalysisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = zarnix::testing::MakeTempDir("ntscan");
    image_ = dir_ / "v.img";
    ASSERT_TRUE(zarnix::testing::BuildStandardNtfsImage(image_, files_));
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_, image_;
  std::vector<zarnix::testing::NtfsFixtureFile> files_;
};

TEST_F(NtfsAnalysisTest, TablesAgreeWithFlsAndIstatAndImageIsUnchanged) {
  const std::string before = Sha(image_);
  ImageOpener opener(image_);
  auto a = Analyze(opener);
  ASSERT_TRUE(a);
  CheckAgainstTools(*a, image_.string(), "", 1000);

  // Geometry and free space as ntfsinfo reports them.
  const std::string info = RunTool("ntfsinfo -m " + Quote(image_.string()) + " 2>/dev/null");
  EXPECT_EQ(a->s.ClusterCount, FieldOf(info, "Volume Size in Clusters"));
  EXPECT_EQ(a->s.FreeClusters, FieldOf(info, "Free Clusters"));
  EXPECT_EQ(a->n.MftStartCluster, FieldOf(info, "LCN of Data Attribute for FILE_MFT"));
  // The in-memory bitmap is $Bitmap.
  const std::filesystem::path cat = dir_ / "bitmap";
  RunTool("ntfscat " + Quote(image_.string()) + " '$Bitmap' > " + Quote(cat.string()));
  std::ifstream in(cat, std::ios::binary);
  std::vector<std::uint8_t> disk{std::istreambuf_iterator<char>(in), {}};
  const std::size_t bytes = static_cast<std::size_t>(a->s.ClusterCount) / 8;
  ASSERT_GE(a->n.VolumeBitmap.size(), bytes);
  ASSERT_GE(disk.size(), bytes);
  // Outside the MFT zone it is $Bitmap; the zone itself is held used while
  // the zone is avoided.
  std::int64_t differ = 0;
  for (std::int32_t c = 0; c < a->s.ClusterCount; ++c) {
    const bool onDisk = (disk[static_cast<std::size_t>(c / 8)] >> (c % 8)) & 1;
    const bool inZone = c >= a->s.MftZoneStart && c < a->s.MftZoneEnd;
    if (ClusterInUse(a->s, a->n, c) != (onDisk || inZone)) ++differ;
  }
  EXPECT_EQ(differ, 0);
  // Free segments: every free cluster outside the MFT zone, and nothing else.
  std::int64_t outsideZone = 0;
  for (std::int32_t c = 0; c < a->s.ClusterCount; ++c) {
    const bool used = (disk[static_cast<std::size_t>(c / 8)] >> (c % 8)) & 1;
    if (!used && (c < a->s.MftZoneStart || c >= a->s.MftZoneEnd)) ++outsideZone;
  }
  EXPECT_EQ(engine::ListedFreeClusters(a->s), outsideZone);

  // Counters and flags of the fixture's files.
  EXPECT_GE(a->s.FolderCount, 8);
  std::int32_t frag = 0, listedIdx = 0;
  for (std::int32_t i = 1; i <= a->s.FileTableCount; ++i) {
    if (a->s.FileNames[i] == "frag1.bin") frag = i;
    if (a->s.FileNames[i] == "listed.bin") listedIdx = i;
    // The metafiles stay; the root folder's index moves like any folder's,
    // its entry named so that its path opens the root.
    if (a->s.FileRecordNumbers[i] == 5) {
      EXPECT_EQ(a->s.FileTable[i].Flags & engine::Unmovable, 0u);
      EXPECT_NE(a->s.FileTable[i].Flags & engine::Folder, 0u);
      EXPECT_EQ(engine::FilePathOf(a->s, i), a->s.DriveName + "\\");
    } else if (a->s.FileRecordNumbers[i] < 16) {
      EXPECT_NE(a->s.FileTable[i].Flags & engine::Unmovable, 0u) << a->s.FileNames[i];
    }
  }
  ASSERT_NE(frag, 0);
  EXPECT_NE(a->s.FileTable[frag].Flags & engine::Fragmented, 0u);
  EXPECT_NE(a->s.FileTable[listedIdx].Flags & engine::Fragmented, 0u);
  EXPECT_GE(a->s.FragmentedCount, 2);
  a.reset();
  EXPECT_EQ(Sha(image_), before);
}

TEST_F(NtfsAnalysisTest, LookupFindsFileByNameInFolder) {
  ImageOpener opener(image_);
  auto a = Analyze(opener);
  ASSERT_TRUE(a);
  std::int64_t parent = 5;
  EXPECT_TRUE(ScanMft(a->s, a->n, "contig.bin", parent));
  const auto fls = FlsPaths(image_.string());
  ASSERT_TRUE(fls.count(parent));
  EXPECT_EQ(fls.at(parent), "contig.bin");
  parent = 5;
  EXPECT_FALSE(ScanMft(a->s, a->n, "small.txt", parent));  // found, but resident: no clusters
  EXPECT_EQ(fls.at(parent), "small.txt");
}

// The real sample image of the forensics package: a partitioned disk.
TEST(NtfsForensicsSampleTest, ScanAgreesWithTools) {
  const std::filesystem::path xz = "/usr/share/forensics-samples/fs.ntfs.xz";
  if (!std::filesystem::exists(xz)) GTEST_SKIP() << "sample not installed";
  const std::filesystem::path cache = std::filesystem::path(ZARNIX_BINARY_DIR) / "fixtures" / "fs.ntfs";
  if (!std::filesystem::exists(cache)) {
    std::filesystem::create_directories(cache.parent_path());
    RunTool("xz -dc " + Quote(xz.string()) + " > " + Quote(cache.string() + ".tmp") + " && mv " +
               Quote(cache.string() + ".tmp") + " " + Quote(cache.string()));
  }
  ASSERT_TRUE(std::filesystem::exists(cache));
  // A bare volume, or the first NTFS partition of a partitioned disk.
  std::int64_t startSector = 0;
  const std::string mmls = RunTool("mmls " + Quote(cache.string()) + " 2>/dev/null");
  {
    std::istringstream in(mmls);
    std::string line;
    while (std::getline(in, line)) {
      if (line.find("NTFS") == std::string::npos) continue;
      std::istringstream ls(line);
      std::string slot, part, start;
      ls >> slot >> part >> start;
      startSector = std::stoll(start);
      break;
    }
  }
  const std::string before = Sha(cache);
  platform::FileRange range{static_cast<std::uint64_t>(startSector) * 512, 0};
  ImageOpener opener(cache, range);
  auto a = Analyze(opener);
  ASSERT_TRUE(a);
  const std::string offset = startSector != 0 ? "-o " + std::to_string(startSector) + " " : "";
  CheckAgainstTools(*a, cache.string(), offset, 40);
  const std::string fs = RunTool("fsstat " + offset + Quote(cache.string()) + " 2>/dev/null");
  EXPECT_EQ(a->s.BytesPerCluster, FieldOf(fs, "Cluster Size"));
  a.reset();
  EXPECT_EQ(Sha(cache), before);
}

}  // namespace
}  // namespace zarnix::ntfs

namespace zarnix::ntfs {
namespace {

// Damaged records on an otherwise good volume: an error or a skipped
// record, never a crash, and the image is never written.
TEST_F(NtfsAnalysisTest, DamagedRecordsGiveErrorsNotCrashes) {
  // Where contig.bin's record lies in the image, and its attributes.
  std::int64_t record = -1;
  for (const auto& [inode, path] : FlsPaths(image_.string())) {
    if (path == "contig.bin") record = inode;
  }
  ASSERT_GT(record, 0);
  ImageOpener probeOpener(image_);
  auto probe = Analyze(probeOpener);
  ASSERT_TRUE(probe);
  const std::int64_t recordOffset =
      static_cast<std::int64_t>(probe->n.MftStartCluster) * probe->s.BytesPerCluster + record * probe->n.RecordBytes;
  std::vector<std::uint8_t> raw(static_cast<std::size_t>(probe->n.RecordBytes));
  {
    std::ifstream f(image_, std::ios::binary);
    f.seekg(recordOffset);
    f.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(raw.size()));
  }
  probe.reset();
  // Offsets of the attributes in the raw record (the fixups only touch the
  // last two bytes of each 512-byte stride, which no case changes).
  std::vector<std::size_t> attrs;
  for (std::size_t o = ondisk::LoadLe<std::uint16_t>(&raw[20]); o + 8 < raw.size();) {
    if (ondisk::LoadLe<std::uint32_t>(&raw[o]) == 0xFFFFFFFF) break;
    attrs.push_back(o);
    o += ondisk::LoadLe<std::uint32_t>(&raw[o + 4]);
  }
  std::size_t data = 0;
  for (std::size_t o : attrs) {
    if (ondisk::LoadLe<std::uint32_t>(&raw[o]) == 0x80) data = o;
  }
  ASSERT_NE(data, 0u);
  const std::size_t pairs = data + ondisk::LoadLe<std::uint16_t>(&raw[data + 32]);

  struct Case {
    const char* What;
    std::size_t Offset;
    std::vector<std::uint8_t> Bytes;
    bool AnalysisSucceeds;  // false: it stops with an error
  };
  const std::vector<Case> cases = {
      {"attribute length past the record", attrs[1] + 4, {0xF0, 0x7F, 0, 0}, false},
      {"value offset past the attribute", attrs[0] + 20, {0xF0, 0x03}, false},
      {"mapping pairs offset past the attribute", data + 32, {0xF0, 0x03}, false},
      {"invalid run header", pairs, {0xFF}, true},
      // Damage, not a shorter file: moving the rest would free clusters
      // that were never this file's.
      {"run past the volume", pairs, {0x14, 0xFF, 0xFF, 0xFF, 0x7F, 0x10}, false},
      {"signature", 0, {'B', 'A', 'A', 'D'}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const std::filesystem::path copy = dir_ / "damaged.img";
    std::filesystem::copy_file(image_, copy, std::filesystem::copy_options::overwrite_existing);
    {
      std::fstream f(copy, std::ios::binary | std::ios::in | std::ios::out);
      f.seekp(recordOffset + static_cast<std::int64_t>(c.Offset));
      f.write(reinterpret_cast<const char*>(c.Bytes.data()), static_cast<std::streamsize>(c.Bytes.size()));
    }
    const std::string before = Sha(copy);
    ImageOpener opener(copy);
    auto a = std::make_unique<Analyzed>();
    a->s.IsWinNT = a->s.IsWinXP = a->s.IsNtfs = true;
    a->s.DriveName = "E:";
    a->s.DriveRoot = "E:\\";
    engine::ResetPassState(a->s);
    a->s.FullAnalysis = true;
    ASSERT_TRUE(OpenVolumeHandle(a->s, a->n, opener, false, a->volume));
    ASSERT_TRUE(ReadNtfsVolumeData(a->s, a->n));
    const bool ok = AnalyzeNtfs(a->s, a->n);
    EXPECT_EQ(ok, c.AnalysisSucceeds) << a->s.Errors.ErrorSource;
    if (ok) {
      // The damaged record yields no clusters, so it has no entry.
      for (std::int32_t i = 1; i <= a->s.FileTableCount; ++i) EXPECT_NE(a->s.FileRecordNumbers[i], record);
    } else {
      EXPECT_TRUE(a->s.Errors.ErrorOccurred);
    }
    a.reset();
    EXPECT_EQ(Sha(copy), before);
  }
}

}  // namespace
}  // namespace zarnix::ntfs

namespace zarnix::ntfs {
namespace {

// Redrawing an analyzed drive gives the map the scan drew.
TEST_F(NtfsAnalysisTest, RedrawGivesTheSameMap) {
  ImageOpener opener(image_);
  auto a = Analyze(opener);
  ASSERT_TRUE(a);
  const std::vector<std::uint8_t> scanned = a->s.MapCells;
  EXPECT_NE(std::count(scanned.begin(), scanned.end(), engine::CellKind::Frag), 0);
  EXPECT_NE(std::count(scanned.begin(), scanned.end(), engine::CellKind::Fixed), 0);
  std::fill(a->s.MapCells.begin(), a->s.MapCells.end(), engine::CellKind::Undrawn);
  ASSERT_TRUE(RedrawNtfsMap(a->s, a->n));
  ASSERT_EQ(a->s.MapCells.size(), scanned.size());
  for (std::size_t c = 0; c < scanned.size(); ++c) {
    EXPECT_EQ(int{a->s.MapCells[c]}, int{scanned[c]}) << "cell " << c;
  }
}

}  // namespace
}  // namespace zarnix::ntfs
