#include "infra/TextRoutines.h"

#include <algorithm>

namespace zarnix {

std::string TrimAtNul(const std::string& text) {
  std::string s = text.substr(0, text.find('\0'));
  const auto end = s.find_last_not_of(' ');
  s.erase(end == std::string::npos ? 0 : end + 1);
  return s;
}

int CharCodeAt(const std::string& text, std::int64_t position) {
  if (position < 1 || position > static_cast<std::int64_t>(text.size())) return 0;
  return static_cast<unsigned char>(text[static_cast<std::size_t>(position - 1)]);
}

std::string RightPart(const std::string& text, std::int64_t count) {
  if (count < 0 || count > static_cast<std::int64_t>(text.size())) return {};
  return text.substr(text.size() - static_cast<std::size_t>(count));
}

std::string MidPart(const std::string& text, std::int64_t start, std::int64_t length) {
  const auto size = static_cast<std::int64_t>(text.size());
  if (start < 1) start = 1;
  if (start > size) return {};
  const std::int64_t rest = size - start + 1;
  const std::int64_t take = (length <= 0 || length > rest) ? rest : length;
  return text.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(take));
}

std::string NextField2(const std::string& text, char delimiter1, char delimiter2,
                       std::int64_t& position) {
  const auto size = static_cast<std::int64_t>(text.size());
  if (position < 0) position = 0;
  if (position >= size) {
    position = size + 1;
    return {};
  }
  const auto from = static_cast<std::size_t>(position);
  const char delimiters[] = {delimiter1, delimiter2, '\0'};
  const std::size_t hit = text.find_first_of(std::string(delimiters, 2), from);
  if (hit == std::string::npos) {
    position = size + 1;
    return text.substr(from);
  }
  position = static_cast<std::int64_t>(hit) + 1;
  return text.substr(from, hit - from);
}

std::string NextField(const std::string& text, char delimiter, std::int64_t& position) {
  return NextField2(text, delimiter, delimiter, position);
}

std::string BytesToString(const std::vector<std::uint8_t>& bytes, std::size_t count) {
  count = std::min(count, bytes.size());
  return std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
}

std::size_t StringToBytes(const std::string& text, std::vector<std::uint8_t>& bytes,
                          std::size_t offset) {
  if (offset >= bytes.size()) return 0;
  const std::size_t room = bytes.size() - offset;
  const std::size_t n = std::min(text.size(), room);
  std::copy_n(text.begin(), n, bytes.begin() + static_cast<std::ptrdiff_t>(offset));
  if (n < room) bytes[offset + n] = 0;
  return n;
}

std::string UpperAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string LowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace zarnix
