#include "tests/cli/CliSplitMftFixture.h"

#include "platform/FileBlockDevice.h"
#include "platform/ntctl/NtVolumeOpen.h"

#include "tests/platform/NtfsSplitMftFixture.h"

namespace zarnix::testing {

bool BuildCliSplitMftImage(const std::filesystem::path& image, int clusterBytes, bool keptInPlace, CliSplitMft& out,
                           bool manyInRoot) {
  SplitMftImage built;
  SplitMftOptions options;
  options.ClusterBytes = clusterBytes;
  if (keptInPlace) {
    options.BlockerFolder = "/";
    options.BlockerName = "Bootsec.doc";
  }
  if (manyInRoot) options.ManyFolder = "/";
  const bool ok = BuildSplitMftImage(image, built, options);
  out.Files = std::move(built.Files);
  out.Blocker = std::move(built.Blocker);
  out.Folder = std::move(built.Folder);
  return ok;
}

int ScatterMft(const std::filesystem::path& image, int moves) {
  namespace nt = platform::ntctl;
  int err = 0;
  auto device = platform::FileBlockDevice::Open(image, true, {}, err);
  if (!device) return 0;
  nt::NtVolumeOpenResult r = nt::OpenNtVolume(*device, true);
  if (!r.Volume) return 0;
  nt::NtVolumeControl& v = *r.Volume;
  std::unique_ptr<nt::NtFile> mft;
  nt::RetrievalPointers rp;
  nt::NtfsVolumeData d;
  if (v.OpenFileById(0, nt::kAccessReadAttributes, mft) != nt::kOk || v.GetRetrievalPointers(*mft, 0, 4096, rp) != nt::kOk ||
      v.GetNtfsVolumeData(d) != nt::kOk || rp.Extents.empty()) {
    return 0;
  }
  const std::int64_t clusters = rp.Extents.back().NextVcn;
  const std::int64_t fixed = 16 * static_cast<std::int64_t>(d.BytesPerFileRecordSegment) / d.BytesPerCluster;
  std::vector<std::uint8_t> bits(static_cast<std::size_t>((v.TotalClusters() + 7) / 8));
  nt::VolumeBitmapResult br;
  if (v.GetVolumeBitmap(0, bits, br) != nt::kOk) return 0;
  int moved = 0;
  std::int64_t c = v.TotalClusters() - 2;
  for (std::int64_t vcn = fixed; vcn < clusters && moved < moves; vcn += 2) {
    while (c > 0 && ((bits[static_cast<std::size_t>(c / 8)] >> (c % 8)) & 1) != 0) c -= 2;
    if (c <= 0 || v.MoveFile(*mft, vcn, c, 1) != nt::kOk) break;
    ++moved;
    c -= 2;
  }
  return v.Flush() == nt::kOk ? moved : 0;
}

}  // namespace zarnix::testing
