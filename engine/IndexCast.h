// Table indexes, cluster numbers and counts are kept signed throughout the
// engine (they come from signed on-disk fields and are compared with -1 and
// 0); the standard containers index with size_t. This is the one place that
// turns the first into the second, so that the cast reads as a name.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zarnix::engine {

// Callers check that i is not negative first; the cast itself checks nothing.
constexpr std::size_t AsIndex(std::int64_t i) { return static_cast<std::size_t>(i); }

}  // namespace zarnix::engine
