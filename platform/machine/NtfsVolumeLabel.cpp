#include "platform/machine/NtfsVolumeLabel.h"

#include <algorithm>
#include <span>
#include <vector>

#include "platform/ondisk/NtfsBootLayout.h"
#include "platform/ondisk/NtfsRecordLayout.h"
#include "platform/registry/RegFileFormat.h"

namespace zarnix::platform {
namespace {

namespace ntfs = ondisk::ntfs;

// Puts back the bytes that multi-sector protection moved into the update
// sequence array; false when a stride was torn (written only in part).
bool ApplyFixups(std::vector<std::uint8_t>& rec) {
  const std::size_t usaOffset = ntfs::record::UsaOffset::Get(rec);
  const std::size_t usaCount = ntfs::record::UsaCount::Get(rec);
  const std::size_t strides = rec.size() / ntfs::kUpdateStride;
  if (usaCount != strides + 1 || usaOffset < ntfs::record::kHeaderSize - 8 ||
      usaOffset + 2 * usaCount > rec.size()) {
    return false;
  }
  const std::uint8_t* usa = rec.data() + usaOffset;
  for (std::size_t i = 0; i < strides; ++i) {
    std::uint8_t* tail = rec.data() + (i + 1) * ntfs::kUpdateStride - 2;
    if (tail[0] != usa[0] || tail[1] != usa[1]) return false;
    tail[0] = usa[2 + 2 * i];
    tail[1] = usa[3 + 2 * i];
  }
  return true;
}

}  // namespace

std::string ReadNtfsVolumeLabel(BlockDevice& volume, const BootSectorInfo& boot) {
  if (boot.kind != VolumeKind::Ntfs) return "";
  std::uint8_t sector[512];
  if (volume.ReadAt(0, sector) != 0) return "";
  const std::uint64_t clusterBytes = std::uint64_t{boot.bytesPerSector} * boot.sectorsPerCluster;
  const std::uint64_t recordSize =
      ntfs::RecordSizeBytes(ntfs::boot::ClustersPerFileRecord::Get(sector), clusterBytes);
  if (recordSize < ntfs::kUpdateStride || recordSize > 65536 || recordSize % ntfs::kUpdateStride != 0) return "";
  const std::uint64_t mftLcn = ntfs::boot::MftLcn::Get(sector);
  if (mftLcn >= boot.clusterCount) return "";
  // $Volume is record 3; the first records of the MFT always lie in its
  // first run, right at its start.
  const std::uint64_t offset = mftLcn * clusterBytes + kVolumeRecord * recordSize;
  if (offset > volume.SizeBytes() || recordSize > volume.SizeBytes() - offset) return "";
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(recordSize));
  if (volume.ReadAt(offset, rec) != 0) return "";
  if (ntfs::record::Signature::GetString(rec) != std::string(ntfs::record::kSignature, 4)) return "";
  if (!ApplyFixups(rec)) return "";
  if (!(ntfs::record::Flags::Get(rec) & ntfs::record::kInUse)) return "";

  const std::size_t used = std::min<std::size_t>(ntfs::record::BytesInUse::Get(rec), rec.size());
  std::size_t at = ntfs::record::FirstAttributeOffset::Get(rec);
  // Each attribute takes at least its common header, which bounds the walk.
  for (std::size_t step = 0; step < rec.size() / ntfs::attr::kCommonSize; ++step) {
    if (at + ntfs::attr::kCommonSize > used) break;
    std::span<const std::uint8_t> a(rec.data() + at, used - at);
    const std::uint32_t type = ntfs::attr::Type::Get(a);
    if (type == ntfs::type::kEnd) break;
    const std::uint32_t length = ntfs::attr::Length::Get(a);
    if (length < ntfs::attr::kCommonSize || length > a.size()) break;
    if (type == ntfs::type::kVolumeName && ntfs::attr::NonResident::Get(a) == 0 &&
        length >= ntfs::attr::resident::kSize) {
      const std::size_t valueOffset = ntfs::attr::resident::ValueOffset::Get(a);
      const std::size_t valueLength = ntfs::attr::resident::ValueLength::Get(a);
      if (valueOffset > length || valueLength > length - valueOffset) return "";
      return Utf16LeToUtf8(a.data() + valueOffset, valueLength);
    }
    at += length;
  }
  return "";
}

}  // namespace zarnix::platform
