// Whole-volume FAT defragment on a large image, the way the program runs
// it on Windows 98 (emulated device, device session, FAT reader, FAT move
// phases), with the figures the placement is judged by.
//
//   bench_fat_defrag_image fill IMAGE [DIVISOR]  fills a freshly made FAT32 image
//                                                (file sizes divided by DIVISOR)
//   bench_fat_defrag_image build-analyze-image IMAGE FOLDERS FILES_PER_FOLDER
//   bench_fat_defrag_image small-files IMAGE FILES  tables only: files of 1-6 clusters,
//                                                written several at a time, 8 % deleted
//   bench_fat_defrag_image heavy IMAGE FILES DIVISOR  the same with the fill's sizes
//                                                divided by DIVISOR, each cluster's content checkable
//   bench_fat_defrag_image verify IMAGE           every file of a heavy image as written?
//   bench_fat_defrag_image defrag IMAGE [--no-strategic]
//                                                analyses, defragments, analyses again
//
// The images are made by mkfs.fat (see fat_defrag_image.sh); the files are
// written through the platform's FAT file service.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/EngineState.h"
#include "engine/IndexCast.h"
#include "engine/VolumePass.h"
#include "fat/DefragCommand.h"
#include "platform/BlockDevice.h"
#include "platform/Clock.h"
#include "platform/FileBlockDevice.h"
#include "platform/files/DriveFiles.h"
#include "platform/files/OpenDrive.h"
#include "platform/ondisk/FatLayout.h"

using namespace zarnix;

namespace {

using zarnix::engine::AsIndex;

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

// Passes everything through but makes the per-operation syncs of the file
// service free while an image is filled: one sync at the end is enough for
// an image nobody uses yet.
class NoSyncDevice final : public platform::BlockDevice {
 public:
  explicit NoSyncDevice(std::unique_ptr<platform::FileBlockDevice> inner) : inner_(std::move(inner)) {}
  std::uint64_t SizeBytes() const override { return inner_->SizeBytes(); }
  bool IsWritable() const override { return inner_->IsWritable(); }
  platform::IoStatus ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
    return inner_->ReadAt(offset, out);
  }
  platform::IoStatus WriteAt(std::uint64_t offset, std::span<const std::uint8_t> data) override {
    return inner_->WriteAt(offset, data);
  }
  platform::IoStatus Sync() override { return 0; }
  std::string Describe() const override { return inner_->Describe(); }

 private:
  std::unique_ptr<platform::FileBlockDevice> inner_;
};

// Counts what the defragment writes: data-area writes of at least a cluster
// are the copies of moved files; smaller ones are entries and FAT sectors.
class CountingDevice final : public platform::BlockDevice {
 public:
  explicit CountingDevice(platform::BlockDevice& inner) : inner_(inner) {}
  std::uint64_t SizeBytes() const override { return inner_.SizeBytes(); }
  bool IsWritable() const override { return inner_.IsWritable(); }
  platform::IoStatus ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
    ++reads;
    readBytes += out.size();
    return inner_.ReadAt(offset, out);
  }
  platform::IoStatus WriteAt(std::uint64_t offset, std::span<const std::uint8_t> data) override {
    ++writes;
    writtenBytes += data.size();
    if (offset >= dataStart && data.size() >= clusterBytes) dataBytes += data.size();
    return inner_.WriteAt(offset, data);
  }
  platform::IoStatus Sync() override {
    ++syncs;
    const auto t0 = std::chrono::steady_clock::now();
    const platform::IoStatus st = inner_.Sync();
    syncSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return st;
  }
  std::string Describe() const override { return inner_.Describe(); }

  std::uint64_t dataStart = ~0ull;
  std::uint64_t clusterBytes = ~0ull;
  std::uint64_t reads = 0, readBytes = 0, writes = 0, writtenBytes = 0, dataBytes = 0, syncs = 0;
  double syncSeconds = 0;

 private:
  platform::BlockDevice& inner_;
};

// Splits the moved bytes by the phase the engine announced ("Defragmenting",
// "Packing"), in the order the phases ran.
class PhaseUi final : public engine::EngineUi {
 public:
  explicit PhaseUi(const CountingDevice& device) : device_(device) {}
  void SetProgressPhase(const std::string& caption, const std::string&, const std::string&) override {
    if (!phases.empty() && phases.back().first == caption) return;
    Close();
    phases.emplace_back(caption, 0);
    startBytes_ = device_.dataBytes;
  }
  void Close() {
    if (!phases.empty()) phases.back().second += device_.dataBytes - startBytes_;
    startBytes_ = device_.dataBytes;
  }
  std::vector<std::pair<std::string, std::uint64_t>> phases;

 private:
  const CountingDevice& device_;
  std::uint64_t startBytes_ = 0;
};

std::unique_ptr<platform::FileBlockDevice> OpenImage(const std::string& path) {
  int err = 0;
  auto dev = platform::FileBlockDevice::Open(path, true, platform::FileRange{}, err);
  if (!dev) std::fprintf(stderr, "cannot open %s: %s\n", path.c_str(), std::strerror(err));
  return dev;
}

