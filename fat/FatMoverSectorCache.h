// Copies of single sectors the FAT mover read (directory sectors: a file's
// entry is read when its move starts and again when it is switched), kept
// so the next look at the same sector needs no read. The mover keeps them
// equal to the disk: each of its own writes goes through Wrote, and the
// whole set is dropped when another program may have written. Bounded in
// bytes; when full it starts over empty.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <vector>

namespace zarnix::fat {

class SectorCopies {
 public:
  explicit SectorCopies(std::size_t maxBytes = 8u << 20) : maxBytes_(maxBytes) {}

  // Copies the kept sector into out (out.size() bytes); false when not kept
  // or kept at another size.
  bool Find(std::uint32_t sector, std::span<std::uint8_t> out) const;
  void Keep(std::uint32_t sector, std::span<const std::uint8_t> bytes);
  // Sectors first .. first + count - 1 now hold data (count sectors of
  // sectorBytes each): kept copies among them take the new bytes.
  void Wrote(std::uint32_t first, std::span<const std::uint8_t> data, std::uint32_t count, std::uint32_t sectorBytes);
  // Sectors first .. first + count - 1 are no longer known.
  void Forget(std::uint32_t first, std::uint32_t count);
  void Clear();
  std::size_t Count() const { return sectors_.size(); }

 private:
  std::size_t maxBytes_;
  std::size_t bytes_ = 0;
  std::map<std::uint32_t, std::vector<std::uint8_t>> sectors_;
};

}  // namespace zarnix::fat
