// A group of FAT writes that shares its barriers must still reach the disk
// in the order a crash cannot hurt: a claim before any link that names the
// claimed cluster, a free only after the link away from it, data into a
// free cluster at once, and nothing at all when another program changed
// what the group writes. The table entries sit in sectors far apart, so
// each lands in a write of its own and the order between them shows.
#include <gtest/gtest.h>

#include <optional>

#include "platform/FileBlockDevice.h"
#include "platform/files/fat/FatGeometry.h"
#include "platform/files/fat/FatTable.h"
#include "platform/ntctl/FatWriteGroup.h"
#include "platform/ondisk/FatLayout.h"
#include "tests/fat/FatImageFixture.h"
#include "tests/support/RecordingDevice.h"

namespace zarnix::platform::ntctl {
namespace {

using files::fat::FatGeometry;
using files::fat::FatTable;
using zarnix::testing::RecordingDevice;

constexpr std::uint32_t kFarCluster = 3000;  // free, its entry far from the file's

struct WriteGroupFixture {
  zarnix::testing::TempDir dir;
  std::unique_ptr<BlockDevice> file;
  FatGeometry geo;
  FatTable table;
  std::uint32_t tail = 0;   // the last cluster of a file (its entry: end mark)
  std::uint32_t other = 0;  // a cluster of a second file, freed by the group

  WriteGroupFixture() {
    const auto image = dir.path() / "v.img";
    zarnix::testing::FatImage img =
        zarnix::testing::FatImage::Create(image, {.fatBits = 16, .clusters = 5000, .sectorsPerCluster = 1});
    img.AddFile("/A.BIN", std::string(1500, 'a'));
    img.AddFile("/B.BIN", std::string(700, 'b'));
    int err = 0;
    file = FileBlockDevice::Open(image, true, {}, err);
    auto g = files::fat::ReadFatGeometry(*file);
    EXPECT_TRUE(static_cast<bool>(g));
    if (g) geo = *g;
    EXPECT_EQ(table.Load(*file, geo), 0);
    // A.BIN's chain comes first, then B.BIN's one cluster.
    for (std::uint32_t c = 2; c < 40 && other == 0; ++c) {
      if (table.Get(c) == 0) continue;
      if (table.IsEnd(table.Get(c))) (tail == 0 ? tail : other) = c;
    }
    EXPECT_NE(tail, 0u);
    EXPECT_NE(other, 0u);
    EXPECT_EQ(table.Get(kFarCluster), 0u);
  }