std::unique_ptr<platform::files::DriveFiles> OpenFiles(const std::string& path) {
  auto dev = OpenImage(path);
  if (!dev) return nullptr;
  auto files = platform::files::OpenVolumeFiles(std::make_unique<NoSyncDevice>(std::move(dev)), {});
  if (files) return files.release_value();
  std::fprintf(stderr, "cannot open the files of %s: %s\n", path.c_str(), files.error().message.c_str());
  return nullptr;
}

// Points the FSInfo next-free hint back at the start, so the next files
// land in the holes the deleted ones left.
bool RewindNextFree(const std::string& path) {
  auto dev = OpenImage(path);
  if (!dev) return false;
  std::vector<std::uint8_t> boot(512);
  if (dev->ReadAt(0, boot) != 0) return false;
  const std::uint64_t bps = ondisk::fat::boot::BytesPerSector::Get(boot);
  const std::uint64_t fsinfoSector = ondisk::fat::boot::fat32::FsInfoSector::Get(boot);
  if (bps < 512 || bps > 4096 || fsinfoSector == 0) return false;
  std::vector<std::uint8_t> sector(AsIndex(static_cast<std::int64_t>(bps)));
  if (dev->ReadAt(fsinfoSector * bps, sector) != 0) return false;
  if (ondisk::fat::fsinfo::LeadSignature::Get(sector) != ondisk::fat::fsinfo::kLeadSignature) return false;
  ondisk::fat::fsinfo::NextFree::Set(sector, 2);
  return dev->WriteAt(fsinfoSector * bps, sector) == 0 && dev->Sync() == 0;
}

// A deterministic mix: many small files, fewer medium, a few large ones.
std::uint64_t DrawSize(Rng& rng) {
  const std::uint64_t pick = rng.Between(0, 99);
  if (pick < 60) return rng.Between(1, 32 * 1024);
  if (pick < 90) return rng.Between(32 * 1024, 256 * 1024);
  if (pick < 99) return rng.Between(256 * 1024, 2 * 1024 * 1024);
  return rng.Between(2 * 1024 * 1024, 16 * 1024 * 1024);
}

struct Pattern {
  std::vector<std::uint8_t> bytes;
  Pattern() : bytes(32u * 1024 * 1024) {
    Rng rng{12345};
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
      const std::uint64_t v = rng.Next();
      std::memcpy(&bytes[i], &v, 8);
    }
  }
  // Content of file number n (sizes up to 16 MiB).
  std::span<const std::uint8_t> For(std::uint64_t n, std::uint64_t size) const {
    const std::uint64_t start = (n * 4099) % (bytes.size() - 16u * 1024 * 1024);
    return {bytes.data() + start, AsIndex(static_cast<std::int64_t>(size))};
  }
};

bool Write(platform::files::DriveFiles& drive, const std::string& path, std::span<const std::uint8_t> data) {
  if (platform::files::FileStatus st = platform::files::WriteWholeFile(drive, path, data)) {
    std::fprintf(stderr, "writing %s: %s\n", path.c_str(), std::strerror(st));
    return false;
  }
  return true;
}

std::string FilePath(int folder, int file, const char* stem) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "\\Folder %03d\\%s %04d.dat", folder, stem, file);
  return buf;
}

// Fills a fresh FAT32 image: files of the mixed sizes up to about 55% of
// the volume, every other one deleted, then files three times as large
// written from the start of the volume so they spread over several holes.
// divisor scales every drawn size down, for many more files on the same
// volume (8 gives ~20,000 files on 2 GiB).
int Fill(const std::string& image, std::uint64_t divisor) {
  const Pattern pattern;
  auto DrawSize = [divisor](Rng& r) { return std::max<std::uint64_t>(::DrawSize(r) / divisor, 1); };
  Rng rng{20261213};
  std::uint64_t volumeBytes = 0;
  std::vector<std::string> written;
  {
    auto drive = OpenFiles(image);
    if (!drive) return 1;
    platform::files::SpaceInfo space;
    if (drive->Space(space) != 0) return 1;
    volumeBytes = space.totalBytes;
    const std::uint64_t target = volumeBytes / 100 * 55;
    std::uint64_t used = 0;
    constexpr int kPerFolder = 100;
    for (int n = 0; used < target; ++n) {
      const int folder = n / kPerFolder;
      if (n % kPerFolder == 0) drive->MakeFolder("\\Folder " + std::to_string(1000 + folder).substr(1));
      const std::uint64_t size = DrawSize(rng);
      const std::string path = FilePath(folder, n % kPerFolder, "file");
      if (!Write(*drive, path, pattern.For(static_cast<std::uint64_t>(n), size))) return 1;
      written.push_back(path);
      used += size;
    }
    std::uint64_t freed = 0;
    for (std::size_t i = 0; i < written.size(); i += 2) {
      platform::files::FileInfo info;
      drive->Stat(written[i], info);
      freed += info.size;
      if (drive->Delete(written[i]) != 0) return 1;
    }
    if (drive->Flush() != 0) return 1;
    std::printf("first fill: %zu files, %llu bytes; deleted %zu (%llu bytes)\n", written.size(),
                static_cast<unsigned long long>(used), (written.size() + 1) / 2,
                static_cast<unsigned long long>(freed));
  }
  if (!RewindNextFree(image)) {
    std::fprintf(stderr, "cannot rewind the next-free hint\n");
    return 1;
  }
  auto drive = OpenFiles(image);
  if (!drive) return 1;
  // Refill about 90% of what was deleted, with files 3 times as large.
  const std::uint64_t refillTarget = volumeBytes / 100 * 55 / 2 * 9 / 10;
  std::uint64_t refilled = 0;
  int count = 0;
  for (; refilled < refillTarget; ++count) {
    const std::uint64_t size = std::min<std::uint64_t>(DrawSize(rng) * 3, 16u * 1024 * 1024);
    const std::string path = FilePath(count / 100, count % 100, "refill");
    if (!Write(*drive, path, pattern.For(static_cast<std::uint64_t>(count) + 7777777u, size))) return 1;
    refilled += size;
  }
  if (drive->Flush() != 0) return 1;
  drive.reset();
  if (auto dev = OpenImage(image); !dev || dev->Sync() != 0) return 1;
  std::printf("refill: %d files, %llu bytes\n", count, static_cast<unsigned long long>(refilled));
  return 0;
}

