// A file scattered into hundreds of runs by single-cluster moves: its
// mapping pairs outgrow the record, so its data continues in extension
// records named by an attribute list. The scan must follow them.
#include <gtest/gtest.h>

#include <fstream>

#include "ntfs/NtVolumeAccess.h"
#include "ntfs/NtfsAnalysis.h"
#include "tests/ntfs/NtfsTestSupport.h"

namespace zarnix::ntfs {
namespace {

using testing::Expand;
using testing::FlsPaths;
using testing::ImageOpener;
using testing::IstatDataClusters;
using testing::Quote;
using testing::RunTool;

TEST(NtfsAttributeListTest, ExtentsInExtensionRecordsAreFollowed) {
  const auto dir = zarnix::testing::MakeTempDir("ntalist");
  const auto image = dir / "v.img";
  std::vector<zarnix::testing::NtfsFixtureFile> files;
  ASSERT_TRUE(zarnix::testing::BuildStandardNtfsImage(image, files));
  std::vector<std::uint8_t> content;
  for (const auto& f : files) {
    if (f.Path == "\\contig.bin") content = f.Data;
  }
  {
    ImageOpener opener(image);
    auto opened = opener.OpenVolume("E:", true);
    ASSERT_TRUE(opened.Volume) << opened.Message;
    auto& v = opened.Volume;
    std::unique_ptr<platform::ntctl::NtFile> f;
    ASSERT_EQ(v->OpenFile("\\contig.bin", platform::ntctl::kAccessReadAttributes, f), platform::ntctl::kOk);
    platform::ntctl::RetrievalPointers rp;
    ASSERT_EQ(v->GetRetrievalPointers(*f, 0, 100, rp), platform::ntctl::kOk);
    const std::int64_t clusters = rp.Extents.back().NextVcn;
    std::vector<std::uint8_t> bits(static_cast<std::size_t>((v->TotalClusters() + 7) / 8));
    platform::ntctl::VolumeBitmapResult br;
    ASSERT_EQ(v->GetVolumeBitmap(0, bits, br), platform::ntctl::kOk);
    auto used = [&](std::int64_t c) { return (bits[static_cast<std::size_t>(c / 8)] >> (c % 8)) & 1; };
    // Every other cluster to its own free spot, two clusters apart so no
    // two moved clusters touch.
    std::int64_t next = v->TotalClusters() / 2;
    int moved = 0;
    for (std::int64_t vcn = 0; vcn < clusters && moved < 150; vcn += 2) {
      while (next + 2 < v->TotalClusters() && (used(next) || used(next + 1) || used(next - 1))) ++next;
      ASSERT_LT(next + 2, v->TotalClusters());
      ASSERT_EQ(v->MoveFile(*f, vcn, next, 1), platform::ntctl::kOk) << "vcn " << vcn;
      bits[static_cast<std::size_t>(next / 8)] |= static_cast<std::uint8_t>(1u << (next % 8));
      next += 2;
      ++moved;
    }
  }
  const std::string istat = RunTool("istat " + Quote(image.string()) + " " +
                                       std::to_string([&] {
                                         for (const auto& [inode, path] : FlsPaths(image.string())) {
                                           if (path == "contig.bin") return inode;
                                         }
                                         return std::int64_t{0};
                                       }()));
  ASSERT_NE(istat.find("$ATTRIBUTE_LIST"), std::string::npos) << "no attribute list was needed";

  // Content and volume as the tools see them.
  {
    std::ofstream o(dir / "expected", std::ios::binary);
    o.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
  }
  EXPECT_EQ(RunTool("ntfscat " + Quote(image.string()) + " /contig.bin | sha256sum"),
            RunTool("sha256sum < " + Quote((dir / "expected").string())));
  int rc = -1;
  RunTool("ntfsfix -n " + Quote(image.string()) + " 2>&1", &rc);
  EXPECT_EQ(rc, 0);

  // The scan's runs are istat's, extension records included.
  ImageOpener opener(image);
  engine::EngineState s;
  NtfsState n;
  s.IsWinNT = s.IsWinXP = s.IsNtfs = true;
  s.DriveName = "E:";
  s.DriveRoot = "E:\\";
  engine::ResetPassState(s);
  s.FullAnalysis = true;
  std::unique_ptr<platform::ntctl::NtVolumeControl> volume;
  ASSERT_TRUE(OpenVolumeHandle(s, n, opener, false, volume));
  ASSERT_TRUE(ReadNtfsVolumeData(s, n));
  ASSERT_TRUE(AnalyzeNtfs(s, n)) << s.Errors.ErrorText;
  std::int32_t idx = 0;
  for (std::int32_t i = 1; i <= s.FileTableCount; ++i) {
    if (s.FileNames[i] == "contig.bin") idx = i;
  }
  ASSERT_NE(idx, 0);
  engine::RunList runs;
  RecordInfo info;
  ReadRecordRuns(s, n, s.FileRecordNumbers[idx], runs, info);
  EXPECT_GT(runs.Count(), 200u);
  EXPECT_EQ(Expand(runs), IstatDataClusters(image.string(), s.FileRecordNumbers[idx]));
  EXPECT_EQ(s.FileTable[idx].SizeSectors, static_cast<std::int32_t>(content.size() / 512));
  EXPECT_NE(s.FileTable[idx].Flags & engine::Fragmented, 0u);
  // The extension records themselves have no entries of their own.
  // (Only the root's entry has no name of its own: its path is the drive's.)
  for (std::int32_t i = 1; i <= s.FileTableCount; ++i) {
    if (s.FileRecordNumbers[i] != 5) {
      EXPECT_FALSE(s.FileNames[i].empty());
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zarnix::ntfs
