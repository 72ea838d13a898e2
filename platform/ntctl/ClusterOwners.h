// Which MFT records claim which clusters of an NTFS volume, kept beside
// $Bitmap so that a move can check what the bitmap cannot say: that a
// source cluster it is about to free still belongs to another record, or
// that a target the bitmap calls free is in fact some record's data.
// Claims are kept as disjoint segments, each with the records claiming it.
#pragma once

#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

namespace zarnix::platform::ntctl {

class ClusterOwners {
 public:
  struct Claim {
    std::int64_t Lcn = 0;
    std::int64_t Length = 0;
    std::uint64_t Record = 0;
  };
  void Add(std::uint64_t record, std::int64_t lcn, std::int64_t length);
  // Adds every claim, as Add one by one would, but in one sorted sweep
  // where no two claims share a cluster (the case of a whole volume's
  // records, some forty thousand inserts otherwise).
  void AddAll(std::vector<Claim> claims);
  // Drops the record's claim on [lcn, lcn + length), wherever it has one.
  void Remove(std::uint64_t record, std::int64_t lcn, std::int64_t length);
  // Drops every claim of the record.
  void Forget(std::uint64_t record);
  // Whether a record other than `record` claims a cluster of the range.
  bool ClaimedByOther(std::uint64_t record, std::int64_t lcn, std::int64_t length) const;
  // Whether any record claims a cluster of the range.
  bool Claimed(std::int64_t lcn, std::int64_t length) const;
  void Clear();
  // Every claimed segment in ascending order: [start, end) and the records
  // claiming it (a disk check looks for clusters claimed twice).
  template <typename Fn>
  void ForEachSegment(Fn&& fn) const {
    for (const auto& [start, segment] : segments_) fn(start, segment.End, segment.Records);
  }

 private:
  struct Segment {
    std::int64_t End = 0;
    std::vector<std::uint64_t> Records;  // each once
  };
  // Splits the segment holding `at` (if any) so that a segment starts there.
  void SplitAt(std::int64_t at);
  template <typename Fn>
  bool AnyOverlapping(std::int64_t lcn, std::int64_t length, Fn&& test) const;

  std::map<std::int64_t, Segment> segments_;  // by start
  // Each record's runs as added, so that Forget need not search.
  std::unordered_map<std::uint64_t, std::vector<std::pair<std::int64_t, std::int64_t>>> byRecord_;
};

}  // namespace zarnix::platform::ntctl
