#include "platform/check/NtfsCrossCheck.h"

#include <algorithm>

#include "platform/ntctl/ClaimsAgainstBitmap.h"
#include "platform/ntctl/ClusterOwners.h"
#include "platform/ntctl/NtfsVolumeControl.h"

namespace zarnix::platform::check {
namespace {

std::string Range(std::int64_t start, std::int64_t length) {
  return length == 1 ? "Cluster " + std::to_string(start)
                     : "Clusters " + std::to_string(start) + "-" + std::to_string(start + length - 1);
}

std::string Records(const std::vector<std::uint64_t>& records) {
  std::string text;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i > 0) text += i + 1 == records.size() ? " and " : ", ";
    text += std::to_string(records[i]);
  }
  return text;
}

class Collector {
 public:
  void Add(std::int64_t& total, int& shown, std::int64_t length, const std::string& line) {
    total += length;
    if (shown++ < kMaxCrossLines) lines.push_back(line);
  }
  std::vector<std::string> lines;
};

}  // namespace

Result<NtfsCrossFindings> CrossCheckNtfsBitmap(BlockDevice& volume) {
  auto mounted = ntctl::NtfsVolumeControl::Mount(volume, false);
  if (!mounted.Volume) {
    return Error::WithCode(EIO, "The volume cannot be mounted for the cluster check: " + mounted.Message);
  }
  auto& ntfs = mounted.Volume;
  const std::int64_t clusters = ntfs->TotalClusters();
  std::vector<std::uint8_t> bits(static_cast<std::size_t>((clusters + 7) / 8));
  ntctl::VolumeBitmapResult got;
  if (clusters <= 0 || ntfs->GetVolumeBitmap(0, bits, got) != ntctl::kOk) {
    return Error::WithCode(EIO, "$Bitmap cannot be read");
  }
  ntctl::ClusterOwners owners;
  if (ntfs->ClusterClaims(owners) != ntctl::kOk) return Error::WithCode(EIO, "The MFT's record bitmap cannot be read");

  NtfsCrossFindings f;
  Collector out;
  int twiceShown = 0, freeShown = 0, unownedShown = 0;
  ntctl::CompareClaimsWithBitmap(bits, clusters, owners,
                                 [&](ntctl::ClaimMismatch kind, std::int64_t a, std::int64_t n,
                                     const std::vector<std::uint64_t>& records) {
    switch (kind) {
      case ntctl::ClaimMismatch::kOwnedTwice:
        out.Add(f.ownedTwice, twiceShown, n, Range(a, n) + " owned by records " + Records(records));
        break;
      case ntctl::ClaimMismatch::kOwnedButFree:
        out.Add(f.ownedButFree, freeShown, n, Range(a, n) + " of record " + Records(records) + " free in $Bitmap");
        break;
      case ntctl::ClaimMismatch::kUsedButUnowned:
        out.Add(f.usedButUnowned, unownedShown, n, Range(a, n) + " in use in $Bitmap, owned by no record");
        break;
    }
  });
  f.lines = std::move(out.lines);
  f.lines.push_back("Clusters owned twice: " + std::to_string(f.ownedTwice) +
                    "; owned but free: " + std::to_string(f.ownedButFree) +
                    "; used but unowned: " + std::to_string(f.usedButUnowned));
  return f;
}

}  // namespace zarnix::platform::check
