// An INI file kept line by line, so that rewriting it after a change keeps
// the user's comments, blank lines, order, unknown entries and line ends
// (CRLF or LF, and a missing one after the last line) byte for byte: a
// Windows INI file edited here must not change where nothing was changed.
// Section and key names compare without regard to ASCII case, as the INI
// calls of Windows do.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarnix::platform {

class IniDocument {
 public:
  static IniDocument Parse(std::string_view text);
  // The lines with their own ends; added lines end as the file's first
  // line does (LF in an empty document).
  std::string Serialize() const;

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
    std::string ending = "\n";  // "\r\n", "\n", or "" after a last line without one
  };
  std::string NewLineEnding() const;
  // Inserts before position index; the line before it gets an end first.
  void Insert(std::size_t index, Line line);
  std::vector<Line> lines_;
};

}  // namespace zarnix::platform