// Many small files in many folders, a part of them fragmented: the image
// the analysis is timed on.
int BuildAnalyzeImage(const std::string& image, int folders, int perFolder) {
  const Pattern pattern;
  Rng rng{7};
  auto drive = OpenFiles(image);
  if (!drive) return 1;
  for (int d = 0; d < folders; ++d) {
    char name[32];
    std::snprintf(name, sizeof name, "\\Folder %04d", d);
    if (drive->MakeFolder(name) != 0) return 1;
    for (int f = 0; f < perFolder; ++f) {
      char path[96];
      std::snprintf(path, sizeof path, "%s\\file %03d with a longer name.dat", name, f);
      const std::uint64_t size = rng.Between(1, 12 * 1024);
      if (!Write(*drive, path, pattern.For(static_cast<std::uint64_t>(d * perFolder + f), size))) return 1;
    }
  }
  // Every other file of the first tenth of the folders goes; larger files
  // fill the holes.
  for (int d = 0; d < folders / 10; ++d) {
    for (int f = 0; f < perFolder; f += 2) {
      char path[96];
      std::snprintf(path, sizeof path, "\\Folder %04d\\file %03d with a longer name.dat", d, f);
      if (drive->Delete(path) != 0) return 1;
    }
  }
  if (drive->Flush() != 0) return 1;
  drive.reset();
  if (!RewindNextFree(image)) return 1;
  drive = OpenFiles(image);
  if (!drive) return 1;
  for (int d = 0; d < folders / 10; ++d) {
    char name[32];
    std::snprintf(name, sizeof name, "\\Refill %04d", d);
    if (drive->MakeFolder(name) != 0) return 1;
    for (int f = 0; f < perFolder / 2; ++f) {
      char path[96];
      std::snprintf(path, sizeof path, "%s\\refill %02d.bin", name, f);
      if (!Write(*drive, path, pattern.For(static_cast<std::uint64_t>(900000 + d * perFolder + f), 20 * 1024)))
        return 1;
    }
  }
  if (drive->Flush() != 0) return 1;
  drive.reset();
  if (auto dev = OpenImage(image); !dev || dev->Sync() != 0) return 1;
  return 0;
}

// ---------------------------------------------------------------------------
// The small-file scale series: a FAT32 volume (made by mkfs.fat) filled
// with files of 1 to 6 clusters the way DOS leaves them: several files
// open at once, each appended 1 to 4 clusters at a time from the next
// free cluster, so a file written beside others is cut where their
// appends fell; then about 8 % of the files deleted. Only the tables are
// written (allocation table, folders, FSInfo): the data area stays sparse,
// so an image of a million files costs a few MiB on disk and seconds to
// build.
//
// The heavily fragmented volume is made the same way with the mixed sizes
// of the fill (divided by a divisor), more files open at once, and every
// cluster of every file written with content that tells which file and
// which of its clusters it is (HeavyContent), so a defragment's result can
// be checked byte for byte (verify).

struct SmallFileGeometry {
  std::uint64_t bytesPerSector = 0;
  std::uint64_t clusterBytes = 0;
  std::uint64_t fatOffset = 0;     // byte offset of the first FAT
  std::uint64_t fatBytes = 0;      // one copy
  std::uint64_t fatCount = 0;
  std::uint64_t dataOffset = 0;    // byte offset of cluster 2
  std::uint64_t clusters = 0;      // data clusters: 2 .. clusters + 1
  std::uint64_t rootCluster = 0;
  std::uint64_t fsInfoOffset = 0;
  std::uint64_t ClusterOffset(std::uint64_t c) const { return dataOffset + (c - 2) * clusterBytes; }
};

