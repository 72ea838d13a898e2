// The kinds a drive-map cell can show. The number is also the kind's
// colour number in the 16-colour palette the legend uses.
#pragma once

#include <cstdint>

namespace zarnix::app {

enum class CellKind : std::uint8_t {
  Unset = 0,  // never drawn
  Partial = 1,
  Swap = 2,  // the paging file ("Swap " on 9x, "Page " on NT)
  Fixed = 4,
  Full = 9,
  Mft = 10,
  Moving = 11,
  Frag = 12,
  Erased = 13,
  To = 14,
  Empty = 15,
};

inline constexpr int kCellKindCount = 16;

// 0xRRGGBB.
using Rgb = std::uint32_t;

// Entry n of the classic 16-colour palette.
Rgb PaletteColour(int n);

// The two colours of a kind's checker pattern: pixel (i, j) has colour A
// when i + j is odd and colour B otherwise. `alternative` selects the
// display option's second colour scheme.
struct PatternColours {
  Rgb a = 0;
  Rgb b = 0;
};
PatternColours ColoursOfKind(int kind, bool alternative);

// The colour a cell of this kind shows at pixel (i, j) of its square.
Rgb CellPixelColour(int kind, int i, int j, bool alternative);

}  // namespace zarnix::app
