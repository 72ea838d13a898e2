// Speed of the NTFS analysis (MFT scan into the engine tables) on a large
// volume with many files in many folders, some of them fragmented.
//
// The image is built once with libntfs-3g and cached (default folder
// /var/tmp/zarnix-bench, or $ZARNIX_BENCH_DIR); it is written under a
// temporary name and renamed only when complete, so an interrupted build is
// never mistaken for a finished image.
//
//   bench_ntfs_analyze [benchmark flags]           Google Benchmark run
//   bench_ntfs_analyze --image-path                prints the cached image path
//   bench_ntfs_analyze --build-image               builds the image if absent
//   bench_ntfs_analyze --analyze-once [IMAGE]      one whole analysis: prints
//       "seconds=S peak_rss_kib=K files=F folders=D fragmented=G"
//
// Image parameters (environment, also part of the cached file name):
//   ZARNIX_NTFS_BENCH_GIB      volume size in GiB (sparse)   default 8
//   ZARNIX_NTFS_BENCH_FOLDERS  folders below the root         default 1000
//   ZARNIX_NTFS_BENCH_FILES    files per folder               default 200
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/EngineState.h"
#include "ntfs/NtVolumeAccess.h"
#include "ntfs/NtfsAnalysis.h"
#include "platform/FileBlockDevice.h"
#include "platform/ntctl/LibNtfs.h"
// After LibNtfs.h, which brings the library types this header needs.
extern "C" {
#include <ntfs-3g/lcnalloc.h>
}
#include "platform/ntctl/NtVolumeOpen.h"
#include "platform/text/Utf16.h"

namespace {

// Bumped whenever the way the image is filled changes, so a cached image
// of an older layout is not reused.
constexpr int kLayoutVersion = 2;

struct ImageParams {
  std::int64_t SizeGib = 8;
  int Folders = 1000;
  int FilesPerFolder = 200;
  std::filesystem::path CacheDir = "/var/tmp/zarnix-bench";
};

std::int64_t EnvNumber(const char* name, std::int64_t fallback, std::int64_t low, std::int64_t high) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  if (*end != '\0' || value < low || value > high) {
    std::fprintf(stderr, "%s=%s ignored (expected %lld..%lld)\n", name, text, static_cast<long long>(low),
                 static_cast<long long>(high));
    return fallback;
  }
  return value;
}

ImageParams ParamsFromEnvironment() {
  ImageParams p;
  p.SizeGib = EnvNumber("ZARNIX_NTFS_BENCH_GIB", p.SizeGib, 1, 1024);
  p.Folders = static_cast<int>(EnvNumber("ZARNIX_NTFS_BENCH_FOLDERS", p.Folders, 1, 100000));
  p.FilesPerFolder = static_cast<int>(EnvNumber("ZARNIX_NTFS_BENCH_FILES", p.FilesPerFolder, 2, 100000));
  if (const char* dir = std::getenv("ZARNIX_BENCH_DIR"); dir != nullptr && *dir != '\0') p.CacheDir = dir;
  return p;
}

std::filesystem::path ImagePath(const ImageParams& p) {
  return p.CacheDir / ("ntfs-" + std::to_string(p.SizeGib) + "g-" + std::to_string(p.Folders) + "x" +
                       std::to_string(p.FilesPerFolder) + "-v" + std::to_string(kLayoutVersion) + ".img");
}

ntfs_inode* Create(ntfs_inode* dir, const std::string& name, bool folder) {
  std::u16string u;
  zarnix::platform::Utf8ToUtf16(name, u);
  return ntfs_create(dir, const_cpu_to_le32(0), reinterpret_cast<ntfschar*>(u.data()), static_cast<u8>(u.size()),
                     folder ? S_IFDIR : S_IFREG);
}

