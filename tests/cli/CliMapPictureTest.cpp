// The --png map decoded by libpng: every cell has the colours of the kind
// the JSON output gives it, the legend strip under the map shows each
// legend kind's swatch, and the file is compressed.
#include <gtest/gtest.h>

#include <png.h>

#include "engine/MapModel.h"
#include "tests/cli/CliJson.h"
#include "tests/cli/CliRun.h"
#include "tests/fat/FatImageFixture.h"

using namespace zarnix;
using namespace zarnix::testing;
namespace fs = std::filesystem;

namespace {

struct Picture {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  std::uint32_t At(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 3;
    return (std::uint32_t{rgb[i]} << 16) | (std::uint32_t{rgb[i + 1]} << 8) | rgb[i + 2];
  }
};

Picture Decode(const fs::path& file) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Picture p;
  if (!png_image_begin_read_from_file(&image, file.c_str())) return p;
  image.format = PNG_FORMAT_RGB;
  p.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, p.rgb.data(), 0, nullptr)) return p;
  p.width = image.width;
  p.height = image.height;
  return p;
}

// The 5 x 5 pattern of a kind at (x0, y0): colour A where i + j is odd.
void ExpectCell(const Picture& p, int x0, int y0, int kind, const std::string& where) {
  const engine::CellColours c = engine::ColoursOfKind(static_cast<std::uint8_t>(kind), false);
  for (int j = 0; j < 5; ++j) {
    for (int i = 0; i < 5; ++i) {
      ASSERT_EQ(p.At(x0 + i, y0 + j), ((i + j) & 1) ? c.A : c.B) << where << " kind " << kind << " pixel " << i
                                                                 << "," << j;
    }
  }
}

TEST(CliMapPicture, CellsAndLegendHaveTheirKindsColoursAndTheFileIsCompressed) {
  TempDir dir;
  FatImage img = FatImage::Create(dir.path() / "f.img", {.fatBits = 16, .clusters = 5000});
  img.MakeDir("/FRAG");
  img.MakeFragmentedFiles("/FRAG", 6, 512);
  const fs::path png = dir.path() / "map.png";
  const int columns = 40;
  const CliRun r = RunCli({"analyze", img.path().string(), "--json", "--columns", std::to_string(columns), "--png",
                           png.string()});
  ASSERT_EQ(r.code, 0) << r.err;
  const nlohmann::json j = ParseCliJson(r.out);
  const auto& cells = j["map"]["cells"];
  const auto& legend = j["map"]["legend"];
  ASSERT_FALSE(cells.empty());
  ASSERT_FALSE(legend.empty());

  const Picture p = Decode(png);
  ASSERT_GT(p.width, 0u) << "libpng could not read " << png;
  EXPECT_EQ(p.width, static_cast<std::uint32_t>(columns * 6 + 1));
  const int rows = static_cast<int>((cells.size() + columns - 1) / columns);
  const int mapHeight = rows * 6 + 1;
  ASSERT_GT(p.height, static_cast<std::uint32_t>(mapHeight + 6)) << "no legend strip under the map";
  for (std::size_t k = 0; k < cells.size(); ++k) {
    const int x0 = 1 + static_cast<int>(k % columns) * 6, y0 = 1 + static_cast<int>(k / columns) * 6;
    ExpectCell(p, x0, y0, cells[k].get<int>(), "cell " + std::to_string(k));
  }
  // Every legend kind's swatch appears on the strip.
  for (const auto& e : legend) {
    const int kind = e["kind"].get<int>();
    const engine::CellColours c = engine::ColoursOfKind(static_cast<std::uint8_t>(kind), false);
    bool found = false;
    for (int y = mapHeight; y + 5 <= static_cast<int>(p.height) && !found; ++y) {
      for (int sx = 0; sx + 5 <= static_cast<int>(p.width) && !found; ++sx) {
        found = p.At(sx, y) == c.B && p.At(sx + 1, y) == c.A && p.At(sx + 4, y + 4) == c.B &&
                p.At(sx + 2, y + 2) == c.B && p.At(sx + 1, y + 2) == c.A;
      }
    }
    EXPECT_TRUE(found) << "no swatch for " << e["name"];
  }
  // Raw, the picture is 3 bytes a pixel; compressed it is a small part of that.
  const auto raw = static_cast<std::uintmax_t>(p.width) * p.height * 3;
  EXPECT_LT(fs::file_size(png) * 10, raw) << fs::file_size(png) << " bytes for " << raw << " raw";
}

}  // namespace
