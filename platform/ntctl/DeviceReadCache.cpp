#include "platform/ntctl/DeviceReadCache.h"

#include <algorithm>
#include <cstring>

namespace zarnix::platform::ntctl {

const std::vector<std::uint8_t>* DeviceReadCache::Block(BlockDevice& device, std::uint64_t block, IoStatus& status) {
  status = 0;
  if (last_ != nullptr && lastBlock_ == block) return last_;
  if (auto it = blocks_.find(block); it != blocks_.end()) {
    lastBlock_ = block;
    return last_ = &it->second;
  }
  const std::uint64_t start = block * kBlockBytes;
  const std::uint64_t size = device.SizeBytes();
  if (start >= size) return nullptr;
  const auto length = static_cast<std::size_t>(std::min(kBlockBytes, size - start));
  // A full cache hands its oldest block's storage to the new one: a scan
  // of the whole MFT passes through here block after block.
  decltype(blocks_)::node_type reused;
  while (blocks_.size() >= kMaxBlocks && !order_.empty()) {
    reused = blocks_.extract(order_.front());
    order_.pop_front();
    last_ = nullptr;
  }
  if (reused.empty()) {
    reused = blocks_.extract(blocks_.emplace(block, std::vector<std::uint8_t>()).first);
  }
  reused.key() = block;
  reused.mapped().resize(length);
  if ((status = device.ReadAt(start, reused.mapped())) != 0) return nullptr;
  order_.push_back(block);
  return &blocks_.insert(std::move(reused)).position->second;
}

IoStatus DeviceReadCache::Read(BlockDevice& device, std::uint64_t offset, std::span<std::uint8_t> out) {
  if (out.size() > kLargestCachedRead) return device.ReadAt(offset, out);
  std::size_t done = 0;
  while (done < out.size()) {
    const std::uint64_t at = offset + done;
    IoStatus status = 0;
    const std::vector<std::uint8_t>* block = Block(device, at / kBlockBytes, status);
    const std::size_t within = static_cast<std::size_t>(at % kBlockBytes);
    if (block == nullptr || within >= block->size()) {
      // Past the end of the device, or the block read failed: the device
      // answers for the rest itself.
      return status != 0 ? status : device.ReadAt(at, out.subspan(done));
    }
    const std::size_t n = std::min(out.size() - done, block->size() - within);
    std::memcpy(out.data() + done, block->data() + within, n);
    done += n;
  }
  return 0;
}

void DeviceReadCache::Wrote(std::uint64_t offset, std::span<const std::uint8_t> data, bool ok) {
  if (data.empty() || blocks_.empty()) return;
  const std::uint64_t end = offset + data.size();
  for (std::uint64_t block = offset / kBlockBytes; block * kBlockBytes < end; ++block) {
    auto it = blocks_.find(block);
    if (it == blocks_.end()) continue;
    if (!ok) {
      blocks_.erase(it);
      last_ = nullptr;
      continue;
    }
    const std::uint64_t blockStart = block * kBlockBytes;
    const std::uint64_t from = std::max(offset, blockStart);
    const std::uint64_t to = std::min<std::uint64_t>(end, blockStart + it->second.size());
    if (from < to) {
      std::memcpy(it->second.data() + (from - blockStart), data.data() + (from - offset),
                  static_cast<std::size_t>(to - from));
    }
  }
}

}  // namespace zarnix::platform::ntctl
