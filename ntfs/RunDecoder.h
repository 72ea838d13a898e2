// Decoding of NTFS mapping pairs (run lists) into cluster runs. Every byte
// comes from the image, so every read is bounded by the span and every run
// is checked against the volume before it is kept.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace zarnix::ntfs {

struct DecodedRun {
  std::int64_t Vcn = 0;     // first virtual cluster of the run
  std::int64_t Lcn = 0;     // first cluster on the volume; -1 for a sparse run
  std::int64_t Length = 0;  // clusters
  bool operator==(const DecodedRun&) const = default;
};

enum class DecodeStatus {
  kOk,
  kInvalid,        // a header byte that cannot be decoded: no runs at all
  kBeyondVolume,   // a run reached past the volume: the list ends before it
};

struct DecodedRuns {
  DecodeStatus Status = DecodeStatus::kOk;
  std::vector<DecodedRun> Runs;  // sparse runs included (Lcn -1)
  std::int64_t NextVcn = 0;      // first VCN after the last decoded run
};

// Decodes one mapping-pairs array that starts at virtual cluster lowestVcn.
// clusterCount bounds every run (start + length must not pass it).
DecodedRuns DecodeMappingPairs(std::span<const std::uint8_t> pairs, std::int64_t lowestVcn,
                               std::int64_t clusterCount);

}  // namespace zarnix::ntfs
