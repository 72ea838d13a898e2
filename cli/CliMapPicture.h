// The map as a PNG picture: cells of 5 x 5 pixels in the window's colours
// on a 6-pixel pitch, and under them a legend strip (each kind's swatch
// and name), so the picture explains itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/EngineStateUi.h"
#include "platform/Result.h"

namespace zarnix::cli {

inline constexpr int kCellPixels = 5;
inline constexpr int kCellPitch = 6;

// `columns` cells a row.
Result<std::string> MapPng(const std::vector<std::uint8_t>& cells, int columns,
                           const std::vector<engine::LegendEntry>& legend);

}  // namespace zarnix::cli