bool ReadSmallFileGeometry(platform::BlockDevice& dev, SmallFileGeometry& g) {
  std::vector<std::uint8_t> boot(512);
  if (dev.ReadAt(0, boot) != 0) return false;
  namespace b = ondisk::fat::boot;
  g.bytesPerSector = b::BytesPerSector::Get(boot);
  const std::uint64_t spc = b::SectorsPerCluster::Get(boot);
  const std::uint64_t reserved = b::ReservedSectors::Get(boot);
  g.fatCount = b::FatCount::Get(boot);
  const std::uint64_t fatSectors = b::fat32::FatSize32::Get(boot);
  const std::uint64_t total = b::TotalSectors32::Get(boot);
  if (g.bytesPerSector < 512 || g.bytesPerSector > 4096 || spc == 0 || g.fatCount == 0 || fatSectors == 0 ||
      b::FatSize16::Get(boot) != 0 || b::RootEntryCount::Get(boot) != 0)
    return false;
  g.clusterBytes = spc * g.bytesPerSector;
  g.fatOffset = reserved * g.bytesPerSector;
  g.fatBytes = fatSectors * g.bytesPerSector;
  g.dataOffset = (reserved + g.fatCount * fatSectors) * g.bytesPerSector;
  const std::uint64_t dataSectors = total - (reserved + g.fatCount * fatSectors);
  g.clusters = std::min(dataSectors / spc, g.fatBytes / 4 - 2);
  g.rootCluster = b::fat32::RootCluster::Get(boot);
  g.fsInfoOffset = b::fat32::FsInfoSector::Get(boot) * g.bytesPerSector;
  return g.rootCluster == 2 && g.fsInfoOffset != 0;
}

// An 8.3 entry (name padded with blanks, as stored) in out.
void PutEntry(std::span<std::uint8_t> out, const char (&name)[12], std::uint8_t attributes, std::uint64_t first,
              std::uint64_t size) {
  namespace d = ondisk::fat::dirent;
  d::Name::Set(out, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(name), 11));
  d::Attributes::Set(out, attributes);
  d::CreateDate::Set(out, static_cast<std::uint16_t>((19 << 9) | (6 << 5) | 15));  // 15 June 1999
  d::WriteDate::Set(out, static_cast<std::uint16_t>((19 << 9) | (6 << 5) | 15));
  d::AccessDate::Set(out, static_cast<std::uint16_t>((19 << 9) | (6 << 5) | 15));
  d::FirstClusterHigh::Set(out, static_cast<std::uint16_t>(first >> 16));
  d::FirstClusterLow::Set(out, static_cast<std::uint16_t>(first & 0xFFFF));
  d::FileSize::Set(out, static_cast<std::uint32_t>(size));
}

// The bytes of file `file` from byte offset `offset` on: a word per 8
// bytes drawn from the file's number and the word's place, so a cluster
// copied to the wrong file or the wrong place in it does not match.
void HeavyContent(std::uint64_t file, std::uint64_t offset, std::span<std::uint8_t> out) {
  for (std::size_t k = 0; k < out.size(); k += 8) {
    Rng r{(file << 36) ^ ((offset + k) / 8)};
    const std::uint64_t v = r.Next();
    std::memcpy(out.data() + k, &v, std::min<std::size_t>(8, out.size() - k));
  }
}