bool WriteFile(ntfs_inode* dir, const std::string& name, const std::vector<std::uint8_t>& data, s64 size) {
  ntfs_inode* ni = Create(dir, name, false);
  if (ni == nullptr) return false;
  bool ok = true;
  if (size > 0) {
    ntfs_attr* na = ntfs_attr_open(ni, AT_DATA, AT_UNNAMED, 0);
    const s64 written = na != nullptr ? ntfs_attr_pwrite(na, 0, size, data.data()) : -2;
    ok = written == size;
    if (!ok) std::fprintf(stderr, "wrote %lld of %lld\n", static_cast<long long>(written), static_cast<long long>(size));
    if (na != nullptr) ntfs_attr_close(na);
  }
  // A close can report a stale busy state for inodes that stay in the
  // library's cache; the written data is what matters here.
  ntfs_inode_close(ni);
  return ok;
}

constexpr int kFragmentedPerFolder = 2;
constexpr int kFragmentClusters = 16;

// A file grown one cluster at a time, with the cluster right after each
// piece held by a temporary one-cluster reservation, so every piece lands
// in a new fragment. The reservations are freed afterwards, leaving
// one-cluster holes and a consistent bitmap. (The library's allocator
// keeps files apart, so simply growing files in turns does not fragment.)
bool WriteFragmentedFile(ntfs_volume* vol, ntfs_inode* dir, const std::string& name,
                         const std::vector<std::uint8_t>& data) {
  ntfs_inode* ni = Create(dir, name, false);
  if (ni == nullptr) return false;
  ntfs_attr* na = ntfs_attr_open(ni, AT_DATA, AT_UNNAMED, 0);
  bool ok = na != nullptr;
  std::vector<runlist*> reserved;
  for (int piece = 0; ok && piece < kFragmentClusters; ++piece) {
    ok = ntfs_attr_pwrite(na, static_cast<s64>(piece) * 4096, 4096, data.data()) == 4096;
    const LCN lcn = ok ? ntfs_attr_vcn_to_lcn(na, piece) : -1;
    if (ok && lcn >= 0 && piece + 1 < kFragmentClusters) {
      runlist* rl = ntfs_cluster_alloc(vol, 0, 1, lcn + 1, DATA_ZONE);
      if (rl != nullptr) reserved.push_back(rl);
    }
  }
  if (na != nullptr) ntfs_attr_close(na);
  ntfs_inode_close(ni);
  for (runlist* rl : reserved) {
    if (ntfs_cluster_free_from_rl(vol, rl) != 0) ok = false;
    std::free(rl);
  }
  return ok;
}

// The folders and their small files of 1 to 12 KiB (some resident, most in
// one run), two fragmented files of 64 KiB in each folder.
bool FillVolume(ntfs_volume* vol, const ImageParams& p) {
  std::vector<std::uint8_t> data(12 * 1024, 0x5A);
  ntfs_inode* root = ntfs_inode_open(vol, FILE_root);
  if (root == nullptr) return false;
  bool ok = true;
  const auto started = std::chrono::steady_clock::now();
  for (int d = 0; ok && d < p.Folders; ++d) {
    ntfs_inode* dir = Create(root, "folder" + std::to_string(d), true);
    if (dir == nullptr) {
      std::perror("creating a folder");
      ok = false;
      break;
    }
    for (int g = 0; ok && g < kFragmentedPerFolder; ++g) {
      ok = WriteFragmentedFile(vol, dir, "frag" + std::to_string(g) + ".dat", data);
      if (!ok) std::perror("writing a fragmented file");
    }
    for (int i = kFragmentedPerFolder; ok && i < p.FilesPerFolder; ++i) {
      const s64 size = (i % 25 == 0) ? 300 : 1024 + static_cast<s64>((i * 7919) % (11 * 1024));
      ok = WriteFile(dir, "file" + std::to_string(i) + ".dat", data, size);
      if (!ok) std::perror("writing a file");
    }
    ntfs_inode_close(dir);
    if ((d + 1) % 100 == 0) {
      const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      std::fprintf(stderr, "  %d/%d folders (%.0f s)\n", d + 1, p.Folders, secs);
    }
  }
  ntfs_inode_close(root);
  return ok;
}

