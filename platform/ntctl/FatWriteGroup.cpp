#include "platform/ntctl/FatWriteGroup.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/MoveGroupBound.h"

namespace zarnix::platform::ntctl {
namespace {

namespace layout = ondisk::fat;
using files::fat::FatGeometry;
using files::fat::FatWidth;

static_assert(BarrierWriteBuffer::kMaxHeldBytes <= static_cast<std::uint64_t>(kMoveGroupBytes),
              "a group holds no more than one crash may lose");

// Table bytes are worked on in windows that start at a multiple of 12
// bytes: whole entries of every width (FAT12 keeps two in three bytes), so
// an entry's place in a window follows from its cluster number less the
// window's first cluster, with a FAT12 entry's half byte on the same side.
constexpr std::uint64_t kEntryAlign = 12;

std::uint64_t FirstClusterOfWindow(FatWidth width, std::uint64_t windowStart) {
  switch (width) {
    case FatWidth::Fat12: return windowStart * 2 / 3;
    case FatWidth::Fat16: return windowStart / 2;
    case FatWidth::Fat32: return windowStart / 4;
  }
  return 0;
}

// One write of the commit: Image, or when empty the held bytes there.
struct Step {
  std::uint64_t Offset = 0;
  std::uint64_t Length = 0;
  std::vector<std::uint8_t> Image;
};

struct Phases {
  std::vector<Step> Claims;  // then a barrier
  std::vector<Step> Links;   // then a barrier
  std::vector<Step> Frees;
};

// Appends a run of held bytes to a phase, joined to the last run when they touch.
void AddHeld(std::vector<Step>& phase, std::uint64_t offset, std::uint64_t length) {
  if (!phase.empty() && phase.back().Image.empty() && phase.back().Offset + phase.back().Length == offset) {
    phase.back().Length += length;
    return;
  }
  phase.push_back({offset, length, {}});
}

// The window of table bytes [first, end) of one copy, widened to whole
// entries of every width and cut at the table's end.
std::pair<std::uint64_t, std::uint64_t> TableWindow(const FatGeometry& geo, std::uint64_t first, std::uint64_t end) {
  const std::uint64_t from = first / kEntryAlign * kEntryAlign;
  const std::uint64_t to = std::min(geo.FatBytes(), (end + kEntryAlign - 1) / kEntryAlign * kEntryAlign);
  return {from, to};
}

class Planner {
 public:
  Planner(BlockDevice& disk, const BarrierWriteBuffer& held, const FatGeometry& geo,
          std::span<const std::uint8_t> found)
      : disk_(disk), held_(held), geo_(geo), found_(found) {}

  // Held bytes [at, at + length) of the table copy starting at copyStart:
  // each entry goes in the phase its change on the disk belongs to.
  IoStatus Table(std::uint64_t copyStart, std::uint64_t at, std::uint64_t length, Phases& out) {
    const std::uint64_t rel = at - copyStart;
    const auto [from, to] = TableWindow(geo_, rel, rel + length);
    std::vector<std::uint8_t> disk(static_cast<std::size_t>(to - from));
    if (IoStatus st = disk_.ReadAt(copyStart + from, disk)) return st;
    if (copyStart == ActiveCopyStart() && !Unchanged(from, disk)) return FatWriteGroup::kChangedByOthers;
    std::vector<std::uint8_t> mine = disk;
    held_.Overlay(copyStart + from, mine);
    std::vector<std::uint8_t> claims = disk;
    std::vector<std::uint8_t> links = mine;
    bool claimsChange = false;
    bool linksDiffer = false;
    const FatWidth w = geo_.width;
    for (std::uint64_t k = 0; layout::FatEntryOffset(w, k) + layout::FatEntryBytes(w) <= disk.size(); ++k) {
      const std::uint32_t was = layout::LoadFatEntry(disk, w, k);
      const std::uint32_t now = layout::LoadFatEntry(mine, w, k);
      if (was == 0 && now != 0) {
        layout::StoreFatEntry(claims, w, k, now);
        claimsChange = true;
      } else if (was != 0 && now == 0) {
        layout::StoreFatEntry(links, w, k, was);
        linksDiffer = true;
      }
    }
    const auto cut = [&](const std::vector<std::uint8_t>& image) {
      const auto begin = image.begin() + static_cast<std::ptrdiff_t>(rel - from);
      return Step{at, length, std::vector<std::uint8_t>(begin, begin + static_cast<std::ptrdiff_t>(length))};
    };
    if (claimsChange) out.Claims.push_back(cut(claims));
    // Without frees the second step already writes what the group holds.
    out.Links.push_back(cut(links));
    if (linksDiffer) AddHeld(out.Frees, at, length);
    return 0;
  }

