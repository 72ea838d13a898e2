#include "platform/machine/VolumeProbe.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/machine/NtfsVolumeLabel.h"
#include "platform/ondisk/FatLayout.h"
#include "platform/ondisk/NtfsBootLayout.h"

namespace zarnix::platform {
namespace {

namespace fatboot = ondisk::fat::boot;
namespace ntfsboot = ondisk::ntfs::boot;
namespace dirent = ondisk::fat::dirent;

bool IsPowerOfTwo(std::uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }
bool ValidSectorSize(std::uint32_t v) { return IsPowerOfTwo(v) && v >= 512 && v <= 4096; }

std::string TrimLabel(const std::string& raw) {
  std::string s = raw;
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

// The 11 bytes of a label as stored in a directory entry or boot sector.
std::string LabelFromBytes(std::string raw) {
  if (!raw.empty() && static_cast<std::uint8_t>(raw[0]) == dirent::kKanjiE5) raw[0] = static_cast<char>(0xE5);
  return TrimLabel(raw);
}

BootSectorInfo ProbeNtfs(std::span<const std::uint8_t> s) {
  BootSectorInfo info;
  const std::uint32_t bps = ntfsboot::BytesPerSector::Get(s);
  std::uint32_t spc = ntfsboot::SectorsPerCluster::Get(s);
  // Values above 128 encode clusters larger than 64 KiB as 2^(256-n).
  if (spc > 128) {
    const std::uint32_t shift = 256 - spc;
    spc = shift <= 12 ? (1u << shift) : 0;
  }
  const std::uint64_t total = ntfsboot::TotalSectors::Get(s);
  if (!ValidSectorSize(bps) || !IsPowerOfTwo(spc) || total == 0) {
    info.problem = "NTFS boot sector with impossible geometry";
    return info;
  }
  const std::uint64_t clusters = total / spc;
  const std::uint64_t bytesPerCluster = std::uint64_t{bps} * spc;
  if (clusters == 0 || ntfsboot::MftLcn::Get(s) >= clusters ||
      ondisk::ntfs::RecordSizeBytes(ntfsboot::ClustersPerFileRecord::Get(s), bytesPerCluster) == 0) {
    info.problem = "NTFS boot sector with impossible geometry";
    return info;
  }
  info.kind = VolumeKind::Ntfs;
  info.bytesPerSector = bps;
  info.sectorsPerCluster = spc;
  info.totalSectors = total;
  info.clusterCount = clusters;
  info.serialNumber = ntfsboot::SerialNumber::Get(s);
  return info;
}

// The fields the probe looks at, as stored.
struct FatFields {
  std::uint32_t bps = 0;
  std::uint32_t spc = 0;
  std::uint32_t reserved = 0;
  std::uint32_t fats = 0;
  std::uint32_t rootEntries = 0;
  std::uint8_t media = 0;
  std::uint32_t fat16Size = 0;
  std::uint64_t fatSize = 0;
  std::uint64_t total = 0;
};

FatFields ReadFatFields(std::span<const std::uint8_t> s) {
  FatFields f;
  f.bps = fatboot::BytesPerSector::Get(s);
  f.spc = fatboot::SectorsPerCluster::Get(s);
  f.reserved = fatboot::ReservedSectors::Get(s);
  f.fats = fatboot::FatCount::Get(s);
  f.rootEntries = fatboot::RootEntryCount::Get(s);
  f.media = fatboot::Media::Get(s);
  f.fat16Size = fatboot::FatSize16::Get(s);
  f.fatSize = f.fat16Size ? f.fat16Size : fatboot::fat32::FatSize32::Get(s);
  f.total = fatboot::TotalSectors16::Get(s) ? fatboot::TotalSectors16::Get(s) : fatboot::TotalSectors32::Get(s);
  return f;
}

// Whether the sector claims to be a FAT boot sector at all: a jump, a
// media byte and fields in their ranges. Anything else is no file system,
// not a damaged one.
bool ClaimsFat(std::span<const std::uint8_t> s, const FatFields& f) {
  const std::uint8_t jump0 = s[0];
  if (!(jump0 == 0xE9 || (jump0 == 0xEB && s[2] == 0x90))) return false;
  return ValidSectorSize(f.bps) && IsPowerOfTwo(f.spc) && f.spc <= 128 && f.reserved != 0 && f.fats != 0 &&
         f.fats <= 4 && (f.media == 0xF0 || f.media >= 0xF8) && f.fatSize != 0 && f.total != 0;
}

// Why a sector that claims FAT cannot be one; empty when its layout holds.
std::string FatLayoutProblem(const FatFields& f, std::uint64_t metaSectors, std::uint64_t clusters,
                             ondisk::fat::FatWidth width) {
  if (metaSectors >= f.total) return "FAT boot sector whose tables do not fit in the volume";
  if (clusters == 0 || clusters > 0x0FFFFFF5) return "FAT boot sector with an impossible cluster count";
  // The width follows from the cluster count alone; a FAT32 count with a
  // FAT12/16-style header (or the reverse) is a damaged or forged sector.
  const bool fat32 = width == ondisk::fat::FatWidth::Fat32;
  if (fat32 != (f.fat16Size == 0) || (fat32 && f.rootEntries != 0) || (!fat32 && f.rootEntries == 0)) {
    return "FAT boot sector whose fields contradict its cluster count";
  }
  // Each FAT must hold an entry for every cluster (plus the two reserved).
  const std::uint64_t entryBits = static_cast<std::uint64_t>(width);
  if (f.fatSize * f.bps * 8 / entryBits < clusters + 2) return "FAT boot sector whose FAT is too small for its clusters";
  return {};
}

// The serial number and label of the extended boot block, when it has one.
void ReadBootLabel(std::span<const std::uint8_t> s, bool fat32, BootSectorInfo& info) {
  if (fat32) {
    if (fatboot::fat32::BootSignature::Get(s) == 0x29) {
      info.serialNumber = fatboot::fat32::VolumeId::Get(s);
      info.bootLabel = LabelFromBytes(fatboot::fat32::VolumeLabel::GetString(s));
    }
  } else if (fatboot::fat16::BootSignature::Get(s) == 0x29) {
    info.serialNumber = fatboot::fat16::VolumeId::Get(s);
    info.bootLabel = LabelFromBytes(fatboot::fat16::VolumeLabel::GetString(s));
  }
  if (info.bootLabel == "NO NAME") info.bootLabel.clear();
}

// The probe does not go through ParseFatBootSector (ondisk/FatBootSector),
// and that is on purpose. It answers two other questions: is this sector a
// volume's boot sector at all rather than a partition table (LooksLikeMbr
// asks it), and is the layout sound enough to find the label. A volume the
// strict check refuses (no 0xAA55, an odd FAT32 extended block, clusters
// above 64 KB) must still count as a volume here: otherwise its first
// sector could be taken for a partition table, and its drive would drop
// out of the drive list instead of being listed and refused by the pass
// with the reason the strict check gives. The probe also has no volume
// size to check against (ProbeVolume checks that with its own message).
BootSectorInfo ProbeFat(std::span<const std::uint8_t> s) {
  BootSectorInfo info;
  const FatFields f = ReadFatFields(s);
  if (!ClaimsFat(s, f)) return info;  // not a FAT boot sector at all
  const std::uint64_t rootDirSectors = (std::uint64_t{f.rootEntries} * 32 + f.bps - 1) / f.bps;
  const std::uint64_t metaSectors = f.reserved + f.fats * f.fatSize + rootDirSectors;
  const std::uint64_t clusters = metaSectors < f.total ? (f.total - metaSectors) / f.spc : 0;
  const auto width = ondisk::fat::FatWidthForClusterCount(static_cast<std::uint32_t>(std::min<std::uint64_t>(clusters, 0xFFFFFFFF)));
  info.problem = FatLayoutProblem(f, metaSectors, clusters, width);
  if (!info.problem.empty()) return info;
  const bool fat32 = width == ondisk::fat::FatWidth::Fat32;
  info.kind = fat32 ? VolumeKind::Fat32 : (width == ondisk::fat::FatWidth::Fat16 ? VolumeKind::Fat16 : VolumeKind::Fat12);
  info.bytesPerSector = f.bps;
  info.sectorsPerCluster = f.spc;
  info.totalSectors = f.total;
  info.clusterCount = clusters;
  info.fatStart = f.reserved;
  info.fatSectors = f.fatSize;
  info.rootDirStart = f.reserved + f.fats * f.fatSize;
  info.rootDirEntries = f.rootEntries;
  info.dataStart = metaSectors;
  if (fat32) info.rootCluster = fatboot::fat32::RootCluster::Get(s);
  ReadBootLabel(s, fat32, info);
  return info;
}

// Scans directory entries for the volume label; returns true when the
// folder's end was reached (or a label found), so the caller stops.
bool ScanForLabel(std::span<const std::uint8_t> entries, std::optional<std::string>& label) {
  for (std::size_t off = 0; off + dirent::kSize <= entries.size(); off += dirent::kSize) {
    auto e = entries.subspan(off, dirent::kSize);
    const std::uint8_t first = e[0];
    if (first == dirent::kEndMarker) return true;
    if (first == dirent::kFreeMarker) continue;
    const std::uint8_t attr = dirent::Attributes::Get(e);
    if ((attr & dirent::kAttrLongNameMask) == dirent::kAttrLongName) continue;
    if ((attr & (dirent::kAttrVolumeId | dirent::kAttrDirectory)) == dirent::kAttrVolumeId) {
      label = LabelFromBytes(dirent::Name::GetString(e));
      return true;
    }
  }
  return false;
}

std::optional<std::string> RootFolderLabel(BlockDevice& dev, const BootSectorInfo& b) {
  std::optional<std::string> label;
  const std::uint64_t bps = b.bytesPerSector;
  if (b.kind != VolumeKind::Fat32) {
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(bps));
    const std::uint64_t sectors = (std::uint64_t{b.rootDirEntries} * 32 + bps - 1) / bps;
    for (std::uint64_t i = 0; i < sectors; ++i) {
      if (dev.ReadAt((b.rootDirStart + i) * bps, buf) != 0) return label;
      if (ScanForLabel(buf, label)) return label;
    }
    return label;
  }
  // FAT32: follow the root folder's cluster chain. The walk stops at the
  // end mark, at any cluster number outside the volume, and after as many
  // steps as a folder can have clusters (65536 entries).
  const std::uint64_t clusterBytes = bps * b.sectorsPerCluster;
  const std::uint64_t maxSteps = (65536 * 32 + clusterBytes - 1) / clusterBytes;
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(clusterBytes));
  std::uint64_t cluster = b.rootCluster;
  for (std::uint64_t step = 0; step < maxSteps; ++step) {
    if (cluster < 2 || cluster >= b.clusterCount + 2) return label;
    const std::uint64_t sector = b.dataStart + (cluster - 2) * b.sectorsPerCluster;
    if (dev.ReadAt(sector * bps, buf) != 0) return label;
    if (ScanForLabel(buf, label)) return label;
    std::uint8_t entry[4];
    if (dev.ReadAt(b.fatStart * bps + cluster * 4, entry) != 0) return label;
    cluster = ondisk::LoadLe<std::uint32_t>(entry) & 0x0FFFFFFF;
  }
  return label;
}

}  // namespace

