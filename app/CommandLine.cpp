#include "app/CommandLine.h"

#include <cctype>

namespace zarnix::app {

std::string TrimBlanks(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

bool IsDriveListText(const std::string& text) {
  bool sawLetter = false;
  for (const char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (std::isalpha(u) != 0 && u < 0x80) {
      sawLetter = true;
    } else if (c != ':' && c != ' ' && c != ',' && c != '\t') {
      return false;
    }
  }
  return sawLetter;
}

std::string DriveLettersOf(const std::string& text) {
  // Walk as the list runner does: a leading marker, then at each step drop
  // one character and everything that sorts before "A".
  std::string rest = "/";
  for (const char c : text) rest.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  std::string letters;
  std::size_t pos = 0;
  while (rest.size() - pos >= 2) {
    ++pos;
    while (pos < rest.size() && rest[pos] < 'A') ++pos;
    if (pos >= rest.size()) break;
    const char c = rest[pos];
    if (c >= 'A' && c <= 'Z') letters.push_back(c);
  }
  return letters;
}

StartRequest ParseCommandLine(const std::string& rawCommandLine) {
  StartRequest r;
  const std::string line = TrimBlanks(rawCommandLine);
  if (line == "0" || line == "1" || line == "2") {
    r.kind = line == "0" ? StartKind::Batch : line == "1" ? StartKind::Scheduled : StartKind::NoList;
    r.CommandLine = line == "0" ? "+" : line == "1" ? "*" : "";
    r.AutoRun = true;
    r.unattended = true;
    return r;
  }
  if (line == "-") {
    r.kind = StartKind::LowPriority;
    r.CommandLine = "-";
    r.StartupsSuspended = false;
    r.PriorityClass = kBelowNormalPriority;
    r.unattended = true;
    return r;
  }
  if (!line.empty() && line[0] == '^') {
    // "^", one stage digit, the drive letter (for example ^1C).
    // Digit 0 repeats the preparing pass; 2 is no stage of its own.
    const bool stageDigit = line.size() == 3 && (line[1] == '0' || line[1] == '1' || line[1] == '3' || line[1] == '4');
    if (stageDigit && DriveIndexOf(line[2]) > 0) {
      r.kind = StartKind::VmStage;
      r.VmStage = line[1] == '0' ? -1 : line[1] - '0';
      r.CommandLine = std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(line[2]))));
      r.AutoRun = true;
      r.unattended = true;
      return r;
    }
    // A malformed stage text starts the program normally.
  }
  r.kind = StartKind::Interactive;
  r.CommandLine = IsDriveListText(line) ? line : "";
  return r;
}

}  // namespace zarnix::app