// heavyDivisor 0: the small-file series (tables only); otherwise the
// heavily fragmented volume with its data, sizes divided by it.
int BuildSmallFiles(const std::string& image, std::uint64_t fileCount, std::uint64_t heavyDivisor = 0) {
  const bool heavy = heavyDivisor != 0;
  constexpr std::uint64_t kPerFolder = 250;
  constexpr std::uint32_t kEnd = 0x0FFFFFFF;
  auto dev = OpenImage(image);
  if (!dev) return 1;
  SmallFileGeometry g;
  if (!ReadSmallFileGeometry(*dev, g)) {
    std::fprintf(stderr, "%s: not a FAT32 volume as mkfs.fat makes it\n", image.c_str());
    return 1;
  }
  std::vector<std::uint32_t> fat(g.clusters + 2, 0);
  {
    std::vector<std::uint8_t> head(8);
    if (dev->ReadAt(g.fatOffset, head) != 0) return 1;
    fat[0] = ondisk::LoadLe<std::uint32_t>(head.data());
    fat[1] = ondisk::LoadLe<std::uint32_t>(head.data() + 4);
  }
  std::uint64_t nextFree = 2;
  const std::uint64_t lastCluster = g.clusters + 1;
  // Takes n clusters from the next free one on, chained after tail (0: a new chain).
  auto take = [&](std::uint64_t tail, std::uint64_t n, std::uint64_t& first) {
    first = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
      while (nextFree <= lastCluster && fat[nextFree] != 0) ++nextFree;
      if (nextFree > lastCluster) return false;
      const std::uint64_t c = nextFree++;
      fat[c] = kEnd;
      if (tail != 0) fat[tail] = static_cast<std::uint32_t>(c);
      if (first == 0) first = c;
      tail = c;
    }
    return true;
  };
  const std::uint64_t entriesPerCluster = g.clusterBytes / 32;
  const std::uint64_t folderCount = (fileCount + kPerFolder - 1) / kPerFolder;
  // The root folder: its first cluster (with mkfs.fat's label entry) and
  // as many after it as the folders' entries need, in one piece.
  std::vector<std::uint8_t> root(g.clusterBytes);
  if (dev->ReadAt(g.ClusterOffset(2), root) != 0) return 1;
  std::uint64_t rootUsed = 0;
  while (rootUsed < entriesPerCluster && root[rootUsed * 32] != 0) ++rootUsed;
  const std::uint64_t rootClusters = (rootUsed + folderCount + entriesPerCluster) / entriesPerCluster;
  root.resize(rootClusters * g.clusterBytes, 0);
  fat[2] = kEnd;
  for (std::uint64_t c = 3; c < 2 + rootClusters; ++c) {
    fat[c - 1] = static_cast<std::uint32_t>(c);
    fat[c] = kEnd;
  }
  nextFree = 2 + rootClusters;

  struct File {
    std::uint64_t first = 0, tail = 0, clusters = 0, target = 0, size = 0;
  };
  Rng rng{19990615};
  std::vector<File> files(fileCount);
  std::vector<std::uint64_t> folderFirst(folderCount);
  const std::uint64_t folderClusters = (kPerFolder + 2 + entriesPerCluster - 1) / entriesPerCluster;
  std::uint64_t fragmented = 0;
  for (std::uint64_t d = 0; d < folderCount; ++d) {
    if (!take(0, folderClusters, folderFirst[d])) {
      std::fprintf(stderr, "%s: the volume is too small\n", image.c_str());
      return 1;
    }
    const std::uint64_t lo = d * kPerFolder;
    const std::uint64_t hi = std::min(fileCount, lo + kPerFolder);
    // Files open at once: one at a time about half the time, else two to
    // four, each one's appends taking turns with the others'.
    std::vector<std::uint64_t> open;
    std::uint64_t nextToOpen = lo;
    std::uint64_t width = 1;
    while (nextToOpen < hi || !open.empty()) {
      if (open.empty()) width = rng.Between(0, 99) < (heavy ? 10 : 33) ? 1 : rng.Between(2, 4);
      while (open.size() < width && nextToOpen < hi) {
        File& f = files[nextToOpen];
        if (heavy) {
          f.size = std::max<std::uint64_t>(DrawSize(rng) / heavyDivisor, 1);
          f.target = (f.size + g.clusterBytes - 1) / g.clusterBytes;
        } else {
          f.target = rng.Between(1, 6);
          f.size = (f.target - 1) * g.clusterBytes + rng.Between(1, g.clusterBytes);
        }
        open.push_back(nextToOpen++);
      }
      const std::size_t pick = static_cast<std::size_t>(rng.Between(0, open.size() - 1));
      File& f = files[open[pick]];
      const std::uint64_t n = std::min(rng.Between(1, heavy ? 2 : 4), f.target - f.clusters);
      std::uint64_t first = 0;
      if (!take(f.tail, n, first)) {
        std::fprintf(stderr, "%s: the volume is too small\n", image.c_str());
        return 1;
      }
      if (f.first == 0) f.first = first;
      f.tail = first + n - 1;
      f.clusters += n;
      if (f.clusters == f.target) {
        open.erase(open.begin() + static_cast<std::ptrdiff_t>(pick));
        // A group thins out as its files are closed.
        if (width > 1 && rng.Between(0, 1) == 0) --width;
      }
    }
  }
  // About 8 % of the files deleted: their clusters free, their entries marked.
  std::vector<bool> deleted(fileCount, false);
  std::uint64_t deletedCount = 0;
  for (std::uint64_t i = 0; i < fileCount; ++i) {
    if (rng.Between(0, 99) >= 8) continue;
    deleted[i] = true;
    ++deletedCount;
    std::uint64_t c = files[i].first;
    for (std::uint64_t steps = 0; c >= 2 && c <= lastCluster && steps <= files[i].clusters; ++steps) {
      const std::uint64_t next = fat[c];
      fat[c] = 0;
      c = next;
    }
  }
  std::uint64_t used = 0, live = 0;
  for (std::uint64_t c = 2; c <= lastCluster; ++c) used += fat[c] != 0;
  for (std::uint64_t i = 0; i < fileCount; ++i) {
    if (deleted[i]) continue;
    ++live;
    for (std::uint64_t c = files[i].first; fat[c] != kEnd; c = fat[c]) {
      if (fat[c] != c + 1) {
        ++fragmented;
        break;
      }
    }
  }
  // The tables: every FAT copy, the folders, the root, FSInfo.
  std::vector<std::uint8_t> table(g.fatBytes, 0);
  for (std::size_t c = 0; c < fat.size(); ++c) ondisk::StoreLe<std::uint32_t>(table.data() + 4 * c, fat[c]);
  for (std::uint64_t k = 0; k < g.fatCount; ++k) {
    if (dev->WriteAt(g.fatOffset + k * g.fatBytes, table) != 0) return 1;
  }
  std::vector<std::uint8_t> folder(folderClusters * g.clusterBytes);
  for (std::uint64_t d = 0; d < folderCount; ++d) {
    std::fill(folder.begin(), folder.end(), std::uint8_t{0});
    char name[12];
    std::snprintf(name, sizeof name, ".          ");
    PutEntry(std::span(folder).subspan(0, 32), name, ondisk::fat::dirent::kAttrDirectory, folderFirst[d], 0);
    std::snprintf(name, sizeof name, "..         ");
    PutEntry(std::span(folder).subspan(32, 32), name, ondisk::fat::dirent::kAttrDirectory, 0, 0);
    std::size_t at = 64;
    for (std::uint64_t i = d * kPerFolder; i < std::min(fileCount, (d + 1) * kPerFolder); ++i, at += 32) {
      std::snprintf(name, sizeof name, "F%07lluDAT", static_cast<unsigned long long>(i % 10000000));
      PutEntry(std::span(folder).subspan(at, 32), name, ondisk::fat::dirent::kAttrArchive, files[i].first,
               files[i].size);
      if (deleted[i]) folder[at] = ondisk::fat::dirent::kFreeMarker;
    }
    if (dev->WriteAt(g.ClusterOffset(folderFirst[d]), folder) != 0) return 1;
    std::snprintf(name, sizeof name, "D%07lluDIR", static_cast<unsigned long long>(d % 10000000));
    PutEntry(std::span(root).subspan((rootUsed + d) * 32, 32), name, ondisk::fat::dirent::kAttrDirectory,
             folderFirst[d], 0);
  }
  if (dev->WriteAt(g.ClusterOffset(2), root) != 0) return 1;
  // The heavy volume's data: each file's runs of consecutive clusters
  // written in one go.
  if (heavy) {
    std::vector<std::uint8_t> run;
    for (std::uint64_t i = 0; i < fileCount; ++i) {
      if (deleted[i]) continue;
      std::uint64_t c = files[i].first, index = 0;
      while (index < files[i].clusters) {
        std::uint64_t n = 1;
        for (std::uint64_t d = c; index + n < files[i].clusters && fat[d] == d + 1; ++d) ++n;
        run.resize(n * g.clusterBytes);
        HeavyContent(i, index * g.clusterBytes, run);
        if (dev->WriteAt(g.ClusterOffset(c), run) != 0) return 1;
        index += n;
        for (std::uint64_t k = 0; k < n; ++k) c = fat[c];
      }
    }
  }
  std::vector<std::uint8_t> info(512);
  if (dev->ReadAt(g.fsInfoOffset, info) != 0) return 1;
  ondisk::fat::fsinfo::FreeCount::Set(info, static_cast<std::uint32_t>(g.clusters - used));
  ondisk::fat::fsinfo::NextFree::Set(info, static_cast<std::uint32_t>(nextFree));
  if (dev->WriteAt(g.fsInfoOffset, info) != 0 || dev->Sync() != 0) return 1;
  std::printf("%s: %llu written in %llu folders, %llu deleted, %llu fragmented of %llu (%.1f %%); "
              "%llu of %llu clusters used\n",
              heavy ? "heavily fragmented" : "small files", static_cast<unsigned long long>(fileCount),
              static_cast<unsigned long long>(folderCount),
              static_cast<unsigned long long>(deletedCount), static_cast<unsigned long long>(fragmented),
              static_cast<unsigned long long>(live), live ? 100.0 * static_cast<double>(fragmented) / static_cast<double>(live) : 0.0,
              static_cast<unsigned long long>(used), static_cast<unsigned long long>(g.clusters));
  return 0;
}

