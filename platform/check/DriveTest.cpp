#include "platform/check/DriveTest.h"

#include <algorithm>
#include <cstdio>

namespace zarnix::platform::check {

DataArea DataAreaOf(const BootSectorInfo& boot, std::uint64_t volumeBytes) {
  DataArea area;
  const std::uint64_t sector = boot.bytesPerSector;
  const std::uint64_t cluster = sector * boot.sectorsPerCluster;
  switch (boot.kind) {
    case VolumeKind::Fat12:
    case VolumeKind::Fat16:
    case VolumeKind::Fat32:
      area.firstByte = boot.dataStart * sector;
      area.lengthBytes = boot.clusterCount * cluster;
      break;
    case VolumeKind::Ntfs:
      area.lengthBytes = boot.clusterCount * cluster;
      break;
    case VolumeKind::None:
      return {};
  }
  if (area.firstByte >= volumeBytes) return {};
  area.lengthBytes = std::min(area.lengthBytes, volumeBytes - area.firstByte);
  return area;
}

double DriveTestFigures::MegabytesPerSecond() const {
  if (elapsedNs <= 0) return 0;
  return static_cast<double>(bytes) / 1048576.0 / (static_cast<double>(elapsedNs) / 1e9);
}

std::string RateText(double megabytesPerSecond) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f Megabytes per second", megabytesPerSecond);
  return text;
}

DriveTestResult RunDriveTest(DirectReadDevice& reader, DataArea area, std::size_t blockBytes, DriveTestHooks& hooks) {
  DriveTestResult result;
  const std::size_t align = std::max<std::size_t>(1, reader.Alignment());
  // The data area starts on a sector; direct reads want it aligned, so the
  // test begins at the first aligned byte inside it.
  const std::uint64_t skip = (align - area.firstByte % align) % align;
  if (area.lengthBytes <= skip || area.firstByte + area.lengthBytes > reader.SizeBytes()) {
    result.end = DriveTestEnd::NothingToRead;
    return result;
  }
  const std::uint64_t first = area.firstByte + skip;
  const std::uint64_t length = area.lengthBytes - skip;
  const std::uint64_t block = std::min<std::uint64_t>(blockBytes, length) / align * align;
  if (block == 0) {
    result.end = DriveTestEnd::NothingToRead;
    return result;
  }
  AlignedBuffer buffer(static_cast<std::size_t>(block), align);
  const std::int64_t start = hooks.NowNs();
  while (true) {
    for (std::uint64_t s = 0; s + block <= length; s += block) {
      const IoStatus status = reader.ReadAt(first + s, buffer.Span(static_cast<std::size_t>(block)));
      result.figures.elapsedNs = hooks.NowNs() - start;
      if (status == 0) {
        ++result.figures.blocks;
        result.figures.bytes += block;
      }
      hooks.Progress(result.figures);
      if (status != 0) {
        result.end = DriveTestEnd::ReadFailed;
        result.failedOffset = s;
        result.error = status;
        return result;
      }
      if (hooks.StopRequested()) {
        result.end = DriveTestEnd::Stopped;
        return result;
      }
    }
  }
}

}  // namespace zarnix::platform::check
