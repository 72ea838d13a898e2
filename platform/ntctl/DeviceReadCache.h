// Recently read blocks of a volume, kept for the small reads a move makes
// again and again: its file's record (read by each step that opens the
// file), the block of the cluster bitmap its claim and release touch. Only
// a volume mounted for writing keeps one, and every write of that mount
// passes through it, so what it holds is what the device holds: the
// mount is the volume's only writer while it is open.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <unordered_map>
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

  // Reads out.size() bytes at offset; offset + out.size() lies within the device.
  IoStatus Read(BlockDevice& device, std::uint64_t offset, std::span<std::uint8_t> out);
  // A write went to the device: the cached blocks it covers follow it, or
  // are dropped when it failed (what the device holds there is unknown).
  void Wrote(std::uint64_t offset, std::span<const std::uint8_t> data, bool ok);

 private:
  const std::vector<std::uint8_t>* Block(BlockDevice& device, std::uint64_t block, IoStatus& status);
  // Keeps the bytes as the block's (making room first); the block becomes the last found.
  const std::vector<std::uint8_t>* Keep(std::uint64_t block, std::span<const std::uint8_t> bytes);

  std::unordered_map<std::uint64_t, std::vector<std::uint8_t>> blocks_;
  std::deque<std::uint64_t> order_;  // blocks in the order they were loaded, oldest first
  // The block found last: most reads come in runs on one block (a record
  // read piece by piece, the bitmap block of a claim and its release).
  std::uint64_t lastBlock_ = 0;
  const std::vector<std::uint8_t>* last_ = nullptr;
  std::vector<std::uint8_t> readAhead_;  // one read of several blocks, before they are kept
};

}  // namespace zarnix::platform::ntctl
