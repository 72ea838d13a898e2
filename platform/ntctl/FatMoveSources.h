// The source clusters of moves not yet finished on a FAT volume, with the
// table entry each held when its move was made. A move adds its whole
// source at once and every bitmap query asks about a window of clusters,
// so membership is kept as one bit per cluster (numbered from cluster 2,
// as the volume bitmap is) beside the list the sources are freed from.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace zarnix::platform::ntctl {

class FatMoveSources {
 public:
  struct Source {
    std::uint32_t Cluster;
    std::uint32_t Entry;
  };
  // Sized for data clusters 2 .. clusterCount + 1; starts empty.
  explicit FatMoveSources(std::uint32_t clusterCount = 0) : bits_((std::size_t{clusterCount} + 7) / 8, 0) {}

  void Add(std::uint32_t cluster, std::uint32_t entry) {
    if (!InRange(cluster)) return;
    list_.push_back({cluster, entry});
    bits_[(cluster - 2) / 8] |= static_cast<std::uint8_t>(1u << ((cluster - 2) % 8));
  }
  bool Contains(std::uint32_t cluster) const {
    return InRange(cluster) && ((bits_[(cluster - 2) / 8] >> ((cluster - 2) % 8)) & 1u) != 0;
  }
  bool Empty() const { return list_.empty(); }
  const std::vector<Source>& List() const { return list_; }
  // Bytes of the membership bits starting at the byte of cluster
  // 2 + firstByte * 8, as many as both have.
  std::span<const std::uint8_t> Bits(std::size_t firstByte) const {
    if (firstByte >= bits_.size()) return {};
    return std::span<const std::uint8_t>(bits_).subspan(firstByte);
  }
  // Every set bit belongs to a listed source, so whole bytes are cleared.
  void Clear() {
    for (const Source& s : list_) bits_[(s.Cluster - 2) / 8] = 0;
    list_.clear();
  }

 private:
  bool InRange(std::uint32_t cluster) const { return cluster >= 2 && (cluster - 2) / 8 < bits_.size(); }
  std::vector<std::uint8_t> bits_;
  std::vector<Source> list_;
};

}  // namespace zarnix::platform::ntctl