// Reads every file of a heavily fragmented volume back through the FAT file
// service and compares it with the content it was written with; prints
// the files read and how many differ, and fails when any does.
int VerifyHeavy(const std::string& image) {
  auto drive = OpenFiles(image);
  if (!drive) return 1;
  std::vector<platform::files::FileInfo> folders, items;
  if (drive->List("\\", folders) != 0) {
    std::fprintf(stderr, "%s: the root cannot be listed\n", image.c_str());
    return 1;
  }
  std::uint64_t checked = 0, bad = 0;
  std::vector<std::uint8_t> got, want;
  for (const auto& folder : folders) {
    if (!folder.isFolder || folder.shortName.size() != 12 || folder.shortName[0] != 'D') continue;
    const std::string path = "\\" + folder.shortName;
    if (drive->List(path, items) != 0) {
      std::fprintf(stderr, "%s cannot be listed\n", path.c_str());
      ++bad;
      continue;
    }
    for (const auto& item : items) {
      if (item.isFolder || item.shortName.size() != 12 || item.shortName[0] != 'F') continue;
      const std::uint64_t file = std::strtoull(item.shortName.c_str() + 1, nullptr, 10);
      ++checked;
      want.resize(item.size);
      HeavyContent(file, 0, want);
      if (platform::files::ReadWholeFile(*drive, path + "\\" + item.shortName, got) != 0 || got != want) {
        if (bad < 10) std::fprintf(stderr, "%s\\%s differs\n", path.c_str(), item.shortName.c_str());
        ++bad;
      }
    }
  }
  std::printf("VERIFY files=%llu differing=%llu\n", static_cast<unsigned long long>(checked),
              static_cast<unsigned long long>(bad));
  return bad == 0 && checked > 0 ? 0 : 1;
}

// ---------------------------------------------------------------------------
// The placement figures, from the engine's tables after an analysis.

struct Census {
  std::int64_t files = 0;              // FileTable entries with clusters
  std::int64_t fragmented = 0;         // chains with a break (own walk)
  std::int64_t fragmentedMovable = 0;  // of those, no keep-in-place mark
  std::int64_t fragmentedClusters = 0; // clusters of the fragmented movable ones
  std::int64_t cannotBeWhole = 0;      // fragmented and fixed, or larger than all free space
  std::int64_t freeClusters = 0;
  std::int64_t clusterCount = 0;
  std::int64_t usedClusters = 0;
  // Clusters of files that must move for the volume to end up both whole
  // and packed: the fragmented ones and every file reaching past the end
  // of a packed volume (files move whole).
  std::int64_t packLowerBound = 0;
  std::vector<std::int32_t> firstCluster;  // per FileTable index
  std::vector<std::int32_t> clusters;      // per FileTable index
  // FNV-1a over every file's chain in FileTable order: equal digests after
  // two defragments of one image mean the same clusters for every file.
  std::uint64_t layout = 0xcbf29ce484222325ull;
  void Mix(std::uint64_t v) {
    for (int k = 0; k < 8; ++k) layout = (layout ^ ((v >> (8 * k)) & 0xFF)) * 0x100000001b3ull;
  }
};

