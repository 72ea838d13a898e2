#include "engine/FreeRunIndex.h"

#include <algorithm>
#include <bit>

#include "engine/IndexCast.h"

namespace zarnix::engine {

void FreeRunIndex::Clear() {
  leaves_ = 0;
  tree_.clear();
  holes_.clear();
  holeWords_.clear();
}

void FreeRunIndex::MarkHole(std::size_t slot, bool hole) {
  std::uint64_t& word = holes_[slot / 64];
  const std::uint64_t bit = std::uint64_t{1} << (slot % 64);
  word = hole ? (word | bit) : (word & ~bit);
  std::uint64_t& summary = holeWords_[slot / 4096];
  const std::uint64_t wordBit = std::uint64_t{1} << ((slot / 64) % 64);
  summary = word != 0 ? (summary | wordBit) : (summary & ~wordBit);
}

void FreeRunIndex::Grow(std::size_t slots) {
  std::size_t leaves = std::max<std::size_t>(leaves_, 64);
  while (leaves < slots) leaves *= 2;
  if (leaves == leaves_) return;
  std::vector<std::int32_t> tree(2 * leaves, 0);
  for (std::size_t i = 0; i < leaves_; ++i) tree[leaves + i] = tree_[leaves_ + i];
  for (std::size_t node = leaves - 1; node >= 1; --node) tree[node] = std::max(tree[2 * node], tree[2 * node + 1]);
  // The new slots are holes; the leaves are a power of two from 64 up.
  holes_.resize(leaves / 64, ~std::uint64_t{0});
  holeWords_.assign((leaves / 64 + 63) / 64, 0);
  for (std::size_t w = 0; w < holes_.size(); ++w) {
    if (holes_[w] != 0) holeWords_[w / 64] |= std::uint64_t{1} << (w % 64);
  }
  leaves_ = leaves;
  tree_ = std::move(tree);
}

void FreeRunIndex::Set(std::int32_t slot, std::int32_t length) {
  if (slot < 0) return;
  const std::int32_t value = std::max(length, 0);
  if (AsIndex(slot) >= leaves_) {
    if (value == 0) return;  // beyond the leaves every slot counts 0 already
    Grow(AsIndex(slot) + 1);
  }
  std::size_t node = leaves_ + AsIndex(slot);
  tree_[node] = value;
  MarkHole(AsIndex(slot), value == 0);
  for (node /= 2; node >= 1; node /= 2) {
    const std::int32_t larger = std::max(tree_[2 * node], tree_[2 * node + 1]);
    if (tree_[node] == larger) break;  // nothing above changes either
    tree_[node] = larger;
  }
}

void FreeRunIndex::SetRange(std::int32_t first, std::span<const std::int32_t> lengths, bool noHoles) {
  if (first < 0 || lengths.empty()) return;
  const std::size_t end = AsIndex(first) + lengths.size();
  if (end > leaves_) Grow(end);
  std::size_t lo = leaves_ + AsIndex(first);
  std::size_t hi = leaves_ + end - 1;
  if (noHoles) {
    std::copy(lengths.begin(), lengths.end(), tree_.begin() + static_cast<std::ptrdiff_t>(lo));
  } else {
    for (std::size_t i = 0; i < lengths.size(); ++i) tree_[lo + i] = std::max(lengths[i], 0);
  }
  // The hole bits a word at a time: a shift rewrites thousands of slots.
  for (std::size_t a = AsIndex(first); a < end;) {
    const std::size_t w = a / 64;
    const std::size_t b = std::min(end, (w + 1) * 64);
    const std::uint64_t mask = (b - a == 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << (b - a)) - 1)) << (a % 64);
    std::uint64_t hole = 0;
    // The shifted runs hold no hole, so the word's shortest length
    // usually settles it without looking at each slot.
    std::int32_t shortest = 1;
    if (!noHoles) {
      shortest = tree_[leaves_ + a];
      for (std::size_t i = a + 1; i < b; ++i) shortest = std::min(shortest, tree_[leaves_ + i]);
    }
    if (shortest == 0) {
      for (std::size_t i = a; i < b; ++i) {
        if (tree_[leaves_ + i] == 0) hole |= std::uint64_t{1} << (i % 64);
      }
    }
    holes_[w] = (holes_[w] & ~mask) | hole;
    std::uint64_t& summary = holeWords_[w / 64];
    const std::uint64_t wordBit = std::uint64_t{1} << (w % 64);
    summary = holes_[w] != 0 ? (summary | wordBit) : (summary & ~wordBit);
    a = b;
  }
  while (lo > 1) {
    lo /= 2;
    hi /= 2;
    for (std::size_t node = lo; node <= hi; ++node) tree_[node] = std::max(tree_[2 * node], tree_[2 * node + 1]);
  }
}

std::int32_t FreeRunIndex::LengthOf(std::int32_t slot) const {
  return slot >= 0 && AsIndex(slot) < leaves_ ? tree_[leaves_ + AsIndex(slot)] : 0;
}

std::int32_t FreeRunIndex::FirstAtLeast(std::int32_t from, std::int64_t need) const {
  from = std::max(from, 0);
  need = std::max<std::int64_t>(need, 1);
  if (AsIndex(from) >= leaves_ || tree_[1] < need) return 0;
  std::size_t node = leaves_ + AsIndex(from);
  if (tree_[node] < need) {
    // Up until a right sibling (a block wholly after from) holds a run
    // long enough; the root's block ends the search.
    for (;;) {
      if (node % 2 == 0 && tree_[node + 1] >= need) {
        ++node;
        break;
      }
      node /= 2;
      if (node <= 1) return 0;
    }
    // Down to the first leaf of that block long enough.
    while (node < leaves_) {
      node *= 2;
      if (tree_[node] < need) ++node;
    }
  }
  return static_cast<std::int32_t>(node - leaves_);
}

std::int32_t FreeRunIndex::LastAtLeast(std::int32_t upTo, std::int64_t need) const {
  need = std::max<std::int64_t>(need, 1);
  if (upTo < 0 || leaves_ == 0 || tree_[1] < need) return 0;
  std::size_t node = leaves_ + std::min(AsIndex(upTo), leaves_ - 1);
  if (tree_[node] < need) {
    for (;;) {
      if (node % 2 == 1 && tree_[node - 1] >= need) {
        --node;
        break;
      }
      node /= 2;
      if (node <= 1) return 0;
    }
    while (node < leaves_) {
      node = 2 * node + 1;
      if (tree_[node] < need) --node;
    }
  }
  return static_cast<std::int32_t>(node - leaves_);
}

std::int32_t FreeRunIndex::FirstHoleAtOrAfter(std::int32_t from) const {
  from = std::max(from, 0);
  const std::size_t slot = AsIndex(from);
  if (slot >= leaves_) return from;
  // In the word holding from, then the next word with a hole by the
  // summary bits; every slot past the leaves is a hole.
  std::size_t w = slot / 64;
  std::uint64_t bits = holes_[w] & (~std::uint64_t{0} << (slot % 64));
  if (bits == 0) {
    std::size_t sw = (w + 1) / 64;
    std::uint64_t summary = sw < holeWords_.size() ? holeWords_[sw] & (~std::uint64_t{0} << ((w + 1) % 64)) : 0;
    while (summary == 0 && ++sw < holeWords_.size()) summary = holeWords_[sw];
    if (summary == 0) return static_cast<std::int32_t>(leaves_);
    w = sw * 64 + static_cast<std::size_t>(std::countr_zero(summary));
    bits = holes_[w];
  }
  return static_cast<std::int32_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
}

}  // namespace zarnix::engine
