// Builds a large fragmented NTFS volume (libntfs-3g: pads, every other pad
// deleted, larger files written into the holes) and times one defragment
// of it, printing the clusters and bytes moved.
//
// `heavy` builds one fragmented the way a busy disk is: the free space cut
// into runs of 16 clusters by blocker files, files in folders of 250,
// several open at once and appended a cluster or two at a time in turn
// into those runs, one-cluster blocker files written between the appends; all
// blockers deleted at the end, then 8 % of the files. Every byte of a file tells which file and which place in it it
// is, and `verify` reads every file back and compares.
#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <cstdint>
#include <span>
#include <sys/stat.h>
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

ntfs_inode* Create(ntfs_inode* dir, const std::string& name, mode_t type = S_IFREG) {
  std::u16string u;
  zarnix::platform::Utf8ToUtf16(name, u);
  return ntfs_create(dir, const_cpu_to_le32(0), reinterpret_cast<ntfschar*>(u.data()), static_cast<u8>(u.size()),
                     type);
}

// splitmix64: the same sequence on every compiler and library.
struct Rng {
  std::uint64_t state;
  std::uint64_t Next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::uint64_t Between(std::uint64_t lo, std::uint64_t hi) { return lo + Next() % (hi - lo + 1); }
};

// The bytes of file `file` from offset on (offset a multiple of 8): a
// word per 8 bytes drawn from the file's number and the word's place.
void HeavyContent(std::uint64_t file, std::uint64_t offset, std::span<std::uint8_t> out) {
  for (std::size_t k = 0; k < out.size(); k += 8) {
    Rng r{(file << 36) ^ ((offset + k) / 8)};
    const std::uint64_t v = r.Next();
    std::memcpy(out.data() + k, &v, std::min<std::size_t>(8, out.size() - k));
  }
}

// The sizes of the FAT fill, divided by the divisor given.
std::uint64_t DrawSize(Rng& rng) {
  const std::uint64_t pick = rng.Between(0, 99);
  if (pick < 60) return rng.Between(1, 32 * 1024);
  if (pick < 90) return rng.Between(32 * 1024, 256 * 1024);
  if (pick < 99) return rng.Between(256 * 1024, 2 * 1024 * 1024);
  return rng.Between(2 * 1024 * 1024, 16 * 1024 * 1024);
}

std::string HeavyFolder(std::uint64_t d) { return "d" + std::to_string(d); }
std::string HeavyName(std::uint64_t i) { return "f" + std::to_string(i) + ".dat"; }
constexpr std::uint64_t kHeavyPerFolder = 250;

bool DeleteIn(ntfs_volume* vol, const std::string& folder, const std::string& name) {
  ntfs_inode* dir = ntfs_pathname_to_inode(vol, nullptr, ("/" + folder).c_str());
  ntfs_inode* ni = dir ? ntfs_pathname_to_inode(vol, dir, name.c_str()) : nullptr;
  if (dir == nullptr || ni == nullptr) {
    if (ni) ntfs_inode_close(ni);
    if (dir) ntfs_inode_close(dir);
    return false;
  }
  std::u16string u;
  zarnix::platform::Utf8ToUtf16(name, u);
  // ntfs_delete closes both inodes.
  return ntfs_delete(vol, nullptr, ni, dir, reinterpret_cast<ntfschar*>(u.data()), static_cast<u8>(u.size())) == 0;
}

