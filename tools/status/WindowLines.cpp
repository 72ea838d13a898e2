/*
 * Turns the host's top-level windows into Active windows lines, keeping the input order. Each
 * caption is cut to 255 bytes, and any caption starting with "Zarnix" becomes just "Zarnix".
 * Windows whose caption is in the skip list or whose module file is ole32.dll are dropped. A
 * module path longer than one character is appended in parentheses.
 */
#include "tools/status/WindowLines.h"

#include <algorithm>
#include <cctype>

namespace zarnix::tools {

namespace {

// Captions are read into 256 bytes, the terminator included; a cut never
// splits a UTF-8 character.
std::string CaptionOf(std::string caption) {
  if (caption.size() <= 255) return caption;
  std::size_t end = 255;
  while (end > 0 && (static_cast<unsigned char>(caption[end]) & 0xC0) == 0x80) --end;
  caption.resize(end);
  return caption;
}

std::string ModuleFileName(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // Lowercased so that any spelling of ole32.dll matches; both kinds of slash end the directory
  // part.
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

}  // namespace

std::vector<WindowLine> ActiveWindowLines(const std::vector<platform::host::TopWindow>& windows) {
  static const char* const kSkipped[] = {"", "Zarnix", "Power Meter", "Program Manager", "Spooler Process",
                                         "Active windows"};
  std::vector<WindowLine> out;
  for (const platform::host::TopWindow& w : windows) {
    std::string caption = CaptionOf(w.caption);
    if (caption.starts_with("Zarnix")) caption = "Zarnix";
    if (std::any_of(std::begin(kSkipped), std::end(kSkipped), [&](const char* s) { return caption == s; })) continue;
    if (ModuleFileName(w.modulePath) == "ole32.dll") continue;
    WindowLine line{caption, w.handle};
    if (w.modulePath.size() > 1) line.text += "  (" + w.modulePath + ")";
    out.push_back(std::move(line));
  }
  return out;
}

}  // namespace zarnix::tools
