#include "app/CellKinds.h"

namespace zarnix::app {

Rgb PaletteColour(int n) {
  static constexpr Rgb kPalette[16] = {
      0x000000, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080, 0x808000, 0xC0C0C0,
      0x808080, 0x0000FF, 0x00FF00, 0x00FFFF, 0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF,
  };
  return kPalette[static_cast<unsigned>(n) & 15u];
}

PatternColours ColoursOfKind(int kind, bool alternative) {
  PatternColours c{PaletteColour(kind), PaletteColour(kind)};
  if (!alternative) {
    switch (kind) {
      case 1: c = {PaletteColour(9), 0xFFFFFF}; break;  // light-blue checker
      case 4: c = {PaletteColour(1), PaletteColour(0)}; break;  // dark blue and black
      case 6: c.a = PaletteColour(12); break;
      default: break;
    }
    return c;
  }
  // The alternative scheme's values are given in blue-green-red order;
  // converted here to red-green-blue.
  switch (kind) {
    case 1: c = {0x0080FF, 0xFFFFFF}; break;
    case 2: c = {0x00C000, 0x00C000}; break;
    case 4: c = {0x0060C0, 0x0060C0}; break;
    case 6: c = {0xFF8000, 0xFF8000}; break;
    case 9: c = {0x0080FF, 0x0080FF}; break;
    case 10: c = {0x00E000, 0x00E000}; break;
    default: break;
  }
  return c;
}

Rgb CellPixelColour(int kind, int i, int j, bool alternative) {
  const PatternColours c = ColoursOfKind(kind, alternative);
  return ((i + j) % 2 != 0) ? c.a : c.b;
}

}  // namespace zarnix::app
