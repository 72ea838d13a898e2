// The search of the planned placement for the places of large files: over
// the stretches of placeable clusters, the run of a file's size holding
// the fewest clusters of staying files, less a credit per staying file.
//
// Large files are placed largest first, and many share a size. A search
// keeps the places of its size that qualify (with what each costs), and a
// place given out changes only the ones near it: those are judged again,
// and the next file of the same size looks through the kept list instead
// of walking every staying file of the volume again.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace zarnix::engine {

struct PlaceInterval {
  std::int64_t start = 0;
  std::int64_t length = 0;
  std::int64_t end() const { return start + length; }
};

struct PlaceSpan {
  std::int64_t start = 0;
  std::int32_t clusters = 0;
  std::int32_t entry = 0;  // the caller's number for it
  bool reserved = false;   // a place given out, not a staying file
};

class PlaceSearch {
 public:
  // stretches: ascending, disjoint. spans: disjoint, each inside one
  // stretch (any order).
  PlaceSearch(std::vector<PlaceSpan> spans, std::vector<PlaceInterval> stretches);

  // In start order.
  const std::vector<PlaceSpan>& Spans() const { return spans_; }

  // The start of the place of size clusters that lies inside a stretch,
  // begins at the stretch's start or at a span's end, holds no reserved
  // span and staying files' clusters below limit (a span starting in it
  // counts whole), and costs least (those clusters less perFileCredit per
  // staying file), the first of the cheapest that acceptable says yes to
  // (asked of a place only while it would be the cheapest so far, in start
  // order). -1 when there is none.
  std::int64_t Cheapest(std::int64_t size, std::int64_t limit, std::int64_t perFileCredit,
                        const std::function<bool(std::int64_t)>& acceptable);

  // Gives the place start .. start + size - 1 out: the spans in it (and one
  // reaching into it) leave, a reserved span numbered entry takes their
  // room. Returns the entries of the spans that left.
  std::vector<std::int32_t> Reserve(std::int64_t start, std::int32_t size, std::int32_t entry);

 private:
  struct Candidate {
    std::int64_t start = 0;
    std::int64_t cost = 0;
  };
  // Appends the qualifying places of size_ starting in from .. to, in
  // start order.
  void Collect(std::int64_t from, std::int64_t to, std::vector<Candidate>& out) const;

  std::vector<PlaceSpan> spans_;
  std::vector<PlaceInterval> stretches_;
  // The qualifying places of the size last searched, in start order.
  std::int64_t size_ = -1;
  std::int64_t limit_ = 0;
  std::int64_t credit_ = 0;
  std::vector<Candidate> candidates_;
};

}  // namespace zarnix::engine
