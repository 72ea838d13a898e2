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
//
// The bytes live in one store that is appended to and kept (not freed)
// from one write-out to the next: a group of moves holds up to 16 MiB of
// copies (platform/MoveGroupBound.h), and growing one buffer per range
// cost more in fresh pages and reallocations than the copies themselves.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "platform/BlockDevice.h"

namespace zarnix::platform::ntctl {

class BarrierWriteBuffer {
 public:
  static constexpr std::uint64_t kMaxHeldBytes = std::uint64_t{16} << 20;

  // Keeps the write (the caller checks the range against the device).
  void Write(std::uint64_t offset, std::span<const std::uint8_t> data);
  // Room for a write of `length` bytes at offset, to be filled by the
  // caller before any other call (a copy reads its source straight into it).
  std::span<std::uint8_t> Hold(std::uint64_t offset, std::uint64_t length);
  // Holding more than kMaxHeldBytes (overwritten bytes included): time to write out.
  bool Full() const { return used_ > kMaxHeldBytes; }
  // The bytes held (overwritten bytes included), as Full counts them.
  std::uint64_t HeldBytes() const { return used_; }
  // Whether any held byte lies in [offset, offset + length).
  bool Touches(std::uint64_t offset, std::uint64_t length) const;
  // Lays what is held over out, which holds the device's bytes at offset.
  void Overlay(std::uint64_t offset, std::span<std::uint8_t> out) const;
  // Writes every held range to the device, in the order the ranges were
  // first written to (so the device sees the writes much as they were
  // made, only fewer), each range in one gathered write. `wrote` hears
  // each piece of a range and whether the range's write succeeded. The
  // first failure stops it; the ranges not written stay held (and visible).
  template <typename Wrote>
  IoStatus WriteOut(BlockDevice& device, Wrote&& wrote) {
    std::vector<Range> ranges = HeldRanges();
    std::vector<std::span<const std::uint8_t>> pieces;
    for (const Range& r : ranges) {
      // By count, not by an end iterator: the piece after a range may
      // belong to a range already written out and erased.
      pieces.clear();
      auto it = r.Begin;
      for (std::size_t i = 0; i < r.Count; ++i, ++it) pieces.push_back(Bytes(it->second));
      const IoStatus st = device.WriteGathered(r.Begin->first, pieces);
      it = r.Begin;
      for (std::size_t i = 0; i < r.Count; ++i, ++it) wrote(it->first, Bytes(it->second), st == 0);
      if (st != 0) return st;
      held_.erase(r.Begin, it);
    }
    used_ = 0;  // nothing held any more: the store is free for the next group
    return 0;
  }
  IoStatus WriteOut(BlockDevice& device) {
    return WriteOut(device, [](std::uint64_t, std::span<const std::uint8_t>, bool) {});
  }
  bool Empty() const { return held_.empty(); }
  // The held bytes as [offset, offset + length) extents, in device order,
  // touching pieces joined (for an owner that writes them out itself, in
  // an order of its own, reading their bytes with Overlay).
  std::vector<std::pair<std::uint64_t, std::uint64_t>> Extents() const;
  // The held bytes of [offset, offset + length) as spans in order, when
  // held writes cover all of it; empty otherwise (nothing to gather, or a
  // gap where the device's bytes show).
  std::vector<std::span<const std::uint8_t>> Covering(std::uint64_t offset, std::uint64_t length) const;
  // Forgets every held write (after the owner wrote them out itself).
  void Clear() {
    held_.clear();
    used_ = 0;
  }

 private:
  // A held piece: its bytes in the store, and the number of the earliest
  // write that ever covered any of it (an overwritten write passes its
  // number on to the one that replaced it).
  struct Piece {
    std::uint64_t Stored = 0;
    std::uint64_t Length = 0;
    std::uint64_t First = 0;
  };
  using Pieces = std::map<std::uint64_t, Piece>;  // disjoint, by their first byte on the device
  // Pieces that touch one another, written as one range.
  struct Range {
    Pieces::iterator Begin;
    std::size_t Count = 0;
    std::uint64_t First = 0;
  };
  std::vector<Range> HeldRanges();
  std::span<const std::uint8_t> Bytes(const Piece& p) const {
    return {store_.get() + p.Stored, static_cast<std::size_t>(p.Length)};
  }

  Pieces held_;
  // Only grows; the first used_ bytes hold pieces. Left uninitialised:
  // every byte is written before a piece covers it.
  std::unique_ptr<std::uint8_t[]> store_;
  std::uint64_t capacity_ = 0;
  std::uint64_t used_ = 0;
  std::uint64_t writes_ = 0;
};

}  // namespace zarnix::platform::ntctl
