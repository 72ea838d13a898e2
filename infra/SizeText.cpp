#include "infra/SizeText.h"

namespace zarnix {
namespace {

using Wide = unsigned __int128;

// value / divisor rounded half up, shown with `decimals` decimals and no
// leading zero before the point (the "#.00", "#.0" and "#" patterns).
std::string Fixed(std::uint64_t value, std::uint64_t divisor, int decimals) {
  Wide scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  const Wide scaled = (static_cast<Wide>(value) * scale + divisor / 2) / divisor;
  const auto whole = static_cast<std::uint64_t>(scaled / scale);
  auto frac = static_cast<std::uint64_t>(scaled % scale);
  std::string text = whole == 0 ? std::string() : std::to_string(whole);
  if (decimals > 0) {
    std::string digits = std::to_string(frac);
    while (static_cast<int>(digits.size()) < decimals) digits.insert(digits.begin(), '0');
    text += "." + digits;
  }
  return text;
}

}  // namespace

std::string FormatSectors(std::uint64_t sectors) {
  constexpr std::uint64_t kSectorsPerMb = 2048;
  if (sectors >= kSectorsPerMb) {
    if (sectors < 10 * kSectorsPerMb) return Fixed(sectors, kSectorsPerMb, 2) + "MB";
    if (sectors < 100 * kSectorsPerMb) return Fixed(sectors, kSectorsPerMb, 1) + "MB";
    if (sectors < 1024 * kSectorsPerMb) return Fixed(sectors, kSectorsPerMb, 0) + "MB";
    // The switch to gigabytes is at 1024 MB but the division is by 1000.
    return Fixed(sectors, kSectorsPerMb * 1000, 2) + "GB";
  }
  if (sectors == 0) return ".0KB";
  if (sectors == 1) return ".5KB";
  return std::to_string(sectors / 2) + (sectors % 2 != 0 ? ".5" : "") + "KB";
}

}  // namespace zarnix
