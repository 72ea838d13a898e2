// Small text routines shared by every module: API strings ended by NUL,
// 1-based substrings, and delimited fields.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zarnix {

// The text up to its first NUL, with trailing blanks removed.
std::string TrimAtNul(const std::string& text);
// Character code at a 1-based position; 0 outside the text.
int CharCodeAt(const std::string& text, std::int64_t position);
// The last count characters; empty when the text is shorter.
std::string RightPart(const std::string& text, std::int64_t count);
// The substring from a 1-based start; a length of 0 or one reaching past
// the end takes the rest; empty when start is past the end.
std::string MidPart(const std::string& text, std::int64_t start, std::int64_t length);

// Fields of a delimited text. position is 1-based and names the delimiter
// consumed last (0 before the first field); the field returned runs from
// the character after it to the next delimiter or the end, and position
// moves onto that delimiter (past the end, text length + 1, when none is
// left). A caller loops while position <= the text's length.
std::string NextField(const std::string& text, char delimiter, std::int64_t& position);
// As NextField, stopping at whichever of two delimiters comes first.
std::string NextField2(const std::string& text, char delimiter1, char delimiter2,
                       std::int64_t& position);

// Text of the first count bytes (all of them when count is larger).
std::string BytesToString(const std::vector<std::uint8_t>& bytes, std::size_t count);
// Copies the text's bytes into the array at offset, as many as fit, then a
// NUL when there is room. Returns the number of text bytes copied.
std::size_t StringToBytes(const std::string& text, std::vector<std::uint8_t>& bytes,
                          std::size_t offset);

// Upper and lower case of ASCII letters only (ANSI texts of the program).
std::string UpperAscii(std::string text);
std::string LowerAscii(std::string text);

}  // namespace zarnix
