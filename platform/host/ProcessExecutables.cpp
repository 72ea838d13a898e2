#include "platform/host/ProcessExecutables.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace zarnix::platform::host {
namespace {

namespace fs = std::filesystem;

// The executable of a process: the link target of exe, else argv[0] of its
// command line (for processes of other users, whose link is unreadable).
std::string ExecutableOf(const fs::path& processDir) {
  std::error_code ec;
  const fs::path exe = fs::read_symlink(processDir / "exe", ec);
  if (!ec && !exe.empty()) return exe.string();
  std::ifstream in(processDir / "cmdline", std::ios::binary);
  std::string first;
  std::getline(in, first, '\0');
  return first;
}

bool AllDigits(const std::string& s) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::vector<ProcessExecutable> ListProcessExecutables(const std::string& procRoot) {
  std::vector<ProcessExecutable> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(procRoot, ec)) {
    const std::string name = entry.path().filename().string();
    if (!AllDigits(name) || name.size() > 18) continue;
    std::string exe = ExecutableOf(entry.path());
    if (exe.empty()) continue;
    out.push_back({std::stoll(name), std::move(exe)});
  }
  return out;
}

std::int64_t OwnProcessId() { return static_cast<std::int64_t>(::getpid()); }

}  // namespace zarnix::platform::host
