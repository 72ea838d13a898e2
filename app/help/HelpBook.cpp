/*
 * Reads the help text into topics and renders them as HTML pages. Parse walks the text line by
 * line: a "## " line sets the current group, a "== ids | title" line starts a topic, and any other
 * line inside a topic is appended to its text as written. Shipped parses the compiled-in resource
 * once and keeps it for the program's life. Find matches an id against every topic's ids, and the
 * three page builders escape titles and groups but insert topic text unchanged, as HTML.
 */
#include "app/help/HelpBook.h"

#include <QFile>

namespace zarnix::app::help {
namespace {

// Strips spaces, tabs and carriage returns at both ends, so a file with CRLF line ends parses like
// one with LF.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Splits on spaces only, so runs of spaces collapse: "  analyze  defrag " gives ["analyze",
// "defrag"], while a tab stays inside a word.
std::vector<std::string> Words(std::string_view s) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < s.size()) {
    const std::size_t start = s.find_first_not_of(' ', at);
    if (start == std::string_view::npos) break;
    std::size_t end = s.find(' ', start);
    if (end == std::string_view::npos) end = s.size();
    out.emplace_back(s.substr(start, end - start));
    at = end;
  }
  return out;
}

// Escapes only <, > and &, which covers element text; quotes are left as they are.
std::string Escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (c == '&') {
      out += "&amp;";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

HelpBook HelpBook::Parse(std::string_view text) {
  HelpBook book;
  std::string group;
  HelpTopic* current = nullptr;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view raw = text.substr(at, end - at);
    // Moves past the newline; for a last line without one, at becomes size + 1 and the loop ends.
    at = end + 1;
    const std::string_view line = Trim(raw);
    // Markers are tested on the trimmed line, so they may be indented. A new group also ends the
    // current topic, so lines between a heading and the next topic are dropped.
    if (line.substr(0, 3) == "## ") {
      group = std::string(Trim(line.substr(3)));
      current = nullptr;
      continue;
    }
    if (line.substr(0, 3) == "== ") {
      const std::size_t bar = line.find('|');
      if (bar == std::string_view::npos) continue;
      HelpTopic topic;
      // The ids lie between "== " and the bar: "== analyze File_(0) | Analyze" gives ids
      // ["analyze", "File_(0)"] and the title "Analyze".
      topic.ids = Words(line.substr(3, bar - 3));
      topic.title = std::string(Trim(line.substr(bar + 1)));
      topic.group = group;
      // A header with no ids is not stored, so every stored topic has at least one id, which
      // ContentsHtml relies on.
      if (topic.ids.empty()) continue;
      book.topics_.push_back(std::move(topic));
      // Taken after each push_back, because growing the vector can move the topics stored earlier.
      current = &book.topics_.back();
      continue;
    }
    if (current == nullptr) continue;
    // Blank lines inside a topic matter in preformatted text.
    if (line.empty() && current->html.empty()) continue;
    // The untrimmed line is kept, so indentation inside preformatted text survives.
    current->html.append(raw.data(), raw.size());
    current->html += '\n';
  }
  // Trailing newlines are removed so each page controls the spacing after a topic's text.
  for (HelpTopic& t : book.topics_) {
    while (!t.html.empty() && (t.html.back() == '\n' || t.html.back() == '\r')) t.html.pop_back();
  }
  return book;
}

const HelpBook& HelpBook::Shipped() {
  // Parsed once, on first use; if the resource cannot be opened, the book stays empty for the
  // program's life.
  static const HelpBook book = [] {
    QFile file(":/help/zarnix-help.txt");
    if (!file.open(QIODevice::ReadOnly)) return HelpBook();
    const QByteArray bytes = file.readAll();
    return Parse(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  }();
  return book;
}

// Linear search in file order, so when two topics share an id, the earlier one wins.
const HelpTopic* HelpBook::Find(std::string_view id) const {
  for (const HelpTopic& t : topics_) {
    for (const std::string& own : t.ids) {
      if (own == id) return &t;
    }
  }
  return nullptr;
}

std::string HelpBook::ContentsHtml() const {
  std::string html;
  if (const HelpTopic* intro = Find(kContents)) html += "<h2>" + Escaped(intro->title) + "</h2>\n" + intro->html + "\n";
  std::string group;
  bool listOpen = false;
  for (const HelpTopic& t : topics_) {
    // front() always exists, since Parse stores no topic without ids.
    if (t.ids.front() == kContents) continue;
    // A heading is written whenever the group differs from the previous topic's, so topics of one
    // group that are split by another group get two headings.
    if (!listOpen || t.group != group) {
      if (listOpen) html += "</ul>\n";
      group = t.group;
      html += "<h3>" + Escaped(group) + "</h3>\n<ul>\n";
      listOpen = true;
    }
    html += "<li><a href=\"topic:" + t.ids.front() + "\">" + Escaped(t.title) + "</a></li>\n";
  }
  if (listOpen) html += "</ul>\n";
  return html;
}

std::string HelpBook::TopicHtml(std::string_view id) const {
  // Both the contents id and an unknown id produce the contents page.
  if (id == kContents) return ContentsHtml();
  const HelpTopic* t = Find(id);
  if (t == nullptr) return ContentsHtml();
  return "<h2>" + Escaped(t->title) + "</h2>\n" + t->html + "\n<p><a href=\"topic:" + kContents +
         "\">Contents</a></p>\n";
}

std::string HelpBook::PopupHtml(std::string_view id) const {
  const HelpTopic* t = Find(id);
  if (t == nullptr) return {};
  return "<b>" + Escaped(t->title) + "</b>\n" + t->html;
}

}  // namespace zarnix::app::help
