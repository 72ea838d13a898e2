#include "platform/ntctl/BarrierWriteBuffer.h"

#include <algorithm>
#include <cstring>

namespace zarnix::platform::ntctl {

void BarrierWriteBuffer::Write(std::uint64_t offset, std::span<const std::uint8_t> data) {
  if (data.empty()) return;
  const std::uint64_t number = writes_++;
  const std::uint64_t end = offset + data.size();
  // The held ranges this write overlaps or touches: from the last one
  // starting at or before `end`, back while they reach `offset`.
  auto last = held_.upper_bound(end);
  auto first = last;
  while (first != held_.begin()) {
    auto prev = std::prev(first);
    if (prev->first + prev->second.Bytes.size() < offset) break;
    first = prev;
  }
  if (first == last) {
    held_.emplace(offset, Range{number, std::vector<std::uint8_t>(data.begin(), data.end())});
    heldBytes_ += data.size();
  } else {
    const std::uint64_t start = std::min(offset, first->first);
    auto lastTouched = std::prev(last);
    const std::uint64_t stop = std::max(end, lastTouched->first + lastTouched->second.Bytes.size());
    std::uint64_t earliest = number;
    // Grow the first range in place when it starts the merged one (the
    // common case: a write right after the previous one).
    std::vector<std::uint8_t> merged;
    if (first->first == start) {
      merged = std::move(first->second.Bytes);
      earliest = first->second.First;
      heldBytes_ -= merged.size();
      ++first;
    }
    merged.resize(static_cast<std::size_t>(stop - start));
    for (auto it = first; it != last; ++it) {
      std::memcpy(merged.data() + (it->first - start), it->second.Bytes.data(), it->second.Bytes.size());
      heldBytes_ -= it->second.Bytes.size();
      earliest = std::min(earliest, it->second.First);
    }
    std::memcpy(merged.data() + (offset - start), data.data(), data.size());
    heldBytes_ += merged.size();
    // `first` may have been stepped past the range whose bytes were taken.
    held_.erase(held_.lower_bound(start), last);
    held_.emplace(start, Range{earliest, std::move(merged)});
  }
}

void BarrierWriteBuffer::Overlay(std::uint64_t offset, std::span<std::uint8_t> out) const {
  if (held_.empty() || out.empty()) return;
  const std::uint64_t end = offset + out.size();
  auto it = held_.upper_bound(offset);
  if (it != held_.begin()) --it;
  for (; it != held_.end() && it->first < end; ++it) {
    const std::uint64_t rangeEnd = it->first + it->second.Bytes.size();
    if (rangeEnd <= offset) continue;
    const std::uint64_t from = std::max(offset, it->first);
    const std::uint64_t to = std::min(end, rangeEnd);
    std::memcpy(out.data() + (from - offset), it->second.Bytes.data() + (from - it->first),
                static_cast<std::size_t>(to - from));
  }
}

}  // namespace zarnix::platform::ntctl
