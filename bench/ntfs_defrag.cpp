// Builds a large fragmented NTFS volume (libntfs-3g: pads, every other pad
// deleted, larger files written into the holes) and times one defragment
// of it, printing the clusters and bytes moved.
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/EngineState.h"
#include "engine/PlannedPlacement.h"
#include "engine/VolumePass.h"
#include "ntfs/NtDefrag.h"
#include "ntfs/NtfsAnalysis.h"
#include "ntfs/NtVolumeAccess.h"
#include "platform/FileBlockDevice.h"
#include "platform/ntctl/LibNtfs.h"
#include "platform/ntctl/NtVolumeOpen.h"
#include "platform/text/Utf16.h"

namespace {

ntfs_inode* Create(ntfs_inode* dir, const std::string& name) {
  std::u16string u;
  zarnix::platform::Utf8ToUtf16(name, u);
  return ntfs_create(dir, const_cpu_to_le32(0), reinterpret_cast<ntfschar*>(u.data()), static_cast<u8>(u.size()),
                     S_IFREG);
}

bool WriteFile(ntfs_volume* vol, const std::string& name, std::int64_t bytes, std::vector<std::uint8_t>& chunk) {
  ntfs_inode* root = ntfs_inode_open(vol, FILE_root);
  if (root == nullptr) return false;
  ntfs_inode* ni = Create(root, name);
  ntfs_inode_close(root);
  if (ni == nullptr) return false;
  bool ok = false;
  if (ntfs_attr* na = ntfs_attr_open(ni, AT_DATA, AT_UNNAMED, 0)) {
    ok = true;
    for (std::int64_t at = 0; ok && at < bytes; at += static_cast<std::int64_t>(chunk.size())) {
      const std::int64_t n = std::min<std::int64_t>(static_cast<std::int64_t>(chunk.size()), bytes - at);
      chunk[0] = static_cast<std::uint8_t>(at >> 16);
      ok = ntfs_attr_pwrite(na, at, n, chunk.data()) == n;
    }
    ntfs_attr_close(na);
  }
  ntfs_inode_close(ni);
  return ok;
}

bool Delete(ntfs_volume* vol, const std::string& name) {
  ntfs_inode* root = ntfs_inode_open(vol, FILE_root);
  ntfs_inode* ni = ntfs_pathname_to_inode(vol, nullptr, ("/" + name).c_str());
  if (root == nullptr || ni == nullptr) {
    if (ni) ntfs_inode_close(ni);
    if (root) ntfs_inode_close(root);
    return false;
  }
  std::u16string u;
  zarnix::platform::Utf8ToUtf16(name, u);
  const int rc = ntfs_delete(vol, nullptr, ni, root, reinterpret_cast<ntfschar*>(u.data()), static_cast<u8>(u.size()));
  ntfs_inode_close(root);
  return rc == 0;
}

// files: about how many files the volume ends with (0: one 64 KB pad per
// 512 KB of volume). The pads shrink to make room for more of them.
int Build(const std::filesystem::path& image, int gib, int files) {
  {
    std::ofstream f(image, std::ios::binary | std::ios::trunc);
    f.seekp(static_cast<std::streamoff>(gib) * 1024 * 1024 * 1024 - 1);
    f.put('\0');
  }
  const std::string cmd = "mkntfs -F -f -q '" + image.string() + "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return 2;
  ntfs_volume* vol = ntfs_mount(image.c_str(), NTFS_MNT_NONE);
  if (vol == nullptr) return 2;
  std::vector<std::uint8_t> chunk(1 << 20, 0x5A);
  // About an eighth of the volume in pads (64 KB unless many files are
  // wanted). A filler then takes the free space behind them (all but the
  // MFT zone and a little slack), half of the pads are deleted, and larger
  // files written next can only go into those holes: with 64 KB pads each
  // ends up in ~48 pieces. The filler goes
  // last, leaving the free space at the end of the volume.
  const int bigFiles = gib * 12;
  const int pads = files > bigFiles ? 2 * (files - bigFiles) : gib * 2048;
  const std::int64_t padBytes = std::max<std::int64_t>(
      4096, (static_cast<std::int64_t>(gib) << 27) / pads / 4096 * 4096);
  bool ok = true;
  for (int i = 0; ok && i < pads; ++i) ok = WriteFile(vol, "pad" + std::to_string(i), padBytes, chunk);
  if (ok && ntfs_volume_get_free_space(vol) != 0) ok = false;
  const std::int64_t zone = static_cast<std::int64_t>(vol->mft_zone_end - vol->mft_zone_start);
  const std::int64_t filler =
      (static_cast<std::int64_t>(vol->free_clusters) - zone) * vol->cluster_size - (std::int64_t{16} << 20);
  if (ok && filler > 0) ok = WriteFile(vol, "filler.bin", filler / (1 << 20) * (1 << 20), chunk);
  if (!ok) std::fprintf(stderr, "filler of %lld bytes: %s\n", static_cast<long long>(filler), std::strerror(errno));
  for (int i = 0; ok && i < pads; i += 2) ok = Delete(vol, "pad" + std::to_string(i));
  for (int i = 0; ok && i < bigFiles; ++i) ok = WriteFile(vol, "big" + std::to_string(i) + ".bin", 3 << 20, chunk);
  if (ok) ok = Delete(vol, "filler.bin");
  return ntfs_umount(vol, FALSE) == 0 && ok ? 0 : 2;
}

int Defrag(const std::filesystem::path& image) {
  int err = 0;
  auto device = zarnix::platform::FileBlockDevice::Open(image, true, {}, err);
  if (!device) return 2;
  auto opened = zarnix::platform::ntctl::OpenNtVolume(*device, true);
  if (!opened.Volume) {
    std::fprintf(stderr, "%s\n", opened.Message.c_str());
    return 2;
  }
  zarnix::engine::EngineState s;
  zarnix::ntfs::NtfsState n;
  s.IsWinNT = s.IsWinXP = true;
  s.DriveName = "E:";
  s.DriveRoot = "E:\\";
  s.MapCellCount = 2000;
  const auto t0 = std::chrono::steady_clock::now();
  const zarnix::ntfs::NtDefragOutcome out = zarnix::ntfs::DefragNtfsVolume(s, n, *opened.Volume, nullptr);
  opened.Volume.reset();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double bytes = static_cast<double>(out.MovedClusters) * s.BytesPerCluster;
  std::printf("files_moved %d\nclusters_moved %lld\nbytes_moved %.0f\nseconds %.3f\nmoved_bytes_per_s %.0f\n"
              "fragmented_after %d\n",
              out.MovedFiles, static_cast<long long>(out.MovedClusters), bytes, seconds,
              seconds > 0 ? bytes / seconds : 0.0, static_cast<int>(out.FragmentedAfter));
  if (s.Errors.ErrorOccurred) std::fprintf(stderr, "error: %s [%s]\n", s.Errors.ErrorText.c_str(), s.Errors.ErrorSource.c_str());
  return s.Errors.ErrorOccurred ? 1 : 0;
}

// The placement figures of the image as it stands, for a defragment run by
// another program (the script times zarnix-cli itself): the fragmented
// files and their clusters (every one of them must move at least once),
// and those the analysis keeps in place.
int Census(const std::filesystem::path& image) {
  int err = 0;
  auto device = zarnix::platform::FileBlockDevice::Open(image, false, {}, err);
  if (!device) return 2;
  auto opened = zarnix::platform::ntctl::OpenNtVolume(*device, false);
  zarnix::engine::EngineState s;
  zarnix::ntfs::NtfsState n;
  s.IsWinNT = s.IsWinXP = s.IsNtfs = true;
  s.DriveName = "E:";
  s.DriveRoot = "E:\\";
  s.MapCellCount = 2000;
  zarnix::engine::ResetPassState(s);
  s.FullAnalysis = true;
  s.DefragRequested = true;
  n.Volume = opened.Volume.get();
  if (n.Volume == nullptr || !zarnix::ntfs::ReadNtfsVolumeData(s, n) || !zarnix::ntfs::AnalyzeNtfs(s, n)) return 2;
  long long movable = 0, movableClusters = 0, fixed = 0;
  for (std::int32_t i = 1; i <= s.FileTableCount; ++i) {
    const zarnix::engine::FileEntry& f = s.File(i);
    if ((f.Flags & zarnix::engine::Fragmented) == 0) continue;
    if ((f.Flags & s.NoMoveMask) != 0) {
      ++fixed;
    } else {
      ++movable;
      movableClusters += zarnix::engine::ClustersOf(s, i);
    }
  }
  // The least a defragment that leaves files whole and the volume packed
  // must move, with the fragmented files' runs read from their records.
  const zarnix::engine::PlacementBound bound =
      zarnix::engine::ComputePlacementBound(s, [&](std::int32_t file, zarnix::engine::RunList& runs) {
        return zarnix::ntfs::OpenAndGetFileRuns(s, n, file, zarnix::engine::FilePathOf(s, file), runs) > 0;
      });
  std::printf("CENSUS frag_movable=%lld frag_movable_clusters=%lld frag_fixed=%lld pack_lower_bound_clusters=%lld "
              "files=%d\n",
              movable, movableClusters, fixed, static_cast<long long>(bound.MustMove()), s.FileTableCount);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "C.UTF-8");
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "build" && (argc == 4 || argc == 5))
    return Build(argv[2], std::max(1, std::atoi(argv[3])), argc == 5 ? std::atoi(argv[4]) : 0);
  if (mode == "defrag" && argc == 3) return Defrag(argv[2]);
  if (mode == "census" && argc == 3) return Census(argv[2]);
  std::fprintf(stderr, "usage: %s build IMAGE SIZE_GIB [FILES] | defrag IMAGE | census IMAGE\n", argv[0]);
  return 64;
}
