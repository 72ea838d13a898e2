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
  std::uint64_t count = 1;
  while (count < kReadAheadBlocks && (block + count) * kBlockBytes < size && !blocks_.contains(block + count)) ++count;
  readAhead_.resize(static_cast<std::size_t>(std::min(count * kBlockBytes, size - start)));
  if (device.ReadAt(start, readAhead_) != 0) {
    // A bad block among the ones read ahead must not fail the read of the
    // block asked for: that one alone decides.
    count = 1;
    readAhead_.resize(static_cast<std::size_t>(std::min(kBlockBytes, size - start)));
    if ((status = device.ReadAt(start, readAhead_)) != 0) return nullptr;
  }
  // The block asked for is kept last, so that making room for the others
  // cannot push it out.
  const std::span<const std::uint8_t> bytes(readAhead_);
  for (std::uint64_t i = count; i-- > 1;) {
    const std::size_t from = static_cast<std::size_t>(i * kBlockBytes);
    Keep(block + i, bytes.subspan(from, std::min<std::size_t>(kBlockBytes, bytes.size() - from)));
  }
  return Keep(block, bytes.first(std::min<std::size_t>(kBlockBytes, bytes.size())));
}

const std::vector<std::uint8_t>* DeviceReadCache::Keep(std::uint64_t block, std::span<const std::uint8_t> bytes) {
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
  reused.mapped().assign(bytes.begin(), bytes.end());
  order_.push_back(block);
  lastBlock_ = block;
  return last_ = &blocks_.insert(std::move(reused)).position->second;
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
