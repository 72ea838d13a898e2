// Recently read blocks of a volume, kept for the small reads a move makes
// again and again: its file's record (read by each step that opens the
// file), the block of the cluster bitmap its claim and release touch. Only
// a volume mounted for writing keeps one, and every write of that mount
// passes through it as it is made, so what it holds is what the mount's
// reads must see: the device's bytes with the writes still held back for
// the next barrier laid over them (the load hook lays them over whatever
// is read from the device). The mount is the volume's only writer while
// it is open.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "platform/BlockDevice.h"

namespace zarnix::platform::ntctl {

class DeviceReadCache {
 public:
  static constexpr std::uint64_t kBlockBytes = 4096;
  // Reads larger than this (file data being copied) go straight to the
  // device and leave the cache as it is.
  static constexpr std::size_t kLargestCachedRead = 16 * 1024;
  // 64 MiB: the MFT of a volume with tens of thousands of files fits, so
  // the pass's second walk over every record (the cluster claims) and the
  // record reads of each move come from memory.
  static constexpr std::size_t kMaxBlocks = 16384;
  // A block not held is read with the blocks after it that are not held
  // either, up to this many: records, index blocks and the bitmap are read
  // mostly in order, and one read of 64 KiB costs about what one of 4 KiB does.
  static constexpr std::uint64_t kReadAheadBlocks = 16;

  // Bytes read from the device at an offset are handed to it before they
  // are kept or returned.
  using LoadHook = std::function<void(std::uint64_t offset, std::span<std::uint8_t> bytes)>;
  void SetLoadHook(LoadHook hook) { loaded_ = std::move(hook); }

  // Reads out.size() bytes at offset; offset + out.size() lies within the device.
  IoStatus Read(BlockDevice& device, std::uint64_t offset, std::span<std::uint8_t> out);
  // A write was made (held back or on the device): the cached blocks it
  // covers follow it, or are dropped when it failed (what the device
  // holds there is unknown).
  void Wrote(std::uint64_t offset, std::span<const std::uint8_t> data, bool ok);

 private:
  // Every read of a move looks a block up here, several times over: the
  // blocks live in slots of large chunks and are found through one flat
  // table (open addressing, linear probing), not through a node per block.
  static constexpr std::uint64_t kNoBlock = UINT64_MAX;
  static constexpr std::size_t kChunkSlots = 256;            // 1 MiB of blocks per chunk
  static constexpr std::size_t kTableSize = 2 * kMaxBlocks;  // a power of two, at most half full
  struct Slot {
    std::uint64_t Block = kNoBlock;
    std::uint32_t Length = 0;  // the device's last block may be short
  };

  // The block's bytes; empty when the device has none there or the read failed (status).
  std::span<const std::uint8_t> Block(BlockDevice& device, std::uint64_t block, IoStatus& status);
  // Keeps the bytes as the block's in the next slot (pushing out the oldest).
  std::span<const std::uint8_t> Keep(std::uint64_t block, std::span<const std::uint8_t> bytes);
  std::span<std::uint8_t> SlotBytes(std::size_t slot) {
    return {chunks_[slot / kChunkSlots].get() + (slot % kChunkSlots) * kBlockBytes, slots_[slot].Length};
  }
  static std::size_t Home(std::uint64_t block) {
    return static_cast<std::size_t>((block * 0x9E3779B97F4A7C15ull) >> 49) & (kTableSize - 1);
  }
  // A read straight from the device, past the cache.
  IoStatus ReadPast(BlockDevice& device, std::uint64_t offset, std::span<std::uint8_t> out);
  // The slot holding the block, or -1.
  std::int32_t Find(std::uint64_t block) const;
  void Forget(std::uint64_t block);

  std::vector<Slot> slots_;  // in the order they were first filled
  std::vector<std::unique_ptr<std::uint8_t[]>> chunks_;
  std::vector<std::int32_t> table_ = std::vector<std::int32_t>(kTableSize, -1);  // slot numbers
  std::size_t nextSlot_ = 0;  // once every slot is used: the oldest, filled next
  // The block found last: most reads come in runs on one block (a record
  // read piece by piece, the bitmap block of a claim and its release).
  std::uint64_t lastBlock_ = kNoBlock;
  std::int32_t lastSlot_ = -1;
  std::vector<std::uint8_t> readAhead_;  // one read of several blocks, before they are kept
  LoadHook loaded_;
};

}  // namespace zarnix::platform::ntctl
