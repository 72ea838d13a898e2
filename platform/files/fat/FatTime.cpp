#include "platform/files/fat/FatTime.h"

#include <ctime>

namespace zarnix::platform::files::fat {

void EncodeDosTime(std::int64_t unixSeconds, std::uint16_t& date, std::uint16_t& time, std::uint8_t& tenths) {
  static constexpr std::int64_t kMin = 315532800;    // 1980-01-01
  static constexpr std::int64_t kMax = 4354819198;   // 2107-12-31 23:59:58
  if (unixSeconds < kMin) unixSeconds = kMin;
  if (unixSeconds > kMax) unixSeconds = kMax;
  std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  date = static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  tenths = static_cast<std::uint8_t>((tm.tm_sec % 2) * 100);
}

std::int64_t DecodeDosTime(std::uint16_t date, std::uint16_t time) {
  if (date == 0) return 0;
  std::tm tm{};
  tm.tm_year = 80 + (date >> 9);
  tm.tm_mon = ((date >> 5) & 0x0F) - 1;
  tm.tm_mday = date & 0x1F;
  tm.tm_hour = time >> 11;
  tm.tm_min = (time >> 5) & 0x3F;
  tm.tm_sec = (time & 0x1F) * 2;
  if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 59) {
    return 0;
  }
  return static_cast<std::int64_t>(timegm(&tm));
}

}  // namespace zarnix::platform::files::fat