Census Count(const engine::EngineState& s) {
  Census c;
  c.freeClusters = s.FreeClusters;
  c.clusterCount = s.ClusterCount;
  c.firstCluster.assign(AsIndex(s.FileTableCount) + 1, 0);
  c.clusters.assign(AsIndex(s.FileTableCount) + 1, 0);
  struct Extent {
    std::int32_t highest;
    std::int64_t clusters;
    bool fragmented;
  };
  std::vector<Extent> highestOf;
  for (std::int32_t i = 1; i <= s.FileTableCount && AsIndex(i) < s.FileTable.size(); ++i) {
    const engine::FileEntry& f = s.File(i);
    if (f.FirstCluster < 2) continue;
    std::int64_t n = 0;
    std::int32_t highest = 0;
    bool broken = false;
    std::int32_t cl = f.FirstCluster;
    c.Mix(static_cast<std::uint64_t>(i));
    for (std::int64_t guard = 0; cl >= 2 && cl <= s.LastCluster && guard <= s.ClusterCount; ++guard) {
      c.Mix(static_cast<std::uint64_t>(cl));
      ++n;
      highest = std::max(highest, cl);
      const std::int32_t next = engine::FatValue(s.FatTable[AsIndex(cl)]);
      if (engine::IsEndFatValue(next)) break;
      if (next != cl + 1) broken = true;
      cl = next;
    }
    ++c.files;
    c.usedClusters += n;
    c.firstCluster[AsIndex(i)] = f.FirstCluster;
    c.clusters[AsIndex(i)] = static_cast<std::int32_t>(n);
    highestOf.push_back({highest, n, broken});
    if (!broken) continue;
    ++c.fragmented;
    const bool fixed = (f.Flags & (engine::Unmovable | engine::KeepInPlace | engine::Excluded)) != 0;
    if (fixed || n > s.FreeClusters) {
      ++c.cannotBeWhole;
    }
    if (!fixed) {
      ++c.fragmentedMovable;
      c.fragmentedClusters += n;
    }
  }
  const std::int64_t packedEnd = 2 + c.usedClusters;  // first cluster past a packed volume
  for (const Extent& e : highestOf) {
    if (e.fragmented || e.highest >= packedEnd) c.packLowerBound += e.clusters;
  }
  return c;
}

struct PassResult {
  engine::EngineState state;
  double seconds = 0;
};

std::unique_ptr<PassResult> RunPass(platform::BlockDevice& disk, bool defragment, bool strategic = true,
                                    engine::EngineUi* ui = nullptr) {
  auto r = std::make_unique<PassResult>();
  engine::EngineState& s = r->state;
  s.Ui = ui;
  platform::Clock& clock = platform::SystemClock();
  s.Clock = &clock;
  s.DriveName = "D:";
  s.DriveRoot = "D:\\";
  s.MapCellCount = 400;
  s.FullAnalysis = true;
  s.DefragRequested = defragment;
  s.StrategicPlacement = strategic;
  const auto t0 = std::chrono::steady_clock::now();
  fat::FatDefragSession session(disk, s, clock, nullptr, 'D');
  engine::PassServices services = session.Services();
  engine::VolumePass(s, services);
  r->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return r;
}

void PrintCensus(const char* when, const Census& c) {
  std::printf("%s: %lld files, %lld clusters used of %lld, %lld free; fragmented %lld (movable %lld, %lld clusters), "
              "cannot be made whole %lld\n",
              when, static_cast<long long>(c.files), static_cast<long long>(c.usedClusters),
              static_cast<long long>(c.clusterCount), static_cast<long long>(c.freeClusters),
              static_cast<long long>(c.fragmented), static_cast<long long>(c.fragmentedMovable),
              static_cast<long long>(c.fragmentedClusters), static_cast<long long>(c.cannotBeWhole));
}

