#include "prefs/vm/PagingSizeCheck.h"

#include <limits>

namespace zarnix::prefs {

std::optional<std::int64_t> WholeMegabytes(const std::string& text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return 0;
  const std::string digits = text.substr(first, text.find_last_not_of(' ') - first + 1);
  std::int64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const int d = c - '0';
    if (value > (std::numeric_limits<std::int64_t>::max() - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

PagingSizeResult CheckPagingSizes(const PagingSizeInput& in) {
  PagingSizeResult r;
  const auto min = WholeMegabytes(in.minText);
  if (!min) {
    r.message = kBadMinimumText;
    return r;
  }
  r.minMB = *min;
  const bool minEmpty = in.minText.find_first_not_of(' ') == std::string::npos;
  if (!in.initial && !minEmpty) {
    if (r.minMB < in.lowestMB) {
      r.message = kBadMinimumText;
      return r;
    }
    if (r.minMB > in.spaceAvailableMB) {
      r.message = kNoRoomText;
      return r;
    }
  }
  const auto max = WholeMegabytes(in.maxText);
  if (!max) {
    r.message = kBadMaximumText;
    return r;
  }
  r.maxMB = *max;
  const bool maxEmpty = in.maxText.find_first_not_of(' ') == std::string::npos;
  if (r.maxMB < r.minMB) {
    if (!in.initial && !maxEmpty) {
      r.message = kBadMaximumText;
      return r;
    }
    r.maxMB = in.driveFreeMB;
    r.maxText = std::to_string(in.driveFreeMB);
  }
  if (!in.initial && !maxEmpty && r.maxMB < 1) r.message = kBadMaximumText;
  return r;
}

}  // namespace zarnix::prefs
