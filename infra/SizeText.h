// The text form of a size given in 512-byte sectors, as every drive and
// file size is shown ("1.50MB", "1.02GB", "1.5KB").
#pragma once

#include <cstdint>
#include <string>

namespace zarnix {

// Counts are 64-bit so volumes of a terabyte and more come out right. The
// decimal separator is always "." so that log records read the same on
// every machine.
std::string FormatSectors(std::uint64_t sectors);

}  // namespace zarnix
