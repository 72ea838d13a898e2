// An index over the free-space slots (FreeStart / FreeLength): the longest
// run under every power-of-two block of slots, so the first slot at or
// after a given one whose run is at least n clusters long (and the last
// one at or before it) is found in logarithmic time, where a scan from the
// start cost a pass over every slot for each file placed. The free-space
// code keeps it current through SetFreeSlot for every slot it writes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace zarnix::engine {

class FreeRunIndex {
 public:
  // Forgets every slot (all lengths 0).
  void Clear();
  // Records slot's length (a hole, 0 or less, counts 0); grows as needed.
  void Set(std::int32_t slot, std::int32_t length);
  // Records the lengths of the slots first .. first + lengths.size() - 1
  // at once: a shift of many slots costs their number plus one walk up.
  // noHoles: the caller knows every length is above 0 (runs shifted up to
  // a hole), which spares looking at each for the hole bits.
  void SetRange(std::int32_t first, std::span<const std::int32_t> lengths, bool noHoles = false);
  // The length recorded for slot (0 beyond the slots recorded).
  std::int32_t LengthOf(std::int32_t slot) const;

  // The first slot at or after from whose length is at least need (need
  // below 1 counts as 1), or 0.
  std::int32_t FirstAtLeast(std::int32_t from, std::int64_t need) const;
  // The last slot at or before upTo whose length is at least need, or 0.
  std::int32_t LastAtLeast(std::int32_t upTo, std::int64_t need) const;
  // The first slot at or after from that is a hole (length 0); every slot
  // past those recorded is one. Opening a slot shifts the runs up to the
  // nearest hole, which a scan for it made a pass over the runs between.
  std::int32_t FirstHoleAtOrAfter(std::int32_t from) const;

 private:
  void Grow(std::size_t slots);
  void MarkHole(std::size_t slot, bool hole);
  // Leaves at [leaves_, 2 * leaves_): slot i at leaves_ + i; each inner
  // node holds the larger of its two children.
  std::size_t leaves_ = 0;
  std::vector<std::int32_t> tree_;
  // A bit per slot, set for a hole, and a bit per word of those, set when
  // the word holds a hole (leaves_ bits and leaves_ / 64 bits).
  std::vector<std::uint64_t> holes_;
  std::vector<std::uint64_t> holeWords_;
};

}  // namespace zarnix::engine
