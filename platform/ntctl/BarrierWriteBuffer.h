// Writes a volume makes between two barriers, kept in memory and written
// out together just before the next barrier. A crash may leave any part of
// the writes since the last barrier on the disk, in any order, so holding
// them until then changes nothing a crash can show, while the many small
// writes of a group of moves (the cluster bitmap block each claim and each
// release touches, records next to each other, copies to adjacent
// clusters) reach the device as one write per contiguous range.
//
// Overlapping writes keep the newest bytes; reads are served with what is
// held laid over what the device gives. Past kMaxHeldBytes the owner
// writes out early, which is as safe as any write before the barrier.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "platform/BlockDevice.h"

namespace zarnix::platform::ntctl {

class BarrierWriteBuffer {
 public:
  static constexpr std::uint64_t kMaxHeldBytes = std::uint64_t{16} << 20;

  // Keeps the write (the caller checks the range against the device).
  void Write(std::uint64_t offset, std::span<const std::uint8_t> data);
  // Holding more than kMaxHeldBytes: time to write out.
  bool Full() const { return heldBytes_ > kMaxHeldBytes; }
  // Lays what is held over out, which holds the device's bytes at offset.
  void Overlay(std::uint64_t offset, std::span<std::uint8_t> out) const;
  // Writes every held range to the device, in the order the ranges were
  // first written to (so the device sees the writes much as they were
  // made, only fewer). `wrote` hears each range and whether its write
  // succeeded. The first failure stops it; the ranges not written stay
  // held (and visible).
  template <typename Wrote>
  IoStatus WriteOut(BlockDevice& device, Wrote&& wrote) {
    std::vector<std::map<std::uint64_t, Range>::iterator> order;
    order.reserve(held_.size());
    for (auto it = held_.begin(); it != held_.end(); ++it) order.push_back(it);
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a->second.First < b->second.First; });
    for (auto it : order) {
      const IoStatus st = device.WriteAt(it->first, it->second.Bytes);
      wrote(it->first, std::span<const std::uint8_t>(it->second.Bytes), st == 0);
      if (st != 0) return st;
      heldBytes_ -= it->second.Bytes.size();
      held_.erase(it);
    }
    return 0;
  }
  IoStatus WriteOut(BlockDevice& device) {
    return WriteOut(device, [](std::uint64_t, std::span<const std::uint8_t>, bool) {});
  }
  bool Empty() const { return held_.empty(); }
  std::size_t Ranges() const { return held_.size(); }

 private:
  struct Range {
    std::uint64_t First;  // the number of the earliest write it holds
    std::vector<std::uint8_t> Bytes;
  };
  // Disjoint, non-adjacent ranges by their first byte.
  std::map<std::uint64_t, Range> held_;
  std::uint64_t heldBytes_ = 0;
  std::uint64_t writes_ = 0;
};

}  // namespace zarnix::platform::ntctl
