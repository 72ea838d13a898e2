// The file allocation table of a volume held in memory as its raw bytes.
// Changes mark the touched sectors; Flush writes them to every FAT copy (or
// to the active one when mirroring is off). Chain walks are bounded by the
// cluster count and refuse links to free, bad or out-of-range clusters.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/files/fat/FatGeometry.h"

namespace zarnix::platform::files::fat {

class FatTable {
 public:
  FileStatus Load(BlockDevice& device, const FatGeometry& geometry);

  std::uint32_t Get(std::uint32_t cluster) const;
  // Whether the entry of a data cluster is non-zero (used, bad or end),
  // from a bit kept beside the table: bit n stands for cluster n + 2.
  bool Used(std::uint32_t cluster) const { return (usedBits_[(cluster - 2) / 8] >> ((cluster - 2) % 8)) & 1u; }
  // Those bits as bytes, byte k covering clusters 8k + 2 .. 8k + 9; the bits
  // past the last cluster read as used.
  std::span<const std::uint8_t> UsedBits() const { return usedBits_; }
  void Set(std::uint32_t cluster, std::uint32_t value);
  std::uint32_t EndMark() const;
  bool IsEnd(std::uint32_t value) const;

  // The active copy's bytes as this table holds them.
  std::span<const std::uint8_t> Bytes() const { return bytes_; }

  // Writes the changed sectors to the FAT copies (not synced).
  FileStatus Flush(BlockDevice& device);
  bool Dirty() const { return dirtyCount_ != 0; }

  // Whether the copy still holds what the volume holds: the whole active
  // table (Matches) or only the sectors of the given clusters' entries
  // (EntriesMatch). A copy with unwritten changes never matches. Another
  // program's writes show here; the caller reloads when one did.
  FileStatus Matches(BlockDevice& device, bool& same) const;
  FileStatus EntriesMatch(BlockDevice& device, std::span<const std::uint32_t> clusters, bool& same) const;

  // The clusters of the chain starting at first (none for 0); EIO for a
  // broken, looping or out-of-range chain. The last chain walked is kept
  // (ChainCache below): a file growing at its end is walked again only
  // from its old end.
  FileStatus Chain(std::uint32_t first, std::vector<std::uint32_t>& out) const;

  // Picks count free clusters, searching on from the next-free hint and
  // wrapping: the first run of count free clusters in a row, as the file
  // system looks for first, so that a file grown in one step lies in one
  // piece wherever the volume has room for it; failing that, the first
  // count free clusters. ENOSPC leaves the table unchanged. The clusters
  // are not marked.
  FileStatus FindFree(std::uint32_t count, std::vector<std::uint32_t>& out);
  // The same, looking from `from` on instead of the next-free hint (an
  // invalid cluster number means the hint).
  FileStatus FindFreeFrom(std::uint32_t from, std::uint32_t count, std::vector<std::uint32_t>& out);

  std::uint32_t FreeCount() const { return freeCount_; }
  std::uint32_t NextFree() const { return nextFree_; }
  void AdjustFree(std::int64_t delta);
  void SetNextFree(std::uint32_t c) { nextFree_ = c; }

 private:
  // The first run of count free clusters from start on (wrapping), into out.
  bool FindFreeRun(std::uint32_t start, std::uint32_t count, std::vector<std::uint32_t>& out) const;
  void MarkDirty(std::uint64_t byteOffset);
  void SetUsedBit(std::uint32_t cluster, bool used);
  std::uint64_t ActiveFatOffset() const;
  // The full walk Chain makes when the cache does not serve.
  FileStatus WalkChain(std::uint32_t first, std::vector<std::uint32_t>& out) const;

  // The last chain walked, and which clusters are in it. A change to the
  // entry of a cluster in it drops it, except at its last cluster: the
  // chain then goes on from there (or ends there), which the next walk of
  // it follows from that cluster on. Entries of other clusters do not
  // bear on it. Erasing a volume walks the erase file's chain, tens of
  // thousands of clusters long, several times for every piece it grows by.
  struct ChainCache {
    bool Valid = false;
    std::uint32_t First = 0;
    std::vector<std::uint32_t> Clusters;
    std::vector<bool> Member;  // by cluster number
  };
  void DropChainCache() const;
  static constexpr std::size_t kShortChain = 64;

  FatGeometry geo_;
  std::vector<std::uint8_t> bytes_;
  std::vector<std::uint8_t> usedBits_;
  // Changed sectors of the FAT, one bit each, and how many are set.
  std::vector<std::uint64_t> dirty_;
  std::uint64_t dirtyCount_ = 0;
  std::uint32_t freeCount_ = 0;
  std::uint32_t nextFree_ = 2;
  mutable ChainCache chainCache_;
};

// Writes the table's free count and next-free hint to the FAT32 FSInfo
// sector (nothing on FAT12/16, or when that sector is not valid).
FileStatus WriteFsInfo(BlockDevice& device, const FatGeometry& geo, const FatTable& fat);

}  // namespace zarnix::platform::files::fat
