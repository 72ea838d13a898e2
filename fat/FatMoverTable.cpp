// The FAT mover's kept copy of the allocation table: read from disk,
// decoded and encoded entry by entry, the changed sectors held until just
// before a barrier and then written to every copy of the FAT, and read
// again whenever another program may have written, so that nothing it
// changed is put back.
#include "fat/FatMover.h"

#include <algorithm>
#include <vector>

#include "engine/IndexCast.h"
#include "fat/FatReader.h"
#include "platform/ondisk/FatLayout.h"

namespace zarnix::fat {

namespace {

using engine::AsIndex;

constexpr std::uint32_t kMaxFatCopies = 4;

}  // namespace

bool FatMover::ReloadFat() {
  if (!ReadFatFromDisk(fatBytes_)) return false;
  // Whatever was held is gone with the old copy: a claim that never went
  // out is nobody's on disk, and must never be given back from there (the
  // other program may have taken those clusters, with the same links).
  std::fill(fatDirty_.begin(), fatDirty_.end(), false);
  anyFatDirty_ = false;
  for (PendingMove& m : pending_) {
    if (m.Claim == ClaimState::Held) m.Claim = ClaimState::Discarded;
  }
  if (inflightClaim_ == ClaimState::Held) inflightClaim_ = ClaimState::Discarded;
  fatLoadedAt_ = ForeignWrites();
  const std::uint32_t w = FatWidth();
  for (std::int64_t n = 2; n <= s_.LastCluster && static_cast<std::size_t>(n) < s_.FatTable.size(); ++n) {
    s_.FatTable[AsIndex(n)] = WidenFatValue(DiskEntry(fatBytes_, static_cast<std::int32_t>(n)), static_cast<std::int32_t>(w));
  }
  return true;
}

bool FatMover::ReadFatFromDisk(std::vector<std::uint8_t>& out) {
  out.assign(AsIndex(static_cast<std::int64_t>(s_.FatSectors) * s_.BytesPerSector), 0);
  return io_.ReadSectors(static_cast<std::uint32_t>(s_.ReservedSectors), out, static_cast<std::uint32_t>(s_.FatSectors));
}

std::uint32_t FatMover::DiskEntry(const std::vector<std::uint8_t>& fat, std::int32_t n) const {
  return ondisk::fat::LoadFatEntry(fat, static_cast<ondisk::fat::FatWidth>(FatWidth()), static_cast<std::uint64_t>(n));
}

void FatMover::StoreEntry(std::int32_t n) {
  const std::uint32_t value = static_cast<std::uint32_t>(engine::FatValue(s_.FatTable[AsIndex(n)]));
  ondisk::fat::StoreFatEntry(fatBytes_, static_cast<ondisk::fat::FatWidth>(FatWidth()), static_cast<std::uint64_t>(n),
                             value);
}

bool FatMover::WriteFatSectorRanges(std::span<const std::pair<std::uint32_t, std::uint32_t>> ranges) {
  const std::uint64_t bps = static_cast<std::uint64_t>(s_.BytesPerSector);
  for (const auto& [first, count] : ranges) {
    if (static_cast<std::uint64_t>(first) + count > static_cast<std::uint64_t>(s_.FatSectors)) return false;
  }
  const std::uint32_t copies = std::min<std::uint32_t>(static_cast<std::uint32_t>(s_.FatCount), kMaxFatCopies);
  for (std::uint32_t k = 0; k < copies; ++k) {
    for (const auto& [first, count] : ranges) {
      std::span<const std::uint8_t> data(fatBytes_.data() + first * bps, count * bps);
      const std::uint64_t sector = static_cast<std::uint64_t>(s_.ReservedSectors) +
                                   static_cast<std::uint64_t>(k) * static_cast<std::uint64_t>(s_.FatSectors) + first;
      if (!WriteThrough(static_cast<std::uint32_t>(sector), data, count, kKindFat)) return false;
    }
  }
  // No barrier here: the caller decides. A claim needs none before the copy
  // (see MoveFileFat) and a free none before the next move's copy barrier.
  // Copies that reach the disk unevenly differ only in chains no entry
  // owns, which a checker reclaims from either copy.
  return true;
}

void FatMover::HoldFatSectors(std::uint32_t first, std::uint32_t count) {
  const std::uint64_t end = std::min<std::uint64_t>(static_cast<std::uint64_t>(first) + count, fatDirty_.size());
  for (std::uint64_t k = first; k < end; ++k) fatDirty_[AsIndex(static_cast<std::int64_t>(k))] = true;
  if (first < end) {
    dirtyLow_ = anyFatDirty_ ? std::min(dirtyLow_, first) : first;
    dirtyHigh_ = anyFatDirty_ ? std::max(dirtyHigh_, static_cast<std::uint32_t>(end)) : static_cast<std::uint32_t>(end);
    anyFatDirty_ = true;
  }
  unsynced_ = true;
}

bool FatMover::FatCopyCurrent() const {
  // Other programs write only while our write lock is given back, and the
  // next lock reports it: while it is held and has reported nothing since
  // the table was read, the table on disk is ours as we keep it.
  return lock_ != nullptr && lock_->HeldLocked() && ForeignWrites() == fatLoadedAt_;
}

bool FatMover::WriteOutFat() {
  if (!anyFatDirty_) return true;
  if (lock_ && ForeignWrites() != fatLoadedAt_) {
    // Another program wrote since the table was read: held sectors would
    // put back what it changed. Nothing held is needed on disk (a claim no
    // switch followed, a free whose chain then stays as lost clusters), so
    // the table is read again instead.
    return ReloadFat();
  }
  // Dirty sectors in order, with short clean stretches between them
  // written along (their bytes are the disk's own, as the table is
  // current) so that one write carries what would take several. Straight
  // over a device nobody reports other writers, so only dirty sectors go.
  const std::uint32_t gap = lock_ ? kFatGapSectors : 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
  for (std::uint32_t k = dirtyLow_; k < dirtyHigh_; ++k) {
    if (!fatDirty_[k]) continue;
    if (!ranges.empty() && k - (ranges.back().first + ranges.back().second) <= gap) {
      ranges.back().second = k + 1 - ranges.back().first;
    } else {
      ranges.emplace_back(k, 1u);
    }
  }
  if (!WriteFatSectorRanges(ranges)) return false;  // claims stay held: never given back as ours
  std::fill(fatDirty_.begin() + dirtyLow_, fatDirty_.begin() + dirtyHigh_, false);
  anyFatDirty_ = false;
  for (PendingMove& m : pending_) {
    if (m.Claim == ClaimState::Held) m.Claim = ClaimState::OnDisk;
  }
  if (inflightClaim_ == ClaimState::Held) inflightClaim_ = ClaimState::OnDisk;
  return true;
}

}  // namespace zarnix::fat
