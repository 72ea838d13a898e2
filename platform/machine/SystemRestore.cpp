#include "platform/machine/SystemRestore.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "platform/AtomicFile.h"
#include "platform/NoFollow.h"

namespace zarnix::platform {

std::string SystemRestore::DrivesOff() const {
  std::ifstream in(File());
  std::string letters;
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(line[0])));
    if (c >= 'A' && c <= 'Z' && letters.find(c) == std::string::npos) letters += c;
  }
  std::sort(letters.begin(), letters.end());
  return letters;
}

Result<void> SystemRestore::SetMonitoring(const std::string& drive, bool on) {
  const char letter = drive.empty() ? 0 : static_cast<char>(std::toupper(static_cast<unsigned char>(drive[0])));
  if (letter < 'A' || letter > 'Z') return Error::Invalid("not a drive: \"" + drive + "\"");
  std::string letters = DrivesOff();
  const auto at = letters.find(letter);
  if (on && at != std::string::npos) letters.erase(at, 1);
  if (!on && at == std::string::npos) letters += letter;
  std::sort(letters.begin(), letters.end());
  std::string content;
  for (const char c : letters) content += std::string(1, c) + "\n";
  if (!OpenFolderBelow(machine_, state_, true)) return Error::Invalid("the machine's state folder cannot be made");
  if (auto written = ReplaceFileAtomically(File(), content, machine_); !written) {
    return Error::Invalid(std::move(written).error().message);
  }
  return Ok();
}

}  // namespace zarnix::platform
