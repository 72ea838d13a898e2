/*
 * Pins down the text helpers: trimming at NUL, 1-based character access and slicing, delimiter
 * walking, and copying between strings and byte buffers.
 */
#include "infra/TextRoutines.h"

#include <gtest/gtest.h>

namespace zarnix {
namespace {

// The text is cut at its first NUL, then trailing spaces are removed; leading spaces stay.
TEST(TextRoutines, TrimAtNul) {
  const std::pair<std::string, std::string> cases[] = {
      {std::string("\0abc", 4), ""},
      {std::string("abc\0def", 7), "abc"},
      {std::string("ab  \0x", 6), "ab"},
      {"  lead  ", "  lead"},
      {"", ""},
      {"   ", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(TrimAtNul(in), out);
}

// Positions are 1-based. Position 0 or past the end gives 0, and bytes read as unsigned, so \xFF
// is 255. MidPart with length 0 or -1 takes the rest, and a start past the end gives an empty
// string.
TEST(TextRoutines, PartsOfTexts) {
  EXPECT_EQ(CharCodeAt("AB", 1), 65);
  EXPECT_EQ(CharCodeAt("AB", 3), 0);
  EXPECT_EQ(CharCodeAt("AB", 0), 0);
  EXPECT_EQ(CharCodeAt("\xFF", 1), 255);
  EXPECT_EQ(RightPart("abcdef", 2), "ef");
  EXPECT_EQ(RightPart("ab", 3), "");
  EXPECT_EQ(RightPart("ab", 2), "ab");
  struct Mid {
    std::int64_t start, length;
    const char* out;
  };
  const Mid mids[] = {{1, 0, "abcdef"}, {2, 3, "bcd"}, {4, 99, "def"},
                      {6, 1, "f"},      {7, 1, ""},    {3, -1, "cdef"}};
  for (const Mid& m : mids) EXPECT_EQ(MidPart("abcdef", m.start, m.length), m.out);
}

// NextField returns the text up to the delimiter and moves pos past it. After the last field pos
// reaches size + 1, which ends the walk. NextField2 splits on either of two delimiters.
TEST(TextRoutines, FieldsWalkToTheEnd) {
  const std::string text = "a,bc,,d";
  std::int64_t pos = 0;
  std::vector<std::string> fields;
  while (pos <= static_cast<std::int64_t>(text.size())) fields.push_back(NextField(text, ',', pos));
  EXPECT_EQ(fields, (std::vector<std::string>{"a", "bc", "", "d"}));

  const std::string progs = "a.exe b.exe,c.exe";
  pos = 0;
  fields.clear();
  while (pos <= static_cast<std::int64_t>(progs.size())) {
    fields.push_back(NextField2(progs, ',', ' ', pos));
  }
  EXPECT_EQ(fields, (std::vector<std::string>{"a.exe", "b.exe", "c.exe"}));

  // A trailing delimiter gives one empty field, then the walk ends.
  pos = 0;
  EXPECT_EQ(NextField("x,", ',', pos), "x");
  EXPECT_EQ(pos, 2);
  EXPECT_EQ(NextField("x,", ',', pos), "");
  EXPECT_EQ(pos, 3);
}

// StringToBytes copies from the given offset, adds a NUL only when room is left, and returns the
// number of characters copied. BytesToString takes at most the buffer's length.
TEST(TextRoutines, BytesAndStrings) {
  std::vector<std::uint8_t> bytes(6, 0xEE);
  EXPECT_EQ(StringToBytes("abc", bytes, 1), 3u);
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0xEE, 'a', 'b', 'c', 0, 0xEE}));
  EXPECT_EQ(StringToBytes("wxyz", bytes, 3), 3u);  // as many as fit, no room for the NUL
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0xEE, 'a', 'b', 'w', 'x', 'y'}));
  EXPECT_EQ(StringToBytes("q", bytes, 6), 0u);
  EXPECT_EQ(BytesToString(bytes, 3), "\xEE" "ab");
  EXPECT_EQ(BytesToString(bytes, 100).size(), 6u);
}

}  // namespace
}  // namespace zarnix