  // Cluster c's entry in a write to the first table copy, when it holds it.
  std::optional<std::uint32_t> EntryIn(const RecordingDevice::Write& w, std::uint32_t c) const {
    const std::uint64_t at = geo.FatOffset(0) + ondisk::fat::FatEntryOffset(geo.width, c);
    if (at < w.offset || at + 2 > w.offset + w.data.size()) return std::nullopt;
    return ondisk::LoadLe<std::uint16_t>(w.data.data() + (at - w.offset));
  }
  // The interval (0: before the first barrier) each write of cluster c's
  // entry went out in, with the value written.
  std::vector<std::pair<std::size_t, std::uint32_t>> Writes(const RecordingDevice& r, std::uint32_t c) const {
    std::vector<std::pair<std::size_t, std::uint32_t>> out;
    for (std::size_t i = 0; i < r.writes.size(); ++i) {
      const auto v = EntryIn(r.writes[i], c);
      if (!v) continue;
      std::size_t interval = 0;
      while (interval < r.syncsAfter.size() && r.syncsAfter[interval] <= i) ++interval;
      out.emplace_back(interval, *v);
    }
    return out;
  }
  std::size_t IntervalOfWriteAt(const RecordingDevice& r, std::uint64_t offset) const {
    for (std::size_t i = 0; i < r.writes.size(); ++i) {
      if (r.writes[i].offset <= offset && offset < r.writes[i].offset + r.writes[i].data.size()) {
        std::size_t interval = 0;
        while (interval < r.syncsAfter.size() && r.syncsAfter[interval] <= i) ++interval;
        return interval;
      }
    }
    return SIZE_MAX;
  }
};

TEST(FatWriteGroup, ClaimsGoOutBeforeLinksAndFreesAfterThem) {
  WriteGroupFixture f;
  RecordingDevice recorder(*f.file);
  FatWriteGroup group(recorder);
  group.SetGeometry(f.geo);
  group.Open(f.table.Bytes());
  // The scratch file grows by the far cluster: claimed, filled, linked;
  // the other file's cluster is freed; all as the volume writes them.
  f.table.Set(kFarCluster, f.table.EndMark());
  ASSERT_EQ(f.table.Flush(group), 0);
  const std::vector<std::uint8_t> pattern(f.geo.bytesPerCluster, 0x55);
  ASSERT_EQ(group.WriteAt(f.geo.ClusterOffset(kFarCluster), pattern), 0);
  // A cluster the disk still gives a file is written only with the links.
  const std::vector<std::uint8_t> rewritten(f.geo.bytesPerCluster, 0x66);
  ASSERT_EQ(group.WriteAt(f.geo.ClusterOffset(f.tail), rewritten), 0);
  f.table.Set(f.tail, kFarCluster);
  f.table.Set(f.other, 0);
  ASSERT_EQ(f.table.Flush(group), 0);
  // A barrier asked for inside the group waits for its end; of its writes
  // only the data into the cluster free on the disk has gone out.
  ASSERT_EQ(group.Sync(), 0);
  ASSERT_EQ(recorder.writes.size(), 1u);
  EXPECT_EQ(recorder.writes[0].offset, f.geo.ClusterOffset(kFarCluster));
  EXPECT_EQ(recorder.writes[0].data, pattern);
  EXPECT_TRUE(recorder.syncsAfter.empty());
  // Reads see what the group holds.
  std::vector<std::uint8_t> back(f.geo.bytesPerCluster);
  ASSERT_EQ(group.ReadAt(f.geo.ClusterOffset(kFarCluster), back), 0);
  EXPECT_EQ(back, pattern);

  ASSERT_EQ(group.Commit(), 0);
  ASSERT_EQ(recorder.syncsAfter.size(), 2u) << "two barriers: after the claims, after the links";
  using Seen = std::vector<std::pair<std::size_t, std::uint32_t>>;
  // The claim goes out first; the links step writes it again with the rest.
  const Seen claim = f.Writes(recorder, kFarCluster);
  ASSERT_FALSE(claim.empty());
  EXPECT_EQ(claim.front(), (std::pair<std::size_t, std::uint32_t>{0, f.table.EndMark()}));
  // The link names the far cluster only after the barrier behind its claim.
  for (const auto& [interval, value] : f.Writes(recorder, f.tail)) {
    if (value == kFarCluster) {
      EXPECT_GE(interval, 1u);
    }
  }
  EXPECT_EQ(f.Writes(recorder, f.tail).back().second, kFarCluster);
  // The free comes after the barrier behind the links.
  for (const auto& [interval, value] : f.Writes(recorder, f.other)) {
    if (value == 0) {
      EXPECT_EQ(interval, 2u);
    }
  }
  EXPECT_EQ(f.Writes(recorder, f.other).back().second, 0u);
  // Data into a cluster free on the disk needs no barrier before it; into
  // one the disk gives a file, it waits for the claims' barrier.
  EXPECT_EQ(f.IntervalOfWriteAt(recorder, f.geo.ClusterOffset(kFarCluster)), 0u);
  EXPECT_EQ(f.IntervalOfWriteAt(recorder, f.geo.ClusterOffset(f.tail)), 1u);

  // Written out, the group leaves the disk as the table holds it.
  FatTable again;
  ASSERT_EQ(again.Load(*f.file, f.geo), 0);
  EXPECT_EQ(again.Get(kFarCluster), f.table.EndMark());
  EXPECT_EQ(again.Get(f.tail), kFarCluster);
  EXPECT_EQ(again.Get(f.other), 0u);
}

TEST(FatWriteGroup, AnotherProgramsChangeWhereTheGroupWritesLeavesTheDiskAsItWas) {
  WriteGroupFixture f;
  RecordingDevice recorder(*f.file);
  FatWriteGroup group(recorder);
  group.SetGeometry(f.geo);
  group.Open(f.table.Bytes());
  f.table.Set(kFarCluster, f.table.EndMark());
  f.table.Set(f.tail, kFarCluster);
  ASSERT_EQ(f.table.Flush(group), 0);
  // Another program claims the next cluster meanwhile (same table sector).
  FatTable theirs;
  ASSERT_EQ(theirs.Load(*f.file, f.geo), 0);
  theirs.Set(kFarCluster + 1, theirs.EndMark());
  ASSERT_EQ(theirs.Flush(*f.file), 0);
  const std::size_t before = recorder.writes.size();
  // Data into the cluster they claimed is not written at once either.
  const std::vector<std::uint8_t> pattern(f.geo.bytesPerCluster, 0x55);
  ASSERT_EQ(group.WriteAt(f.geo.ClusterOffset(kFarCluster + 1), pattern), 0);
  EXPECT_EQ(recorder.writes.size(), before);

  EXPECT_EQ(group.Commit(), FatWriteGroup::kChangedByOthers);
  EXPECT_EQ(recorder.writes.size(), before) << "nothing of the group is written";
  group.Discard();
  FatTable now;
  ASSERT_EQ(now.Load(*f.file, f.geo), 0);
  EXPECT_EQ(now.Get(kFarCluster), 0u);
  EXPECT_EQ(now.Get(kFarCluster + 1), now.EndMark());
  EXPECT_TRUE(now.IsEnd(now.Get(f.tail)));
}

}  // namespace
}  // namespace zarnix::platform::ntctl
