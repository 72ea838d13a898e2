// A block device that can hold writes back: while holding, writes are kept
// in memory and every read sees them, as if they had been written; Release
// then writes them out in the order they were made. A volume uses it for
// writes that must not reach the disk before an earlier barrier has passed
// but that the volume's own reads must already see.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/BlockDevice.h"

namespace zarnix::platform::ntctl {

class HeldWritesDevice final : public BlockDevice {
 public:
  explicit HeldWritesDevice(BlockDevice& inner) : inner_(inner) {}
  std::uint64_t SizeBytes() const override { return inner_.SizeBytes(); }
  bool IsWritable() const override { return inner_.IsWritable(); }
  IoStatus ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
    if (IoStatus st = inner_.ReadAt(offset, out)) return st;
    const std::uint64_t end = offset + out.size();
    // Most reads (the table, the data being copied) lie outside every
    // held write; a group may hold hundreds.
    if (end <= heldFrom_ || offset >= heldTo_) return 0;
    for (const Held& w : held_) {
      const std::uint64_t wEnd = w.offset + w.data.size();
      if (wEnd <= offset || w.offset >= end) continue;
      const std::uint64_t from = std::max(offset, w.offset);
      const std::uint64_t to = std::min(end, wEnd);
      std::copy_n(w.data.begin() + static_cast<std::ptrdiff_t>(from - w.offset), to - from,
                  out.begin() + static_cast<std::ptrdiff_t>(from - offset));
    }
    return 0;
  }
  IoStatus WriteAt(std::uint64_t offset, std::span<const std::uint8_t> data) override {
    if (!holding_) return inner_.WriteAt(offset, data);
    if (offset + data.size() > inner_.SizeBytes()) return EINVAL;
    held_.push_back({offset, {data.begin(), data.end()}});
    heldFrom_ = std::min(heldFrom_, offset);
    heldTo_ = std::max(heldTo_, offset + data.size());
    return 0;
  }
  IoStatus Sync() override { return inner_.Sync(); }
  std::string Describe() const override { return inner_.Describe(); }

  // Writes made while holding are kept back until Release.
  void SetHolding(bool holding) { holding_ = holding; }
  bool HasHeld() const { return !held_.empty(); }
  // Forgets what is held, unwritten (what it depended on was given up).
  void Discard() {
    held_.clear();
    heldFrom_ = UINT64_MAX;
    heldTo_ = 0;
  }
  // Writes out what was held, in order; the first failure stops it (what
  // is left stays held and visible to reads).
  IoStatus Release() {
    std::size_t done = 0;
    for (; done < held_.size(); ++done) {
      if (IoStatus st = inner_.WriteAt(held_[done].offset, held_[done].data)) {
        held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(done));
        return st;
      }
    }
    held_.clear();
    heldFrom_ = UINT64_MAX;
    heldTo_ = 0;
    return 0;
  }

 private:
  struct Held {
    std::uint64_t offset;
    std::vector<std::uint8_t> data;
  };
  BlockDevice& inner_;
  bool holding_ = false;
  std::vector<Held> held_;
  // Bounds of every byte held (an empty range while nothing is); a
  // partial release keeps them, which only makes them wider than needed.
  std::uint64_t heldFrom_ = UINT64_MAX;
  std::uint64_t heldTo_ = 0;
};

}  // namespace zarnix::platform::ntctl
