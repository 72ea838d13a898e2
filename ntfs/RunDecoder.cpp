#include "ntfs/RunDecoder.h"

namespace zarnix::ntfs {

namespace {

// Reads n (1..8) little-endian bytes; signed values are sign-extended.
std::int64_t ReadVarLe(std::span<const std::uint8_t> bytes, std::size_t pos, std::size_t n,
                       bool isSigned) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(bytes[pos + i]) << (8 * i);
  if (isSigned && n < 8 && (bytes[pos + n - 1] & 0x80) != 0) v |= ~std::uint64_t{0} << (8 * n);
  return static_cast<std::int64_t>(v);
}

}  // namespace

DecodedRuns DecodeMappingPairs(std::span<const std::uint8_t> pairs, std::int64_t lowestVcn,
                               std::int64_t clusterCount) {
  DecodedRuns out;
  out.NextVcn = lowestVcn;
  std::int64_t lcn = 0;
  std::size_t pos = 0;
  // Each pair takes at least one byte, so the walk is bounded by the span.
  while (pos < pairs.size()) {
    const std::uint8_t header = pairs[pos];
    if (header == 0) break;
    const std::size_t lengthBytes = header & 0x0F;
    const std::size_t offsetBytes = header >> 4;
    // Cluster numbers and counts are 32-bit here; wider fields cannot
    // describe a volume this program accepts.
    if (lengthBytes == 0 || lengthBytes > 4 || offsetBytes > 4) {
      out.Status = DecodeStatus::kInvalid;
      out.Runs.clear();
      out.NextVcn = lowestVcn;
      return out;
    }
    if (pos + 1 + lengthBytes + offsetBytes > pairs.size()) break;
    const std::int64_t length = ReadVarLe(pairs, pos + 1, lengthBytes, false);
    if (length <= 0) {
      out.Status = DecodeStatus::kInvalid;
      out.Runs.clear();
      out.NextVcn = lowestVcn;
      return out;
    }
    if (offsetBytes == 0) {
      out.Runs.push_back({out.NextVcn, -1, length});
    } else {
      lcn += ReadVarLe(pairs, pos + 1 + lengthBytes, offsetBytes, true);
      if (lcn < 0 || lcn + length > clusterCount) {
        out.Status = DecodeStatus::kBeyondVolume;
        return out;
      }
      out.Runs.push_back({out.NextVcn, lcn, length});
    }
    out.NextVcn += length;
    pos += 1 + lengthBytes + offsetBytes;
  }
  return out;
}

}  // namespace zarnix::ntfs
