#include "platform/machine/HeldOpenFiles.h"

#include <cctype>
#include <fstream>

namespace zarnix::platform {
namespace {

// Open mode 2 (read and write) with file type 2: the enumeration's mark of
// a file that may not move.
constexpr std::uint16_t kReadWrite = 2;
constexpr std::uint16_t kUnmovableType = 2;
constexpr std::size_t kMaxHeldFiles = 256;

}  // namespace

std::filesystem::path HeldOpenFilesFile(const Machine& machine) {
  return machine.StateFolder() / "held-open-files.txt";
}

std::vector<vwin32::OpenFileRecord> HeldOpenFilesOn(const Machine& machine, char letter) {
  std::vector<vwin32::OpenFileRecord> held;
  std::ifstream in(HeldOpenFilesFile(machine));
  const char want = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  for (std::string line; std::getline(in, line) && held.size() < kMaxHeldFiles;) {
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    for (char& c : line) c = c == '/' ? '\\' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (line.size() < 4 || line[0] != want || line[1] != ':' || line[2] != '\\') continue;
    held.push_back({line, kReadWrite, kUnmovableType});
  }
  return held;
}

}  // namespace zarnix::platform