int Defrag(const std::string& image, bool strategic) {
  auto file = OpenImage(image);
  if (!file) return 1;
  auto before = RunPass(*file, false);
  if (before->state.Errors.ErrorOccurred || before->state.FileTableCount == 0) {
    std::fprintf(stderr, "analysis failed: %s\n", before->state.Errors.ErrorText.c_str());
    return 1;
  }
  const Census a = Count(before->state);
  PrintCensus("before", a);
  std::printf("analysis pass: %.2f s\n", before->seconds);

  CountingDevice counting(*file);
  const engine::EngineState& bs = before->state;
  counting.clusterBytes = static_cast<std::uint64_t>(bs.BytesPerCluster);
  counting.dataStart = static_cast<std::uint64_t>(bs.FirstDataSector) * static_cast<std::uint64_t>(bs.BytesPerSector);
  before.reset();
  PhaseUi phaseUi(counting);
  auto pass = RunPass(counting, true, strategic, &phaseUi);
  phaseUi.Close();
  for (const auto& [caption, bytes] : phaseUi.phases) {
    std::printf("  phase %-14s moved %llu clusters\n", caption.c_str(),
                static_cast<unsigned long long>(bytes / counting.clusterBytes));
  }
  std::printf("strategic placement: %s\n", strategic ? "on" : "off");
  const engine::EngineState& ds = pass->state;
  std::printf("defragment pass: %.2f s, files moved %d, move attempts failed %d, error %s\n", pass->seconds,
              ds.MovedCount, ds.MoveAttempts, ds.Errors.ErrorOccurred ? ds.Errors.ErrorText.c_str() : "none");
  std::printf("device: %llu reads (%llu bytes), %llu writes (%llu bytes), %llu syncs taking %.2f s\n",
              static_cast<unsigned long long>(counting.reads), static_cast<unsigned long long>(counting.readBytes),
              static_cast<unsigned long long>(counting.writes),
              static_cast<unsigned long long>(counting.writtenBytes), static_cast<unsigned long long>(counting.syncs),
              counting.syncSeconds);
  // The mover's barriers per move are what the throughput hinges on.
  if (ds.MovedCount > 0) {
    std::printf("syncs per file moved: %.2f (share of the pass %.0f %%)\n",
                static_cast<double>(counting.syncs) / ds.MovedCount,
                pass->seconds > 0 ? 100.0 * counting.syncSeconds / pass->seconds : 0.0);
  }
  const std::uint64_t movedClusters = counting.dataBytes / counting.clusterBytes;
  const double seconds = pass->seconds;
  pass.reset();

  auto after = RunPass(*file, false);
  const Census c = Count(after->state);
  PrintCensus("after", c);
  // Files whose allocation changed (FileTable order follows the folder walk,
  // which a move does not change).
  std::int64_t relocated = 0, relocatedClusters = 0;
  if (c.firstCluster.size() == a.firstCluster.size()) {
    for (std::size_t i = 1; i < a.firstCluster.size(); ++i) {
      if (a.firstCluster[i] != c.firstCluster[i]) {
        ++relocated;
        relocatedClusters += a.clusters[i];
      }
    }
  }
  std::printf("files whose first cluster changed: %lld (%lld clusters)\n", static_cast<long long>(relocated),
              static_cast<long long>(relocatedClusters));
  std::printf("RESULT clusters_moved=%llu moved_bytes=%llu seconds=%.3f cluster_bytes=%llu "
              "frag_movable_left=%lld cannot_be_whole=%lld lower_bound_clusters=%lld pack_lower_bound_clusters=%lld\n",
              static_cast<unsigned long long>(movedClusters), static_cast<unsigned long long>(counting.dataBytes),
              seconds, static_cast<unsigned long long>(counting.clusterBytes),
              static_cast<long long>(c.fragmentedMovable), static_cast<long long>(a.cannotBeWhole),
              static_cast<long long>(a.fragmentedClusters), static_cast<long long>(a.packLowerBound));
  return 0;
}

// The placement figures of the image as it stands, for a defragment run
// by another program (the script times zarnix-cli itself).
int PrintCensusOnly(const std::string& image) {
  auto file = OpenImage(image);
  if (!file) return 1;
  auto pass = RunPass(*file, false);
  if (pass->state.Errors.ErrorOccurred || pass->state.FileTableCount == 0) {
    std::fprintf(stderr, "analysis failed: %s\n", pass->state.Errors.ErrorText.c_str());
    return 1;
  }
  const Census c = Count(pass->state);
  PrintCensus("census", c);
  std::printf("CENSUS fragmented=%lld frag_movable=%lld frag_movable_clusters=%lld cannot_be_whole=%lld "
              "pack_lower_bound_clusters=%lld used_clusters=%lld layout=%016llx\n",
              static_cast<long long>(c.fragmented), static_cast<long long>(c.fragmentedMovable),
              static_cast<long long>(c.fragmentedClusters), static_cast<long long>(c.cannotBeWhole),
              static_cast<long long>(c.packLowerBound), static_cast<long long>(c.usedClusters),
              static_cast<unsigned long long>(c.layout));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "census") == 0) return PrintCensusOnly(argv[2]);
  if (argc >= 3 && std::strcmp(argv[1], "fill") == 0)
    return Fill(argv[2], argc >= 4 ? std::max<std::uint64_t>(std::strtoull(argv[3], nullptr, 10), 1) : 1);
  if (argc >= 4 && std::strcmp(argv[1], "small-files") == 0)
    return BuildSmallFiles(argv[2], std::strtoull(argv[3], nullptr, 10));
  if (argc >= 5 && std::strcmp(argv[1], "heavy") == 0)
    return BuildSmallFiles(argv[2], std::strtoull(argv[3], nullptr, 10),
                           std::max<std::uint64_t>(std::strtoull(argv[4], nullptr, 10), 1));
  if (argc >= 3 && std::strcmp(argv[1], "verify") == 0) return VerifyHeavy(argv[2]);
  if (argc >= 5 && std::strcmp(argv[1], "build-analyze-image") == 0)
    return BuildAnalyzeImage(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  if (argc >= 3 && std::strcmp(argv[1], "defrag") == 0)
    return Defrag(argv[2], !(argc >= 4 && std::strcmp(argv[3], "--no-strategic") == 0));
  std::fprintf(stderr,
               "usage: %s fill IMAGE [DIVISOR] | build-analyze-image IMAGE FOLDERS FILES_PER_FOLDER | census IMAGE |\n"
               "       small-files IMAGE FILES | heavy IMAGE FILES DIVISOR | verify IMAGE |\n"
               "       defrag IMAGE [--no-strategic]\n",
               argv[0]);
  return 2;
}
