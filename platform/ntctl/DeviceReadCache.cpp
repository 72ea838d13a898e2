#include "platform/ntctl/DeviceReadCache.h"

#include <algorithm>
#include <cstring>

namespace zarnix::platform::ntctl {

static_assert((DeviceReadCache::kMaxBlocks * 2 & (DeviceReadCache::kMaxBlocks * 2 - 1)) == 0 &&
                  DeviceReadCache::kMaxBlocks * 2 == std::size_t{1} << 15,
              "Home() takes the top 15 bits of the hash");

std::int32_t DeviceReadCache::Find(std::uint64_t block) const {
  for (std::size_t i = Home(block);; i = (i + 1) & (kTableSize - 1)) {
    const std::int32_t slot = table_[i];
    if (slot < 0) return -1;
    if (slots_[static_cast<std::size_t>(slot)].Block == block) return slot;
  }
}

void DeviceReadCache::Forget(std::uint64_t block) {
  std::size_t i = Home(block);
  for (;; i = (i + 1) & (kTableSize - 1)) {
    if (table_[i] < 0) return;
    if (slots_[static_cast<std::size_t>(table_[i])].Block == block) break;
  }
  if (lastBlock_ == block) lastSlot_ = -1, lastBlock_ = kNoBlock;
  slots_[static_cast<std::size_t>(table_[i])].Block = kNoBlock;
  table_[i] = -1;
  // Entries after the hole that could not sit at their home move back
  // into it, so that every lookup still stops at the first empty entry.
  for (std::size_t j = (i + 1) & (kTableSize - 1); table_[j] >= 0; j = (j + 1) & (kTableSize - 1)) {
    const std::size_t home = Home(slots_[static_cast<std::size_t>(table_[j])].Block);
    // Leave it when its home lies cyclically in (i, j].
    const bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
    if (stays) continue;
    table_[i] = table_[j];
    table_[j] = -1;
    i = j;
  }
}

std::span<const std::uint8_t> DeviceReadCache::Block(BlockDevice& device, std::uint64_t block, IoStatus& status) {
  status = 0;
  if (lastSlot_ >= 0 && lastBlock_ == block) return SlotBytes(static_cast<std::size_t>(lastSlot_));
  if (const std::int32_t slot = Find(block); slot >= 0) {
    lastBlock_ = block;
    lastSlot_ = slot;
    return SlotBytes(static_cast<std::size_t>(slot));
  }
  const std::uint64_t start = block * kBlockBytes;
  const std::uint64_t size = device.SizeBytes();
  if (start >= size) return {};
  std::uint64_t count = 1;
  while (count < kReadAheadBlocks && (block + count) * kBlockBytes < size && Find(block + count) < 0) ++count;
  readAhead_.resize(static_cast<std::size_t>(std::min(count * kBlockBytes, size - start)));
  if (device.ReadAt(start, readAhead_) != 0) {
    // A bad block among the ones read ahead must not fail the read of the
    // block asked for: that one alone decides.
    count = 1;
    readAhead_.resize(static_cast<std::size_t>(std::min(kBlockBytes, size - start)));
    if ((status = device.ReadAt(start, readAhead_)) != 0) return {};
  }
  if (loaded_) loaded_(start, readAhead_);
  // The block asked for is kept last, so that making room for the others
  // cannot push it out.
  const std::span<const std::uint8_t> bytes(readAhead_);
  for (std::uint64_t i = count; i-- > 1;) {
    const auto from = static_cast<std::size_t>(i * kBlockBytes);
    Keep(block + i, bytes.subspan(from, std::min<std::size_t>(kBlockBytes, bytes.size() - from)));
  }
  return Keep(block, bytes.first(std::min<std::size_t>(kBlockBytes, bytes.size())));
}

std::span<const std::uint8_t> DeviceReadCache::Keep(std::uint64_t block, std::span<const std::uint8_t> bytes) {
  std::size_t slot = 0;
  if (slots_.size() < kMaxBlocks) {
    slot = slots_.size();
    slots_.emplace_back();
    if (slot % kChunkSlots == 0) chunks_.emplace_back(new std::uint8_t[kChunkSlots * kBlockBytes]);
  } else {
    // Full: the oldest slot takes the new block (a scan of the whole MFT
    // passes through here block after block).
    slot = nextSlot_;
    nextSlot_ = (nextSlot_ + 1) % kMaxBlocks;
    if (slots_[slot].Block != kNoBlock) Forget(slots_[slot].Block);
  }
  slots_[slot].Block = block;
  slots_[slot].Length = static_cast<std::uint32_t>(bytes.size());
  const std::span<std::uint8_t> kept = SlotBytes(slot);
  std::memcpy(kept.data(), bytes.data(), bytes.size());
  std::size_t i = Home(block);
  while (table_[i] >= 0) i = (i + 1) & (kTableSize - 1);
  table_[i] = static_cast<std::int32_t>(slot);
  lastBlock_ = block;
  lastSlot_ = static_cast<std::int32_t>(slot);
  return kept;
}

IoStatus DeviceReadCache::ReadPast(BlockDevice& device, std::uint64_t offset, std::span<std::uint8_t> out) {
  const IoStatus st = device.ReadAt(offset, out);
  if (st == 0 && loaded_) loaded_(offset, out);
  return st;
}

IoStatus DeviceReadCache::Read(BlockDevice& device, std::uint64_t offset, std::span<std::uint8_t> out) {
  if (out.size() > kLargestCachedRead) return ReadPast(device, offset, out);
  std::size_t done = 0;
  while (done < out.size()) {
    const std::uint64_t at = offset + done;
    IoStatus status = 0;
    const std::span<const std::uint8_t> block = Block(device, at / kBlockBytes, status);
    const auto within = static_cast<std::size_t>(at % kBlockBytes);
    if (within >= block.size()) {
      // Past the end of the device, or the block read failed: the device
      // answers for the rest itself.
      return status != 0 ? status : ReadPast(device, at, out.subspan(done));
    }
    const std::size_t n = std::min(out.size() - done, block.size() - within);
    std::memcpy(out.data() + done, block.data() + within, n);
    done += n;
  }
  return 0;
}

void DeviceReadCache::Wrote(std::uint64_t offset, std::span<const std::uint8_t> data, bool ok) {
  if (data.empty() || slots_.empty()) return;
  const std::uint64_t end = offset + data.size();
  for (std::uint64_t block = offset / kBlockBytes; block * kBlockBytes < end; ++block) {
    const std::int32_t slot = Find(block);
    if (slot < 0) continue;
    if (!ok) {
      Forget(block);
      continue;
    }
    const std::span<std::uint8_t> kept = SlotBytes(static_cast<std::size_t>(slot));
    const std::uint64_t blockStart = block * kBlockBytes;
    const std::uint64_t from = std::max(offset, blockStart);
    const std::uint64_t to = std::min<std::uint64_t>(end, blockStart + kept.size());
    if (from < to) {
      std::memcpy(kept.data() + (from - blockStart), data.data() + (from - offset), static_cast<std::size_t>(to - from));
    }
  }
}

}  // namespace zarnix::platform::ntctl