  // Held bytes [at, at + length) of the data area: a cluster free on the
  // disk may be written at once, any other (a folder's, or one the disk
  // still gives a file) only with the links.
  IoStatus Data(std::uint64_t at, std::uint64_t length, Phases& out) {
    const std::uint64_t dataStart = geo_.ClusterOffset(2);
    const std::uint64_t bpc = geo_.bytesPerCluster;
    const auto clusterOf = [&](std::uint64_t byte) { return 2 + (byte - dataStart) / bpc; };
    const std::uint64_t first = clusterOf(at);
    const std::uint64_t last = clusterOf(at + length - 1);
    const FatWidth w = geo_.width;
    const auto [from, to] =
        TableWindow(geo_, layout::FatEntryOffset(w, first), layout::FatEntryOffset(w, last) + layout::FatEntryBytes(w));
    std::vector<std::uint8_t> disk(static_cast<std::size_t>(to - from));
    if (IoStatus st = disk_.ReadAt(ActiveCopyStart() + from, disk)) return st;
    // Another program may have claimed a cluster the group writes into.
    if (!Unchanged(from, disk)) return FatWriteGroup::kChangedByOthers;
    const std::uint64_t base = FirstClusterOfWindow(w, from);
    for (std::uint64_t c = first, pos = at; c <= last; ++c) {
      const std::uint64_t end = std::min(at + length, geo_.ClusterOffset(static_cast<std::uint32_t>(c)) + bpc);
      const bool freeOnDisk = layout::LoadFatEntry(disk, w, c - base) == 0;
      AddHeld(freeOnDisk ? out.Claims : out.Links, pos, end - pos);
      pos = end;
    }
    return 0;
  }

 private:
  std::uint64_t ActiveCopyStart() const {
    return geo_.FatOffset(geo_.activeFat >= 0 ? static_cast<std::uint32_t>(geo_.activeFat) : 0);
  }
  // Whether the disk's active table bytes from `from` on are as the group
  // found them (a group opened without a table checks nothing).
  bool Unchanged(std::uint64_t from, std::span<const std::uint8_t> disk) const {
    if (found_.empty()) return true;
    if (from + disk.size() > found_.size()) return false;
    return std::equal(disk.begin(), disk.end(), found_.begin() + static_cast<std::ptrdiff_t>(from));
  }

  BlockDevice& disk_;
  const BarrierWriteBuffer& held_;
  const FatGeometry& geo_;
  std::span<const std::uint8_t> found_;
};

}  // namespace

IoStatus FatWriteGroup::ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) {
  // What the group wrote in full (a piece's data read back to be moved)
  // needs nothing of the device.
  if (!held_.Empty() && !held_.Covering(offset, out.size()).empty()) {
    held_.Overlay(offset, out);
    return 0;
  }
  if (IoStatus st = inner_.ReadAt(offset, out)) return st;
  if (!held_.Empty()) held_.Overlay(offset, out);
  return 0;
}

bool FatWriteGroup::IntoClustersFreeOnDisk(std::uint64_t offset, std::uint64_t length) {
  if (found_.empty() || length == 0 || geo_.bytesPerCluster == 0) return false;
  const std::uint64_t dataStart = geo_.ClusterOffset(2);
  const std::uint64_t dataEnd = geo_.ClusterOffset(geo_.LastCluster()) + geo_.bytesPerCluster;
  if (offset < dataStart || offset + length > dataEnd) return false;
  if (held_.Touches(offset, length)) return false;
  const std::uint64_t first = 2 + (offset - dataStart) / geo_.bytesPerCluster;
  const std::uint64_t last = 2 + (offset + length - 1 - dataStart) / geo_.bytesPerCluster;
  const FatWidth w = geo_.width;
  const auto [from, to] =
      TableWindow(geo_, layout::FatEntryOffset(w, first), layout::FatEntryOffset(w, last) + layout::FatEntryBytes(w));
  if (to > found_.size() || from >= to) return false;
  std::vector<std::uint8_t> disk(static_cast<std::size_t>(to - from));
  const std::uint32_t active = geo_.activeFat >= 0 ? static_cast<std::uint32_t>(geo_.activeFat) : 0;
  if (inner_.ReadAt(geo_.FatOffset(active) + from, disk) != 0) return false;
  // Another program's change there: held, and the commit finds it.
  if (!std::equal(disk.begin(), disk.end(), found_.begin() + static_cast<std::ptrdiff_t>(from))) return false;
  const std::uint64_t base = FirstClusterOfWindow(w, from);
  for (std::uint64_t c = first; c <= last; ++c) {
    if (layout::LoadFatEntry(disk, w, c - base) != 0) return false;
  }
  return true;
}

