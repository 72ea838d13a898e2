#include "platform/Result.h"

#include <gtest/gtest.h>

#include <string>

namespace zarnix {
namespace {

Result<int> ParseDigit(char c) {
  if (c < '0' || c > '9') return Error::Invalid(std::string("not a digit: ") + c);
  return c - '0';
}

// Adds two digits; the first failure returns early and the second parse
// never runs.
Result<int> AddDigits(char a, char b, int& parses) {
  ++parses;
  int x = TRY(ParseDigit(a));
  ++parses;
  int y = TRY(ParseDigit(b));
  return x + y;
}

Result<void> CheckEven(int n) {
  if (n % 2 != 0) return Error::WithCode(ERANGE, "odd");
  return Ok();
}

Result<int> HalfOfEven(int n) {
  TRY(CheckEven(n));
  return n / 2;
}

TEST(ResultTest, TryReturnsTheFirstErrorAndStopsThere) {
  int parses = 0;
  auto sum = AddDigits('3', '4', parses);
  ASSERT_TRUE(sum.ok());
  EXPECT_EQ(*sum, 7);
  EXPECT_EQ(parses, 2);

  parses = 0;
  auto bad = AddDigits('x', '4', parses);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().code, EINVAL);
  EXPECT_EQ(bad.error().message, "not a digit: x");
  EXPECT_EQ(parses, 1);
}

TEST(ResultTest, VoidResultsPropagateThroughTry) {
  EXPECT_EQ(HalfOfEven(8).value(), 4);
  auto odd = HalfOfEven(7);
  ASSERT_FALSE(odd.ok());
  EXPECT_EQ(odd.error().code, ERANGE);
}

TEST(ResultTest, ErrorsNeverCarryCodeZeroAndTakeContext) {
  EXPECT_NE(Error::FromErrno(0, "read").code, 0);
  EXPECT_NE(Error::WithCode(0, "x").code, 0);
  auto e = Error::FromErrno(ENOENT, "open disk.img").Prefixed("drive D");
  EXPECT_EQ(e.code, ENOENT);
  EXPECT_EQ(e.message.rfind("drive D: open disk.img: ", 0), 0u) << e.message;
}

}  // namespace
}  // namespace zarnix
