// Encoding the map picture as PNG through libpng: 8-bit RGB, compressed.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/Result.h"

namespace zarnix::cli {

// rgb holds width x height pixels, 3 bytes each, row by row.
Result<std::string> EncodePng(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgb);

}  // namespace zarnix::cli
