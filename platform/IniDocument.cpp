/*
 * Splits INI text into one Line record per physical line, tagging each with the section it falls
 * under, its key and value when it is an entry, and its own line ending. Serialize puts every
 * line's text and ending back together unchanged. Get, Set, Remove, Keys and Sections walk the
 * lines in file order and compare names with EqualsNoCase. Set either edits an entry in place or
 * adds lines through Insert, which first gives the line before an ending so the new line does not
 * join it.
 */
#include "platform/IniDocument.h"

#include "platform/registry/RegistryTree.h"

namespace zarnix::platform {
namespace {

// A trailing '\r' is stripped along with spaces and tabs, so a stray CR cannot end up in a
// section, key or value.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

IniDocument IniDocument::Parse(std::string_view text) {
  IniDocument doc;
  std::string section;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view raw = text.substr(pos, end - pos);
    Line line;
    // For "a=1\r\nb=2", the first line gets the ending "\r\n" and the last gets "", so Serialize
    // gives back exactly those bytes.
    line.ending = end < text.size() ? "\n" : "";
    if (!raw.empty() && raw.back() == '\r') {
      raw.remove_suffix(1);
      line.ending.insert(0, "\r");
    }
    // Past the last line pos goes beyond the text and the loop ends, so text ending in '\n' gives
    // no extra empty line.
    pos = end + 1;
    line.text = std::string(raw);
    std::string_view t = Trim(raw);
    if (!t.empty() && t.front() == '[') {
      std::size_t close = t.find(']');
      // A header with no ']' takes the rest of the line as its name: "[ Boot " gives "Boot".
      section = std::string(Trim(t.substr(1, close == std::string_view::npos ? t.size() - 1 : close - 1)));
      line.isHeader = true;
    } else if (!t.empty() && t.front() != ';') {  // only ';' marks a comment, as in Windows INI files
      std::size_t eq = t.find('=');
      // eq > 0 skips lines such as "=x"; those and lines with no '=' keep an empty key, and every
      // lookup passes over them.
      if (eq != std::string_view::npos && eq > 0) {
        line.key = std::string(Trim(t.substr(0, eq)));
        line.value = std::string(Trim(t.substr(eq + 1)));
      }
    }
    line.section = section;
    doc.lines_.push_back(std::move(line));
  }
  return doc;
}

std::string IniDocument::Serialize() const {
  std::string out;
  for (const auto& l : lines_) {
    out += l.text;
    out += l.ending;
  }
  return out;
}

std::optional<std::string> IniDocument::Get(std::string_view section, std::string_view key) const {
  for (const auto& l : lines_) {
    if (!l.key.empty() && EqualsNoCase(l.section, section) && EqualsNoCase(l.key, key)) return l.value;
  }
  return std::nullopt;
}

void IniDocument::Set(std::string_view section, std::string_view key, std::string_view value) {
  std::string text = std::string(key) + "=" + std::string(value);
  std::optional<std::size_t> lastOfSection;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    Line& l = lines_[i];
    if (!EqualsNoCase(l.section, section)) continue;
    // Only headers and entries count, so a new entry goes after the section's last entry and
    // before any blank or comment lines that trail it.
    if (l.isHeader || !l.key.empty()) lastOfSection = i;
    if (!l.key.empty() && EqualsNoCase(l.key, key)) {
      // Only the first matching entry is rewritten, as key=value with the stored spelling of the
      // key, so any spaces around '=' are lost. Get also reads the first match, so later
      // duplicates stay unseen.
      l.text = std::string(l.key) + "=" + std::string(value);
      l.value = std::string(value);
      return;
    }
  }
  const std::string ending = NewLineEnding();
  Line entry{text, std::string(section), std::string(key), std::string(value), false, ending};
  if (lastOfSection) {
    Insert(*lastOfSection + 1, std::move(entry));
    return;
  }
  if (!lines_.empty() && !Trim(lines_.back().text).empty()) {
    // The separator line takes the previous line's section, so it stays with the section it
    // follows.
    Insert(lines_.size(), {"", lines_.back().section, "", "", false, ending});
  }
  Insert(lines_.size(), {"[" + std::string(section) + "]", std::string(section), "", "", true, ending});
  Insert(lines_.size(), std::move(entry));
}

std::string IniDocument::NewLineEnding() const {
  for (const auto& l : lines_) {
    if (!l.ending.empty()) return l.ending;
  }
  return "\n";
}

void IniDocument::Insert(std::size_t index, Line line) {
  // For a document "a=1" with no final newline, an append would otherwise continue that line; the
  // line gets the file's ending, or "\n" when no line has one.
  if (index > 0 && lines_[index - 1].ending.empty()) lines_[index - 1].ending = NewLineEnding();
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(index), std::move(line));
}

bool IniDocument::Remove(std::string_view section, std::string_view key) {
  bool removed = false;
  // Walking backwards lets each erase leave the indexes still to be visited unchanged.
  for (std::size_t i = lines_.size(); i-- > 0;) {
    const Line& l = lines_[i];
    if (!l.key.empty() && EqualsNoCase(l.section, section) && EqualsNoCase(l.key, key)) {
      lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i));
      removed = true;
    }
  }
  return removed;
}

std::vector<std::string> IniDocument::Keys(std::string_view section) const {
  std::vector<std::string> out;
  for (const auto& l : lines_) {
    if (l.key.empty() || !EqualsNoCase(l.section, section)) continue;
    bool seen = false;
    for (const auto& k : out) seen = seen || EqualsNoCase(k, l.key);
    if (!seen) out.push_back(l.key);
  }
  return out;
}

std::vector<std::string> IniDocument::Sections() const {
  std::vector<std::string> out;
  for (const auto& l : lines_) {
    if (!l.isHeader) continue;
    bool seen = false;
    for (const auto& s : out) seen = seen || EqualsNoCase(s, l.section);
    if (!seen) out.push_back(l.section);
  }
  return out;
}

}  // namespace zarnix::platform
