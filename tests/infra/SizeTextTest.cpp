#include "infra/SizeText.h"

#include <gtest/gtest.h>

namespace zarnix {
namespace {

TEST(FormatSectors, Table) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, ".0KB"},
      {1, ".5KB"},
      {2, "1KB"},
      {3, "1.5KB"},
      {2047, "1023.5KB"},
      {2048, "1.00MB"},
      {3072, "1.50MB"},
      {20479, "10.00MB"},       // 9.9995 MB rounds up in the two-decimal band
      {20480, "10.0MB"},
      {204800, "100MB"},
      {2097151, "1024MB"},      // just under 1024 MB stays in megabytes
      {2097152, "1.02GB"},      // 1024 MB: the division is by 1000
      {2147483648ull, "1048.58GB"},           // 1 TiB
      {4294967296ull, "2097.15GB"},           // 2 TiB, beyond 32 bits
      {17592186044416ull, "8589934.59GB"},    // 8 PiB
  };
  for (const auto& [sectors, text] : cases) EXPECT_EQ(FormatSectors(sectors), text) << sectors;
}

}  // namespace
}  // namespace zarnix
