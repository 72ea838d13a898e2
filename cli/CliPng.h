// A small PNG encoder for the map picture: 8-bit RGB, the image data in
// stored (uncompressed) deflate blocks, so no compression library is needed.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace zarnix::cli {

std::uint32_t Crc32(std::span<const std::uint8_t> data, std::uint32_t crc = 0);
std::uint32_t Adler32(std::span<const std::uint8_t> data);
// rgb holds width x height pixels, 3 bytes each, row by row.
std::string EncodePng(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgb);

}  // namespace zarnix::cli
