#include "cli/CliMapPicture.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "cli/CliPng.h"
#include "engine/MapModel.h"

namespace zarnix::cli {
namespace {

constexpr std::uint32_t kBackground = 0x808080;
constexpr std::uint32_t kInk = 0x000000;

// Capital letters 3 pixels wide and 5 high, a row per entry, the left
// pixel in bit 2: enough to name the legend's kinds.
constexpr std::array<std::array<std::uint8_t, 5>, 26> kGlyphs = {{
    {2, 5, 7, 5, 5}, {6, 5, 6, 5, 6}, {3, 4, 4, 4, 3}, {6, 5, 5, 5, 6}, {7, 4, 6, 4, 7}, {7, 4, 6, 4, 4},
    {3, 4, 5, 5, 3}, {5, 5, 7, 5, 5}, {7, 2, 2, 2, 7}, {1, 1, 1, 5, 2}, {5, 5, 6, 5, 5}, {4, 4, 4, 4, 7},
    {5, 7, 7, 5, 5}, {6, 5, 5, 5, 5}, {2, 5, 5, 5, 2}, {6, 5, 6, 4, 4}, {2, 5, 5, 6, 3}, {6, 5, 6, 5, 5},
    {3, 4, 2, 1, 6}, {7, 2, 2, 2, 2}, {5, 5, 5, 5, 7}, {5, 5, 5, 5, 2}, {5, 5, 7, 7, 5}, {5, 5, 2, 5, 5},
    {5, 5, 2, 2, 2}, {7, 1, 2, 4, 7},
}};

class Canvas {
 public:
  Canvas(int width, int height)
      : width_(width),
        height_(height),
        rgb_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) Put(x, y, kBackground);
    }
  }
  void Put(int x, int y, std::uint32_t colour) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)) * 3;
    rgb_[at] = static_cast<std::uint8_t>(colour >> 16);
    rgb_[at + 1] = static_cast<std::uint8_t>(colour >> 8);
    rgb_[at + 2] = static_cast<std::uint8_t>(colour);
  }
  // A cell's 5 x 5 pattern: colour A where i + j is odd, B elsewhere.
  void Cell(int x0, int y0, std::uint8_t kind) {
    const engine::CellColours c = engine::ColoursOfKind(kind, false);
    for (int j = 0; j < kCellPixels; ++j) {
      for (int i = 0; i < kCellPixels; ++i) Put(x0 + i, y0 + j, ((i + j) & 1) ? c.A : c.B);
    }
  }
  // Returns the x after the word.
  int Word(int x, int y, const std::string& word) {
    for (char ch : word) {
      const int letter = std::toupper(static_cast<unsigned char>(ch)) - 'A';
      if (letter < 0 || letter >= 26) {
        x += 4;
        continue;
      }
      for (int row = 0; row < 5; ++row) {
        for (int col = 0; col < 3; ++col) {
          if ((kGlyphs[static_cast<std::size_t>(letter)][static_cast<std::size_t>(row)] >> (2 - col)) & 1) {
            Put(x + col, y + row, kInk);
          }
        }
      }
      x += 4;
    }
    return x;
  }
  const std::vector<std::uint8_t>& Pixels() const { return rgb_; }

 private:
  int width_, height_;
  std::vector<std::uint8_t> rgb_;
};

// The width a legend entry takes: swatch, gap, word, gap.
int EntryWidth(const engine::LegendEntry& e) {
  return kCellPixels + 2 + static_cast<int>(e.Word.size()) * 4 + 6;
}

}  // namespace

Result<std::string> MapPng(const std::vector<std::uint8_t>& map, int columns,
                           const std::vector<engine::LegendEntry>& legend) {
  if (columns <= 0) return Error::Invalid("a map needs at least one column");
  const int cells = static_cast<int>(map.size());
  const int rows = std::max(1, (cells + columns - 1) / columns);
  const int width = columns * kCellPitch + 1;
  // Lay the legend out in lines that fit the picture's width.
  std::vector<int> lineOf(legend.size(), 0);
  int lines = legend.empty() ? 0 : 1, x = 1;
  for (std::size_t i = 0; i < legend.size(); ++i) {
    if (x > 1 && x + EntryWidth(legend[i]) > width) {
      ++lines;
      x = 1;
    }
    lineOf[i] = lines - 1;
    x += EntryWidth(legend[i]);
  }
  const int mapHeight = rows * kCellPitch + 1;
  const int lineHeight = kCellPitch + 2;
  Canvas canvas(width, mapHeight + lines * lineHeight + (lines > 0 ? 2 : 0));
  for (int cell = 0; cell < cells; ++cell) {
    canvas.Cell(1 + (cell % columns) * kCellPitch, 1 + (cell / columns) * kCellPitch,
                map[static_cast<std::size_t>(cell)]);
  }
  x = 1;
  for (std::size_t i = 0; i < legend.size(); ++i) {
    if (i > 0 && lineOf[i] != lineOf[i - 1]) x = 1;
    const int y = mapHeight + 2 + lineOf[i] * lineHeight;
    canvas.Cell(x, y, legend[i].Kind);
    canvas.Word(x + kCellPixels + 2, y, legend[i].Word);
    x += EntryWidth(legend[i]);
  }
  return EncodePng(static_cast<std::uint32_t>(width),
                   static_cast<std::uint32_t>(mapHeight + lines * lineHeight + (lines > 0 ? 2 : 0)), canvas.Pixels());
}

}  // namespace zarnix::cli
