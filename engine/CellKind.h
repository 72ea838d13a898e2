// The kinds a drive-map cell can show, for the engine that decides them and
// for every view that draws them (window, command line, map pictures).
// Each number is also the kind's colour in the 16-colour palette of the
// legend (ColoursOfKind in engine/MapModel.h).
#pragma once

#include <cstdint>

namespace zarnix::engine {

namespace cell_kind_detail {
// Unscoped inside its own namespace: `CellKind::Full` reads as a scoped
// name, and a kind still stores into the engine's byte-wide map cells
// without a cast, while the names stay out of namespace engine.
enum CellKind : std::uint8_t {
  Undrawn = 0,  // never drawn
  Partial = 1,
  Swap = 2,  // the paging file: "Swap " on 9x, "Page " on NT
  Fixed = 4,
  Full = 9,
  Mft = 10,
  Moving = 11,
  Frag = 12,
  Erased = 13,
  To = 14,
  Empty = 15,
};
}  // namespace cell_kind_detail
using cell_kind_detail::CellKind;

// Kinds are palette numbers, so there are at most this many.
inline constexpr int kCellKindCount = 16;

}  // namespace zarnix::engine