int BuildHeavy(const std::filesystem::path& image, int gib, std::uint64_t files, std::uint64_t divisor) {
  {
    std::ofstream f(image, std::ios::binary | std::ios::trunc);
    f.seekp(static_cast<std::streamoff>(gib) * 1024 * 1024 * 1024 - 1);
    f.put('\0');
  }
  const std::string cmd = "mkntfs -F -f -q '" + image.string() + "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return 2;
  ntfs_volume* vol = ntfs_mount(image.c_str(), NTFS_MNT_NONE);
  if (vol == nullptr) return 2;
  const std::uint64_t cluster = vol->cluster_size;
  Rng rng{20261215};
  ntfs_inode* root = ntfs_inode_open(vol, FILE_root);
  bool ok = root != nullptr;
  // The library's allocator gives each new file a region of its own and
  // grows it in place, so files written in turn would not cut each other.
  // Walls of 8 clusters first take the whole volume but the MFT zone;
  // two of every three go again, leaving free runs of 16 clusters that
  // the appends must share.
  constexpr std::uint64_t kBlockerClusters = 8;
  std::vector<std::pair<std::uint64_t, std::string>> walls;  // (folder, name)
  {
    std::vector<s64> wallLcn;  // where each wall begins
    std::vector<std::uint8_t> fill(kBlockerClusters * cluster, 0xB0);
    const std::int64_t zone = static_cast<std::int64_t>(vol->mft_zone_end - vol->mft_zone_start);
    ntfs_inode* wallDir = nullptr;
    std::uint64_t wallFolder = 0;
    for (std::uint64_t k = 0; ok; ++k) {
      if (ntfs_volume_get_free_space(vol) != 0) ok = false;
      if (!ok || vol->free_clusters - zone < static_cast<s64>(4 * kBlockerClusters)) break;
      if (k % kHeavyPerFolder == 0) {
        if (wallDir) ntfs_inode_close_in_dir(wallDir, root);
        wallFolder = k / kHeavyPerFolder;
        wallDir = Create(root, "w" + std::to_string(wallFolder), S_IFDIR);
        if (wallDir == nullptr) ok = false;
      }
      walls.emplace_back(wallFolder, "w" + std::to_string(k));
      ntfs_inode* w = ok ? Create(wallDir, walls.back().second) : nullptr;
      ntfs_attr* wa = w ? ntfs_attr_open(w, AT_DATA, AT_UNNAMED, 0) : nullptr;
      ok = wa != nullptr && ntfs_attr_pwrite(wa, 0, static_cast<s64>(fill.size()), fill.data()) ==
                                static_cast<s64>(fill.size());
      wallLcn.push_back(ok && wa->rl != nullptr ? wa->rl[0].lcn : -1);
      if (wa) ntfs_attr_close(wa);
      // Closed through the open folder: closing it alone updates the
      // folder's entry through a second copy of the folder, which the open
      // one then writes over.
      if (w) ntfs_inode_close_in_dir(w, wallDir);
    }
    if (wallDir) ntfs_inode_close_in_dir(wallDir, root);
    // No copy of the root stays open while deletes change it through their own.
    ntfs_inode_close(root);
    // The library spreads new files over the volume: two of every three
    // walls in the order they lie on it go.
    std::vector<std::size_t> byPlace(walls.size());
    for (std::size_t k = 0; k < byPlace.size(); ++k) byPlace[k] = k;
    std::sort(byPlace.begin(), byPlace.end(), [&](std::size_t a, std::size_t b) { return wallLcn[a] < wallLcn[b]; });
    std::vector<std::pair<std::uint64_t, std::string>> kept;
    for (std::size_t j = 0; ok && j < byPlace.size(); ++j) {
      const auto& wall = walls[byPlace[j]];
      if (j % 3 == 2) kept.push_back(wall);
      else ok = DeleteIn(vol, "w" + std::to_string(wall.first), wall.second);
    }
    walls = std::move(kept);
    if (!ok) std::fprintf(stderr, "the blockers: %s\n", std::strerror(errno));
    root = ntfs_inode_open(vol, FILE_root);
    ok = ok && root != nullptr;
  }
  // Blockers live beside the files of their folder: their names, to delete them.
  std::vector<std::pair<std::uint64_t, std::string>> blockers;
  std::vector<std::uint8_t> bytes, zeros(3 * cluster, 0xB1);
  struct Open {
    std::uint64_t index, size, written;
    ntfs_inode* ni;
    ntfs_attr* na;
  };
  const std::uint64_t folders = (files + kHeavyPerFolder - 1) / kHeavyPerFolder;
  for (std::uint64_t d = 0; ok && d < folders; ++d) {
    ntfs_inode* dir = Create(root, HeavyFolder(d), S_IFDIR);
    if (dir == nullptr) {
      ok = false;
      break;
    }
    std::vector<Open> open;
    std::uint64_t next = d * kHeavyPerFolder;
    const std::uint64_t end = std::min(files, next + kHeavyPerFolder);
    std::uint64_t width = 1;
    while (ok && (next < end || !open.empty())) {
      if (open.empty()) width = rng.Between(0, 99) < 10 ? 1 : rng.Between(2, 4);
      while (ok && open.size() < width && next < end) {
        Open o{next, std::max<std::uint64_t>(DrawSize(rng) / divisor, 1), 0, nullptr, nullptr};
        o.ni = Create(dir, HeavyName(next));
        o.na = o.ni ? ntfs_attr_open(o.ni, AT_DATA, AT_UNNAMED, 0) : nullptr;
        ok = o.na != nullptr;
        open.push_back(o);
        ++next;
      }
      if (!ok) break;
      const std::size_t pick = static_cast<std::size_t>(rng.Between(0, open.size() - 1));
      Open& o = open[pick];
      const std::uint64_t n = std::min(rng.Between(1, 2) * cluster, o.size - o.written);
      bytes.resize(n);
      HeavyContent(o.index, o.written, bytes);
      ok = ntfs_attr_pwrite(o.na, static_cast<s64>(o.written), static_cast<s64>(n), bytes.data()) ==
           static_cast<s64>(n);
      o.written += n;
      // Now and then another program's small file lands between the appends.
      if (!ok) std::fprintf(stderr, "appending to %s: %s\n", HeavyName(o.index).c_str(), std::strerror(errno));
      if (ok && rng.Between(0, 99) < 5) {
        blockers.emplace_back(d, "b" + std::to_string(blockers.size()));
        ntfs_inode* b = Create(dir, blockers.back().second);
        ntfs_attr* ba = b ? ntfs_attr_open(b, AT_DATA, AT_UNNAMED, 0) : nullptr;
        const s64 len = static_cast<s64>(cluster);
        ok = ba != nullptr && ntfs_attr_pwrite(ba, 0, len, zeros.data()) == len;
        if (ba) ntfs_attr_close(ba);
        if (b) ntfs_inode_close_in_dir(b, dir);
      }
      if (o.written >= o.size) {
        ntfs_attr_close(o.na);
        ntfs_inode_close_in_dir(o.ni, dir);
        open.erase(open.begin() + static_cast<std::ptrdiff_t>(pick));
        if (width > 1 && rng.Between(0, 1) == 0) --width;
      }
    }
    for (Open& o : open) {
      if (o.na) ntfs_attr_close(o.na);
      if (o.ni) ntfs_inode_close_in_dir(o.ni, dir);
    }
    ntfs_inode_close_in_dir(dir, root);
  }
  if (root) ntfs_inode_close(root);
  if (!ok) std::fprintf(stderr, "writing the files: %s\n", std::strerror(errno));
  for (std::size_t k = 0; ok && k < walls.size(); ++k) ok = DeleteIn(vol, "w" + std::to_string(walls[k].first), walls[k].second);
  for (std::size_t b = 0; ok && b < blockers.size(); ++b) {
    ok = DeleteIn(vol, HeavyFolder(blockers[b].first), blockers[b].second);
    if (!ok) std::fprintf(stderr, "deleting blocker %zu: %s\n", b, std::strerror(errno));
  }
  std::uint64_t deleted = 0;
  for (std::uint64_t i = 0; ok && i < files; ++i) {
    if (rng.Between(0, 99) >= 8) continue;
    ok = DeleteIn(vol, HeavyFolder(i / kHeavyPerFolder), HeavyName(i));
    ++deleted;
  }
  std::printf("heavily fragmented: %llu files in %llu folders, %llu blockers, %llu deleted\n",
              static_cast<unsigned long long>(files), static_cast<unsigned long long>(folders),
              static_cast<unsigned long long>(blockers.size()), static_cast<unsigned long long>(deleted));
  return ntfs_umount(vol, FALSE) == 0 && ok ? 0 : 2;
}

