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
  static constexpr std::size_t kMaxBlocks = 2048;  // 8 MiB

  // Reads out.size() bytes at offset; offset + out.size() lies within the device.
  IoStatus Read(BlockDevice& device, std::uint64_t offset, std::span<std::uint8_t> out);
  // A write went to the device: the cached blocks it covers follow it, or
  // are dropped when it failed (what the device holds there is unknown).
  void Wrote(std::uint64_t offset, std::span<const std::uint8_t> data, bool ok);

 private:
  const std::vector<std::uint8_t>* Block(BlockDevice& device, std::uint64_t block, IoStatus& status);

  std::unordered_map<std::uint64_t, std::vector<std::uint8_t>> blocks_;
  std::deque<std::uint64_t> order_;  // blocks in the order they were loaded, oldest first
  // The block found last: most reads come in runs on one block (a record
  // read piece by piece, the bitmap block of a claim and its release).
  std::uint64_t lastBlock_ = 0;
  const std::vector<std::uint8_t>* last_ = nullptr;
};

}  // namespace zarnix::platform::ntctl