IoStatus FatWriteGroup::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> data) {
  if (!open_ && held_.Empty()) return inner_.WriteAt(offset, data);
  if (offset + data.size() > inner_.SizeBytes() || offset + data.size() < offset) return EINVAL;
  if (open_ && IntoClustersFreeOnDisk(offset, data.size())) {
    if (IoStatus st = inner_.WriteAt(offset, data)) return st;
    passed_ += data.size();
    return 0;
  }
  held_.Write(offset, data);
  return 0;
}

IoStatus FatWriteGroup::Sync() {
  if (open_) return 0;
  if (IoStatus st = Commit()) return st;
  return inner_.Sync();
}

bool FatWriteGroup::Full() const { return held_.HeldBytes() + passed_ > BarrierWriteBuffer::kMaxHeldBytes; }

IoStatus FatWriteGroup::Commit() {
  open_ = false;
  passed_ = 0;
  if (held_.Empty()) return 0;
  Planner plan(inner_, held_, geo_, found_);
  Phases phases;
  const std::uint64_t dataStart = geo_.ClusterOffset(2);
  const std::uint64_t dataEnd = geo_.ClusterOffset(geo_.LastCluster()) + geo_.bytesPerCluster;
  for (const auto& [offset, length] : held_.Extents()) {
    const std::uint64_t end = offset + length;
    // Each round takes the part of the extent up to the next border of a
    // table copy or the data area.
    for (std::uint64_t at = offset; at < end;) {
      std::uint64_t to = end;
      bool table = false;
      std::uint64_t copyStart = 0;
      for (std::uint32_t copy = 0; copy < geo_.fatCount; ++copy) {
        const std::uint64_t begin = geo_.FatOffset(copy);
        const std::uint64_t stop = begin + geo_.FatBytes();
        if (at >= begin && at < stop) {
          table = true;
          copyStart = begin;
          to = std::min(to, stop);
        } else if (begin > at) {
          to = std::min(to, begin);
        }
      }
      const bool data = !table && at >= dataStart && at < dataEnd;
      if (data) to = std::min(to, dataEnd);
      if (!table && !data && dataStart > at) to = std::min(to, dataStart);
      IoStatus st = 0;
      if (table) {
        st = plan.Table(copyStart, at, to - at, phases);
      } else if (data) {
        st = plan.Data(at, to - at, phases);
      } else {
        // FSInfo, the fixed root folder: with the links.
        AddHeld(phases.Links, at, to - at);
      }
      if (st != 0) return st;
      at = to;
    }
  }
  const auto writeAll = [&](const std::vector<Step>& steps) -> IoStatus {
    for (const Step& s : steps) {
      if (!s.Image.empty()) {
        if (IoStatus st = inner_.WriteAt(s.Offset, s.Image)) return st;
        continue;
      }
      // A run of held bytes goes out from where they are held.
      const std::vector<std::span<const std::uint8_t>> pieces = held_.Covering(s.Offset, s.Length);
      if (pieces.empty()) return EIO;
      if (IoStatus st = inner_.WriteGathered(s.Offset, pieces)) return st;
    }
    return 0;
  };
  if (IoStatus st = writeAll(phases.Claims)) return st;
  if (!phases.Claims.empty()) {
    if (IoStatus st = inner_.Sync()) return st;
  }
  if (IoStatus st = writeAll(phases.Links)) return st;
  if (!phases.Frees.empty()) {
    if (IoStatus st = inner_.Sync()) return st;
    if (IoStatus st = writeAll(phases.Frees)) return st;
  }
  held_.Clear();
  return 0;
}

}  // namespace zarnix::platform::ntctl