bool BuildImage(const ImageParams& p, const std::filesystem::path& image) {
  std::error_code ec;
  std::filesystem::create_directories(image.parent_path(), ec);
  const std::filesystem::path temp = image.string() + ".building";
  std::filesystem::remove(temp, ec);
  {
    std::ofstream f(temp, std::ios::binary | std::ios::trunc);
    if (!f) return false;
    f.seekp(p.SizeGib * 1024 * 1024 * 1024 - 1);
    f.put('\0');
    if (!f) return false;
  }
  std::fprintf(stderr, "building %s (%lld GiB, %d folders x %d files)\n", image.c_str(),
               static_cast<long long>(p.SizeGib), p.Folders, p.FilesPerFolder);
  // The temp path is ours (cache folder + fixed name); quoting guards spaces.
  const std::string cmd = "mkntfs -F -f -q '" + temp.string() + "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return false;
  ntfs_volume* vol = ntfs_mount(temp.c_str(), NTFS_MNT_NONE);
  if (vol == nullptr) {
    std::perror("ntfs_mount");
    return false;
  }
  const bool filled = FillVolume(vol, p);
  const bool unmounted = ntfs_umount(vol, FALSE) == 0;
  if (!filled || !unmounted) {
    std::filesystem::remove(temp, ec);
    return false;
  }
  std::filesystem::rename(temp, image, ec);
  return !ec;
}

bool EnsureImage(const ImageParams& p, const std::filesystem::path& image) {
  return std::filesystem::exists(image) || BuildImage(p, image);
}

struct AnalysisResult {
  bool Ok = false;
  std::int32_t Files = 0;
  std::int32_t Folders = 0;
  std::int32_t Fragmented = 0;
};

AnalysisResult AnalyzeOnce(const std::filesystem::path& image) {
  AnalysisResult r;
  int err = 0;
  auto device = zarnix::platform::FileBlockDevice::Open(image, false, {}, err);
  if (device == nullptr) return r;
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
  if (n.Volume == nullptr || !zarnix::ntfs::ReadNtfsVolumeData(s, n) || !zarnix::ntfs::AnalyzeNtfs(s, n)) return r;
  r.Ok = true;
  r.Files = s.FileCount;
  r.Folders = s.FolderCount;
  r.Fragmented = s.FragmentedCount;
  return r;
}

void BM_AnalyzeNtfs(benchmark::State& state) {
  const ImageParams p = ParamsFromEnvironment();
  const std::filesystem::path image = ImagePath(p);
  if (!EnsureImage(p, image)) {
    state.SkipWithError("cannot build the image");
    return;
  }
  std::int32_t files = 0;
  for (auto _ : state) {
    const AnalysisResult r = AnalyzeOnce(image);
    if (!r.Ok) {
      state.SkipWithError("analysis failed");
      return;
    }
    files = r.Files;
  }
  state.counters["files"] = files;
  state.counters["files_per_s"] = benchmark::Counter(static_cast<double>(files) * static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AnalyzeNtfs)->Unit(benchmark::kMillisecond)->Iterations(3);

int AnalyzeOnceMain(const std::filesystem::path& image) {
  const auto started = std::chrono::steady_clock::now();
  const AnalysisResult r = AnalyzeOnce(image);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (!r.Ok) {
    std::fprintf(stderr, "analysis of %s failed\n", image.c_str());
    return 1;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("seconds=%.3f peak_rss_kib=%ld files=%d folders=%d fragmented=%d\n", secs, usage.ru_maxrss, r.Files,
              r.Folders, r.Fragmented);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const ImageParams p = ParamsFromEnvironment();
  if (argc >= 2 && std::strcmp(argv[1], "--image-path") == 0) {
    std::printf("%s\n", ImagePath(p).c_str());
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "--build-image") == 0) {
    if (!EnsureImage(p, ImagePath(p))) {
      std::fprintf(stderr, "cannot build %s\n", ImagePath(p).c_str());
      return 1;
    }
    std::printf("%s\n", ImagePath(p).c_str());
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "--analyze-once") == 0) {
    return AnalyzeOnceMain(argc >= 3 ? std::filesystem::path(argv[2]) : ImagePath(p));
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
