#include "platform/ntctl/BarrierWriteBuffer.h"

#include <cstring>

namespace zarnix::platform::ntctl {

void BarrierWriteBuffer::Write(std::uint64_t offset, std::span<const std::uint8_t> data) {
  if (data.empty()) return;
  const std::span<std::uint8_t> room = Hold(offset, data.size());
  std::memcpy(room.data(), data.data(), data.size());
}

std::span<std::uint8_t> BarrierWriteBuffer::Hold(std::uint64_t offset, std::uint64_t length) {
  if (length == 0) return {};
  std::uint64_t first = writes_++;
  const std::uint64_t end = offset + length;
  auto it = held_.upper_bound(offset);
  if (it != held_.begin() && std::prev(it)->first + std::prev(it)->second.Length > offset) --it;
  // A write inside one held piece (a bitmap byte or a record written again
  // in the same group) takes its bytes in place: the piece already carries
  // an earlier write's number, which is what splitting it around this
  // write would have passed on to every part.
  if (it != held_.end() && it->first <= offset && end <= it->first + it->second.Length) {
    return {store_.get() + it->second.Stored + (offset - it->first), static_cast<std::size_t>(length)};
  }
  // The pieces this write covers give way: a piece reaching past either
  // end keeps what lies outside, the rest goes.
  while (it != held_.end() && it->first < end) {
    const std::uint64_t start = it->first;
    const Piece p = it->second;
    const std::uint64_t pieceEnd = start + p.Length;
    first = std::min(first, p.First);
    it = held_.erase(it);
    if (start < offset) held_.emplace(start, Piece{p.Stored, offset - start, p.First});
    if (pieceEnd > end) {
      held_.emplace(end, Piece{p.Stored + (end - start), pieceEnd - end, p.First});
      break;
    }
  }
  if (capacity_ < used_ + length) {
    // Room for a full buffer and one more large write from the start:
    // pages not yet written cost nothing, while growing step by step
    // would touch (and copy) every smaller store on the way.
    const std::uint64_t grown = std::max({used_ + length, capacity_ * 2, kMaxHeldBytes + (std::uint64_t{4} << 20)});
    std::unique_ptr<std::uint8_t[]> bigger(new std::uint8_t[grown]);
    if (used_ > 0) std::memcpy(bigger.get(), store_.get(), used_);
    store_ = std::move(bigger);
    capacity_ = grown;
  }
  const Piece fresh{used_, length, first};
  used_ += length;
  held_.emplace(offset, fresh);
  return {store_.get() + fresh.Stored, static_cast<std::size_t>(length)};
}

void BarrierWriteBuffer::Overlay(std::uint64_t offset, std::span<std::uint8_t> out) const {
  if (held_.empty() || out.empty()) return;
  const std::uint64_t end = offset + out.size();
  auto it = held_.upper_bound(offset);
  if (it != held_.begin()) --it;
  for (; it != held_.end() && it->first < end; ++it) {
    const std::uint64_t pieceEnd = it->first + it->second.Length;
    if (pieceEnd <= offset) continue;
    const std::uint64_t from = std::max(offset, it->first);
    const std::uint64_t to = std::min(end, pieceEnd);
    std::memcpy(out.data() + (from - offset), store_.get() + it->second.Stored + (from - it->first),
                static_cast<std::size_t>(to - from));
  }
}

bool BarrierWriteBuffer::Touches(std::uint64_t offset, std::uint64_t length) const {
  if (length == 0 || held_.empty()) return false;
  // The piece starting at or before offset may reach into the range; the
  // first one starting after it must start before the range's end.
  auto it = held_.upper_bound(offset);
  if (it != held_.end() && it->first < offset + length) return true;
  if (it == held_.begin()) return false;
  --it;
  return it->first + it->second.Length > offset;
}

std::vector<std::span<const std::uint8_t>> BarrierWriteBuffer::Covering(std::uint64_t offset,
                                                                         std::uint64_t length) const {
  std::vector<std::span<const std::uint8_t>> out;
  const std::uint64_t end = offset + length;
  auto it = held_.upper_bound(offset);
  if (it == held_.begin()) return {};
  --it;
  // Pieces are disjoint and sorted: each must start where the last ended.
  for (std::uint64_t at = offset; at < end; ++it) {
    if (it == held_.end() || it->first > at || it->first + it->second.Length <= at) return {};
    const std::uint64_t to = std::min(end, it->first + it->second.Length);
    out.push_back(Bytes(it->second).subspan(static_cast<std::size_t>(at - it->first), static_cast<std::size_t>(to - at)));
    at = to;
  }
  return out;
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> BarrierWriteBuffer::Extents() const {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  for (const auto& [offset, piece] : held_) {
    if (!out.empty() && out.back().first + out.back().second == offset) {
      out.back().second += piece.Length;
    } else {
      out.emplace_back(offset, piece.Length);
    }
  }
  return out;
}

std::vector<BarrierWriteBuffer::Range> BarrierWriteBuffer::HeldRanges() {
  std::vector<Range> ranges;
  for (auto it = held_.begin(); it != held_.end();) {
    Range r{it, 0, it->second.First};
    std::uint64_t next = it->first;
    for (; it != held_.end() && it->first == next; ++it) {
      next = it->first + it->second.Length;
      r.First = std::min(r.First, it->second.First);
      ++r.Count;
    }
    ranges.push_back(r);
  }
  std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.First < b.First; });
  return ranges;
}

}  // namespace zarnix::platform::ntctl
