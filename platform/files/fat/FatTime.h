// FAT date and time fields. FAT keeps local time without a zone; this
// system treats the stored value as UTC so that a round trip is exact.
#pragma once

#include <cstdint>

namespace zarnix::platform::files::fat {

// Clamps to 1980..2107, the range the fields can hold; seconds round down to even.
void EncodeDosTime(std::int64_t unixSeconds, std::uint16_t& date, std::uint16_t& time, std::uint8_t& tenths);
// 0 when date is 0 or invalid.
std::int64_t DecodeDosTime(std::uint16_t date, std::uint16_t time);

}  // namespace zarnix::platform::files::fat
