#include "platform/check/NtfsCrossCheck.h"

#include <algorithm>

#include "platform/ntctl/ClusterOwners.h"
#include "platform/ntctl/NtfsVolumeControl.h"

namespace zarnix::platform::check {
namespace {

class Bitmap {
 public:
  Bitmap(std::vector<std::uint8_t> bits, std::int64_t clusters) : bits_(std::move(bits)), clusters_(clusters) {}
  bool Used(std::int64_t c) const {
    return ((bits_[static_cast<std::size_t>(c >> 3)] >> (c & 7)) & 1) != 0;
  }
  std::int64_t Clusters() const { return clusters_; }
  // Calls fn(start, length) for each run of clusters in [from, to) whose
  // bit equals `used`.
  template <typename Fn>
  void Runs(std::int64_t from, std::int64_t to, bool used, Fn&& fn) const {
    from = std::max<std::int64_t>(from, 0);
    to = std::min(to, clusters_);
    std::int64_t c = from;
    while (c < to) {
      if (Used(c) != used) {
        ++c;
        continue;
      }
      const std::int64_t start = c;
      while (c < to && Used(c) == used) ++c;
      fn(start, c - start);
    }
  }

 private:
  std::vector<std::uint8_t> bits_;
  std::int64_t clusters_;
};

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
  const Bitmap bitmap(std::move(bits), clusters);

  NtfsCrossFindings f;
  Collector out;
  int twiceShown = 0, freeShown = 0, unownedShown = 0;
  std::int64_t next = 0;  // first cluster not yet looked at
  owners.ForEachSegment([&](std::int64_t start, std::int64_t end, const std::vector<std::uint64_t>& records) {
    // A claim past the volume's end is some record's nonsense; it is the
    // record's problem, not $Bitmap's, and has no bit to compare.
    const std::int64_t s = std::clamp<std::int64_t>(start, 0, clusters);
    const std::int64_t e = std::clamp<std::int64_t>(end, 0, clusters);
    bitmap.Runs(next, s, true, [&](std::int64_t a, std::int64_t n) {
      out.Add(f.usedButUnowned, unownedShown, n, Range(a, n) + " in use in $Bitmap, owned by no record");
    });
    next = std::max(next, e);
    if (s >= e) return;
    if (records.size() > 1) {
      out.Add(f.ownedTwice, twiceShown, e - s, Range(s, e - s) + " owned by records " + Records(records));
    }
    bitmap.Runs(s, e, false, [&](std::int64_t a, std::int64_t n) {
      out.Add(f.ownedButFree, freeShown, n, Range(a, n) + " of record " + Records(records) + " free in $Bitmap");
    });
  });
  bitmap.Runs(next, clusters, true, [&](std::int64_t a, std::int64_t n) {
    out.Add(f.usedButUnowned, unownedShown, n, Range(a, n) + " in use in $Bitmap, owned by no record");
  });
  f.lines = std::move(out.lines);
  f.lines.push_back("Clusters owned twice: " + std::to_string(f.ownedTwice) +
                    "; owned but free: " + std::to_string(f.ownedButFree) +
                    "; used but unowned: " + std::to_string(f.usedButUnowned));
  return f;
}

}  // namespace zarnix::platform::check
