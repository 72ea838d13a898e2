// Speed of the NTFS analysis (MFT scan into the engine tables) on a volume
// with many files in many folders. The image is built once, on first run,
// with libntfs-3g, and kept beside the binary.
#include <benchmark/benchmark.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/EngineState.h"
#include "ntfs/NtVolumeAccess.h"
#include "ntfs/NtfsAnalysis.h"
#include "platform/FileBlockDevice.h"
#include "platform/ntctl/LibNtfs.h"
#include "platform/ntctl/NtVolumeOpen.h"
#include "platform/text/Utf16.h"

namespace {

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 200;

ntfs_inode* Create(ntfs_inode* dir, const std::string& name, bool folder) {
  std::u16string u;
  zarnix::platform::Utf8ToUtf16(name, u);
  return ntfs_create(dir, const_cpu_to_le32(0), reinterpret_cast<ntfschar*>(u.data()), static_cast<u8>(u.size()),
                     folder ? S_IFDIR : S_IFREG);
}

bool BuildImage(const std::filesystem::path& image) {
  {
    std::ofstream f(image, std::ios::binary | std::ios::trunc);
    f.seekp(512ll * 1024 * 1024 - 1);
    f.put('\0');
  }
  const std::string cmd = "mkntfs -F -f -q '" + image.string() + "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return false;
  ntfs_volume* vol = ntfs_mount(image.c_str(), NTFS_MNT_NONE);
  if (vol == nullptr) return false;
  std::vector<std::uint8_t> data(12 * 1024, 0x5A);
  for (int d = 0; d < kFolders; ++d) {
    ntfs_inode* root = ntfs_inode_open(vol, FILE_root);
    ntfs_inode* dir = Create(root, "folder" + std::to_string(d), true);
    ntfs_inode_close(root);
    if (dir == nullptr) break;
    for (int i = 0; i < kFilesPerFolder; ++i) {
      ntfs_inode* ni = Create(dir, "file" + std::to_string(i) + ".dat", false);
      if (ni == nullptr) continue;
      ntfs_attr* na = ntfs_attr_open(ni, AT_DATA, AT_UNNAMED, 0);
      if (na != nullptr) {
        ntfs_attr_pwrite(na, 0, 4096 + (i % 3) * 4096, data.data());
        ntfs_attr_close(na);
      }
      ntfs_inode_close(ni);
    }
    ntfs_inode_close(dir);
  }
  return ntfs_umount(vol, FALSE) == 0;
}

void BM_AnalyzeNtfs(benchmark::State& state) {
  const std::filesystem::path image = std::filesystem::path(ZARNIX_BENCH_DIR) / "ntfs_analyze.img";
  if (!std::filesystem::exists(image) && !BuildImage(image)) {
    state.SkipWithError("cannot build the image");
    return;
  }
  std::int32_t files = 0;
  for (auto _ : state) {
    int err = 0;
    auto device = zarnix::platform::FileBlockDevice::Open(image, false, {}, err);
    auto opened = zarnix::platform::ntctl::OpenNtVolume(*device, false);
    zarnix::engine::EngineState s;
    zarnix::ntfs::NtfsState n;
    s.IsWinNT = s.IsWinXP = s.IsNtfs = true;
    s.DriveName = "E:";
    s.DriveRoot = "E:\\";
    s.MapCellCount = 2000;
    zarnix::engine::ResetPassState(s);
    s.FullAnalysis = true;
    n.Volume = opened.Volume.get();
    if (n.Volume == nullptr || !zarnix::ntfs::ReadNtfsVolumeData(s, n) || !zarnix::ntfs::AnalyzeNtfs(s, n)) {
      state.SkipWithError("analysis failed");
      return;
    }
    files = s.FileCount;
  }
  state.counters["files"] = files;
  state.counters["files_per_s"] = benchmark::Counter(static_cast<double>(files) * static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AnalyzeNtfs)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
