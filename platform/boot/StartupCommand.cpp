#include "platform/boot/StartupCommand.h"

#include <cctype>

#include "platform/machine/Machine.h"

namespace zarnix::platform {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && (IsBlank(s.back()) || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

}  // namespace

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

std::optional<StartupCommand> SplitStartupCommand(std::string_view line) {
  line = Trim(line);
  if (line.empty()) return std::nullopt;
  StartupCommand c;
  std::string_view rest;
  if (line.front() == '"') {
    const std::size_t close = line.find('"', 1);
    if (close == std::string_view::npos) return std::nullopt;
    c.program = std::string(line.substr(1, close - 1));
    rest = line.substr(close + 1);
  } else {
    std::size_t end = std::string_view::npos;
    for (std::size_t i = 0; i + 4 <= line.size(); ++i) {
      if (EqualNoCase(line.substr(i, 4), ".exe") && (i + 4 == line.size() || IsBlank(line[i + 4]))) {
        end = i + 4;
        break;
      }
    }
    if (end == std::string_view::npos) {
      end = 0;
      while (end < line.size() && !IsBlank(line[end])) ++end;
    }
    c.program = std::string(line.substr(0, end));
    rest = line.substr(end);
  }
  if (c.program.empty()) return std::nullopt;
  std::string current;
  bool inQuotes = false, inArg = false;
  for (char ch : rest) {
    if (ch == '"') {
      inQuotes = !inQuotes;
      inArg = true;
    } else if (IsBlank(ch) && !inQuotes) {
      if (inArg) c.args.push_back(current);
      current.clear();
      inArg = false;
    } else {
      current.push_back(ch);
      inArg = true;
    }
  }
  if (inQuotes) return std::nullopt;
  if (inArg) c.args.push_back(current);
  return c;
}

const char* HostExecutableName(ProjectProgram program) {
  switch (program) {
    case ProjectProgram::Zarnix: return "zarnix";
    case ProjectProgram::Sibling: return "dudozav";
    case ProjectProgram::None: break;
  }
  return "";
}

ProjectProgram ClassifyProgram(const std::string& program, const LongPathLookup& longPathOf) {
  const std::size_t slash = program.find_last_of("\\/");
  if (slash == std::string::npos) return ProjectProgram::None;
  const std::string name = program.substr(slash + 1);
  ProjectProgram which = ProjectProgram::None;
  if (EqualNoCase(name, "Zarnix.exe")) which = ProjectProgram::Zarnix;
  if (EqualNoCase(name, "Dudozav.exe")) which = ProjectProgram::Sibling;
  if (which == ProjectProgram::None) return which;
  std::string folder = program.substr(0, slash);
  for (char& ch : folder) {
    if (ch == '/') ch = '\\';
  }
  if (EqualNoCase(folder, Machine::kProgramDir)) return which;
  if (longPathOf && EqualNoCase(longPathOf(folder), Machine::kProgramDir)) return which;
  return ProjectProgram::None;
}

}  // namespace zarnix::platform
