// An INI file kept line by line, so that rewriting it after a change keeps
// the user's comments, blank lines, order and unknown entries. Section and
// key names compare without regard to ASCII case, as the INI calls of
// Windows do.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarnix::platform {

class IniDocument {
 public:
  static IniDocument Parse(std::string_view text);
  std::string Serialize() const;  // lines joined with "\n"

  std::optional<std::string> Get(std::string_view section, std::string_view key) const;
  // Replaces the first entry of that key, or appends one at the end of the
  // section (creating the section at the end of the file).
  void Set(std::string_view section, std::string_view key, std::string_view value);
  // Removes every entry of that key; false when there was none.
  bool Remove(std::string_view section, std::string_view key);
  // Keys of a section in file order (first spelling of each).
  std::vector<std::string> Keys(std::string_view section) const;
  std::vector<std::string> Sections() const;

 private:
  struct Line {
    std::string text;     // the line as written
    std::string section;  // the section it belongs to ("" before the first)
    std::string key;      // empty unless the line is an entry
    std::string value;
    bool isHeader = false;
  };
  std::vector<Line> lines_;
};

}  // namespace zarnix::platform
