#include "platform/ntctl/RunSplice.h"

#include <algorithm>

namespace zarnix::platform::ntctl {

std::optional<std::vector<VcnRun>> SourcePieces(const std::vector<VcnRun>& runs, std::int64_t vcn,
                                                std::int64_t count, bool sparseAllowed) {
  if (count <= 0 || vcn < 0) return std::nullopt;
  std::vector<VcnRun> pieces;
  std::int64_t next = vcn;
  const std::int64_t end = vcn + count;
  for (const VcnRun& r : runs) {
    if (next >= end) break;
    const std::int64_t rEnd = r.Vcn + r.Length;
    if (r.Length <= 0 || rEnd <= next) continue;
    if (r.Vcn > next) return std::nullopt;  // a gap in the list
    const std::int64_t take = std::min(end, rEnd) - next;
    if (r.Lcn < 0) {
      if (!sparseAllowed) return std::nullopt;  // nothing stored there to move
      next += take;
      continue;
    }
    pieces.push_back({next, r.Lcn + (next - r.Vcn), take});
    next += take;
  }
  if (next != end) return std::nullopt;
  return pieces;
}

std::vector<VcnRun> SpliceRuns(const std::vector<VcnRun>& runs, std::int64_t vcn,
                               std::int64_t count, std::int64_t lcn) {
  std::vector<VcnRun> out;
  auto push = [&out](VcnRun r) {
    if (r.Length <= 0) return;
    if (!out.empty()) {
      VcnRun& last = out.back();
      const bool bothSparse = last.Lcn < 0 && r.Lcn < 0;
      const bool contiguous = last.Lcn >= 0 && r.Lcn >= 0 && last.Lcn + last.Length == r.Lcn;
      if (last.Vcn + last.Length == r.Vcn && (bothSparse || contiguous)) {
        last.Length += r.Length;
        return;
      }
    }
    out.push_back(r);
  };
  const std::int64_t end = vcn + count;
  std::int64_t cursor = lcn;  // where the next allocated piece of the range goes
  for (const VcnRun& r : runs) {
    const std::int64_t rEnd = r.Vcn + r.Length;
    if (rEnd <= vcn || r.Vcn >= end) {
      push(r);
      continue;
    }
    if (r.Vcn < vcn) push({r.Vcn, r.Lcn, vcn - r.Vcn});
    const std::int64_t from = std::max(r.Vcn, vcn);
    const std::int64_t to = std::min(rEnd, end);
    if (r.Lcn < 0) {
      push({from, r.Lcn, to - from});
    } else {
      push({from, cursor, to - from});
      cursor += to - from;
    }
    if (rEnd > end) push({end, r.Lcn < 0 ? r.Lcn : r.Lcn + (end - r.Vcn), rEnd - end});
  }
  return out;
}

}  // namespace zarnix::platform::ntctl
