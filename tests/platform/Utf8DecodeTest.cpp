// The one UTF-8 decoder: what it accepts, what it refuses, and that a
// refusal leaves the position where it was so the caller can fall back.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/text/Utf16.h"

namespace zarnix::platform {
namespace {

TEST(Utf8Decode, AcceptsEachLengthAndStepsPastIt) {
  struct Case {
    std::string text;
    std::uint32_t cp;
  };
  const Case cases[] = {
      {"A", 0x41},
      {"\xC3\xA9", 0xE9},
      {"\xE2\x82\xAC", 0x20AC},
      {"\xF0\x9F\x98\x80", 0x1F600},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF},
  };
  for (const Case& c : cases) {
    const std::string text = c.text + "z";
    std::size_t i = 0;
    std::uint32_t cp = 0;
    ASSERT_TRUE(NextUtf8CodePoint(text, i, cp)) << c.text;
    EXPECT_EQ(cp, c.cp) << c.text;
    EXPECT_EQ(i, c.text.size()) << c.text;
  }
}

TEST(Utf8Decode, RefusesBrokenSequencesWithoutMoving) {
  const char* const cases[] = {
      "\x80",              // a continuation byte on its own
      "\xC3",              // cut short at the end
      "\xE2\x82",          // cut short at the end
      "\xC3(",             // broken by a plain byte
      "\xC0\xAF",          // overlong '/'
      "\xE0\x80\xAF",      // overlong '/'
      "\xED\xA0\x80",      // a surrogate
      "\xF4\x90\x80\x80",  // beyond U+10FFFF
      "\xF8\x88\x80\x80",  // no such lead byte
  };
  for (const char* c : cases) {
    const std::string text = std::string("x") + c;
    std::size_t i = 1;
    std::uint32_t cp = 7;
    EXPECT_FALSE(NextUtf8CodePoint(text, i, cp)) << text;
    EXPECT_EQ(i, 1u) << text;
    EXPECT_EQ(cp, 7u) << text;
  }
  std::size_t end = 1;
  std::uint32_t cp = 0;
  EXPECT_FALSE(NextUtf8CodePoint("x", end, cp));
}

TEST(Utf8Decode, ConversionToUtf16PairsAstralAndRefusesBadText) {
  std::u16string out;
  ASSERT_TRUE(Utf8ToUtf16("a\xC3\xA9\xF0\x9F\x98\x80", out));
  EXPECT_EQ(out, (std::u16string{u'a', 0xE9, 0xD83D, 0xDE00}));
  EXPECT_FALSE(Utf8ToUtf16("ok\xE2\x82", out));
}

}  // namespace
}  // namespace zarnix::platform
