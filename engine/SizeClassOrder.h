// An index over the members of every size class in the order of their
// list (SizeClassHead / SizeClassNext), so that a file is linked into its
// class without a walk from the head. Each member carries a key: its start
// when it was linked and a rank that orders equal starts the way the list
// does (the files linked by BuildSizeClasses rank by file index, each
// later insert below every rank before it, since it goes after all
// members of its start). A class's list is its members in descending key
// order. Keys are kept in sorted blocks of a few hundred, which costs a
// dozen bytes a member where a tree node would cost several times that.
#pragma once

#include <cstdint>
#include <vector>

namespace zarnix::engine {

class SizeClassOrder {
 public:
  struct Key {
    std::int32_t start = 0;
    std::int32_t rank = 0;
    friend bool operator<(const Key& a, const Key& b) {
      return a.start != b.start ? a.start < b.start : a.rank < b.rank;
    }
    friend bool operator==(const Key& a, const Key& b) = default;
  };

  // Forgets every member; classes 0 .. classes - 1, files 0 .. files - 1.
  void Reset(std::size_t classes, std::size_t files);
  // Makes room for files 0 .. files - 1 (the table grew).
  void GrowFiles(std::size_t files);
  // Whether the index describes the lists (set by Reset, cleared by
  // Invalidate when the lists were changed by other means).
  bool Valid() const { return valid_; }
  void Invalidate() { valid_ = false; }

  // The key a file inserted now at start gets: below every rank so far.
  Key NextInsertKey(std::int32_t start) { return Key{start, --lowestRank_}; }
  // Ranks start again from 0 (every member keyed as a build keys it).
  void ResetRanks() { lowestRank_ = 0; }
  // Adds file to cls under key (a file is in one class at most).
  void Insert(std::int32_t cls, std::int32_t file, Key key);
  // Takes file out of cls when it is there under its key.
  void Erase(std::int32_t cls, std::int32_t file);
  // The member of cls with the smallest key above key (the member the list
  // holds just before a file of that key), or 0.
  std::int32_t Above(std::int32_t cls, Key key) const;
  // The members of cls in list order (descending keys); for tests.
  std::vector<std::int32_t> Members(std::int32_t cls) const;

 private:
  struct Entry {
    Key key;
    std::int32_t file = 0;
  };
  using Block = std::vector<Entry>;  // ascending keys, never empty
  struct Class {
    std::vector<Block> blocks;       // ascending: each block's keys above the last's
  };
  // The first block of c whose last key is key or more (blocks.size() when none).
  static std::size_t BlockFor(const Class& c, Key key);

  bool valid_ = false;
  std::int32_t lowestRank_ = 0;
  std::vector<Class> classes_;
  std::vector<Key> keyOf_;           // per file: its key while linked
  std::vector<std::int32_t> classOf_;  // per file: its class + 1 while indexed, 0 when not
};

}  // namespace zarnix::engine
