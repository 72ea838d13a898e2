#include "engine/SizeClassOrder.h"

#include <algorithm>

#include "engine/IndexCast.h"

namespace zarnix::engine {
namespace {

// A block past this splits in two; inserts then shift at most this many
// entries, and finding the block is a search over the blocks.
constexpr std::size_t kBlockMax = 512;

}  // namespace

void SizeClassOrder::Reset(std::size_t classes, std::size_t files) {
  valid_ = true;
  lowestRank_ = 0;
  classes_.assign(classes, Class{});
  keyOf_.assign(files, Key{});
  classOf_.assign(files, 0);
}

void SizeClassOrder::GrowFiles(std::size_t files) {
  if (keyOf_.size() < files) {
    keyOf_.resize(files, Key{});
    classOf_.resize(files, 0);
  }
}

std::size_t SizeClassOrder::BlockFor(const Class& c, Key key) {
  const auto it = std::lower_bound(c.blocks.begin(), c.blocks.end(), key,
                                   [](const Block& b, Key k) { return b.back().key < k; });
  return static_cast<std::size_t>(it - c.blocks.begin());
}

void SizeClassOrder::Insert(std::int32_t cls, std::int32_t file, Key key) {
  if (cls < 0 || AsIndex(cls) >= classes_.size() || file < 0) return;
  GrowFiles(AsIndex(file) + 1);
  if (classOf_[AsIndex(file)] != 0) Erase(classOf_[AsIndex(file)] - 1, file);
  Class& c = classes_[AsIndex(cls)];
  std::size_t b = BlockFor(c, key);
  if (b == c.blocks.size()) {
    // Above every key: onto the last block, or a first block.
    if (c.blocks.empty() || c.blocks.back().size() >= kBlockMax) c.blocks.emplace_back();
    b = c.blocks.size() - 1;
  }
  Block& block = c.blocks[b];
  const auto at = std::lower_bound(block.begin(), block.end(), key,
                                   [](const Entry& e, Key k) { return e.key < k; });
  block.insert(at, Entry{key, file});
  if (block.size() > kBlockMax) {
    Block upper(block.begin() + static_cast<std::ptrdiff_t>(block.size() / 2), block.end());
    block.resize(block.size() / 2);
    c.blocks.insert(c.blocks.begin() + static_cast<std::ptrdiff_t>(b) + 1, std::move(upper));
  }
  keyOf_[AsIndex(file)] = key;
  classOf_[AsIndex(file)] = cls + 1;
}

void SizeClassOrder::Erase(std::int32_t cls, std::int32_t file) {
  if (cls < 0 || AsIndex(cls) >= classes_.size() || file < 0 || AsIndex(file) >= classOf_.size()) return;
  if (classOf_[AsIndex(file)] != cls + 1) return;
  const Key key = keyOf_[AsIndex(file)];
  Class& c = classes_[AsIndex(cls)];
  const std::size_t b = BlockFor(c, key);
  if (b == c.blocks.size()) return;
  Block& block = c.blocks[b];
  auto at = std::lower_bound(block.begin(), block.end(), key, [](const Entry& e, Key k) { return e.key < k; });
  // Keys are unique (each insert takes a new rank), but a file is checked
  // too, so a damaged list cannot take out another member.
  if (at == block.end() || !(at->key == key) || at->file != file) return;
  block.erase(at);
  if (block.empty()) c.blocks.erase(c.blocks.begin() + static_cast<std::ptrdiff_t>(b));
  classOf_[AsIndex(file)] = 0;
}

std::int32_t SizeClassOrder::Above(std::int32_t cls, Key key) const {
  if (cls < 0 || AsIndex(cls) >= classes_.size()) return 0;
  const Class& c = classes_[AsIndex(cls)];
  // The first block holding a key above key, then the first such key in it.
  const auto it = std::upper_bound(c.blocks.begin(), c.blocks.end(), key,
                                   [](Key k, const Block& b) { return k < b.back().key; });
  if (it == c.blocks.end()) return 0;
  const auto at = std::upper_bound(it->begin(), it->end(), key, [](Key k, const Entry& e) { return k < e.key; });
  return at == it->end() ? 0 : at->file;
}

std::vector<std::int32_t> SizeClassOrder::Members(std::int32_t cls) const {
  std::vector<std::int32_t> out;
  if (cls < 0 || AsIndex(cls) >= classes_.size()) return out;
  const Class& c = classes_[AsIndex(cls)];
  for (auto b = c.blocks.rbegin(); b != c.blocks.rend(); ++b) {
    for (auto e = b->rbegin(); e != b->rend(); ++e) out.push_back(e->file);
  }
  return out;
}

}  // namespace zarnix::engine