// Every file of a heavy volume read back and compared with what it was
// written with; deleted files are skipped by their absence.
int VerifyHeavy(const std::filesystem::path& image, std::uint64_t files) {
  ntfs_volume* vol = ntfs_mount(image.c_str(), NTFS_MNT_RDONLY);
  if (vol == nullptr) return 2;
  std::uint64_t checked = 0, bad = 0;
  std::vector<std::uint8_t> got, want;
  for (std::uint64_t i = 0; i < files; ++i) {
    const std::string path = "/" + HeavyFolder(i / kHeavyPerFolder) + "/" + HeavyName(i);
    ntfs_inode* ni = ntfs_pathname_to_inode(vol, nullptr, path.c_str());
    if (ni == nullptr) continue;
    ++checked;
    bool same = false;
    if (ntfs_attr* na = ntfs_attr_open(ni, AT_DATA, AT_UNNAMED, 0)) {
      const auto size = static_cast<std::size_t>(na->data_size);
      got.resize(size);
      want.resize(size);
      HeavyContent(i, 0, want);
      same = ntfs_attr_pread(na, 0, static_cast<s64>(size), got.data()) == static_cast<s64>(size) && got == want;
      ntfs_attr_close(na);
    }
    ntfs_inode_close(ni);
    if (!same) {
      if (bad < 10) std::fprintf(stderr, "%s differs\n", path.c_str());
      ++bad;
    }
  }
  ntfs_umount(vol, FALSE);
  std::printf("VERIFY files=%llu differing=%llu\n", static_cast<unsigned long long>(checked),
              static_cast<unsigned long long>(bad));
  return bad == 0 && checked > 0 ? 0 : 1;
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
  if (mode == "heavy" && argc == 6)
    return BuildHeavy(argv[2], std::max(1, std::atoi(argv[3])), std::strtoull(argv[4], nullptr, 10),
                      std::max<std::uint64_t>(1, std::strtoull(argv[5], nullptr, 10)));
  if (mode == "verify" && argc == 4) return VerifyHeavy(argv[2], std::strtoull(argv[3], nullptr, 10));
  if (mode == "defrag" && argc == 3) return Defrag(argv[2]);
  if (mode == "census" && argc == 3) return Census(argv[2]);
  std::fprintf(stderr,
               "usage: %s build IMAGE SIZE_GIB [FILES] | heavy IMAGE SIZE_GIB FILES DIVISOR | verify IMAGE FILES |\n"
               "       defrag IMAGE | census IMAGE\n",
               argv[0]);
  return 64;
}