const char* FileSystemName(VolumeKind kind) {
  switch (kind) {
    case VolumeKind::Fat12: return "FAT12";
    case VolumeKind::Fat16: return "FAT16";
    case VolumeKind::Fat32: return "FAT32";
    case VolumeKind::Ntfs: return "NTFS";
    case VolumeKind::None: break;
  }
  return "";
}

BootSectorInfo ProbeBootSector(std::span<const std::uint8_t> sector) {
  if (sector.size() < 512) return {};
  if (ntfsboot::OemId::GetString(sector) == ntfsboot::kOemId) return ProbeNtfs(sector);
  return ProbeFat(sector);
}

VolumeInfo ProbeVolume(BlockDevice& volume) {
  VolumeInfo info;
  std::uint8_t sector[512];
  if (volume.SizeBytes() < sizeof sector) {
    info.problem = volume.Describe() + " is too small to hold a volume";
    return info;
  }
  if (IoStatus st = volume.ReadAt(0, sector); st != 0) {
    info.problem = "Cannot read " + volume.Describe() + ": " + std::strerror(st);
    return info;
  }
  info.boot = ProbeBootSector(sector);
  info.problem = info.boot.problem;
  if (info.boot.kind == VolumeKind::None) return info;
  // The volume must be as large as its boot sector says.
  const std::uint64_t claimed = info.boot.totalSectors * info.boot.bytesPerSector;
  if (info.boot.totalSectors > volume.SizeBytes() / info.boot.bytesPerSector) {
    info.problem = volume.Describe() + " is smaller than its boot sector says (" +
                   std::to_string(claimed) + " bytes)";
    info.boot.kind = VolumeKind::None;
    return info;
  }
  info.kind = info.boot.kind;
  if (info.kind == VolumeKind::Ntfs) {
    info.label = ReadNtfsVolumeLabel(volume, info.boot);
  } else {
    auto rootLabel = RootFolderLabel(volume, info.boot);
    info.label = rootLabel ? *rootLabel : info.boot.bootLabel;
  }
  return info;
}

}  // namespace zarnix::platform
