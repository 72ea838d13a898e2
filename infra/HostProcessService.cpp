#include "infra/HostProcessService.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "infra/TextRoutines.h"
#include "platform/DetachedProgram.h"

namespace zarnix {
namespace {

namespace fs = std::filesystem;

std::string BaseName(const std::string& path) {
  const auto cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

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

std::vector<ProcessEntry> HostProcessService::Snapshot() {
  std::vector<ProcessEntry> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(procRoot_, ec)) {
    const std::string name = entry.path().filename().string();
    if (!AllDigits(name) || name.size() > 18) continue;
    std::string exe = ExecutableOf(entry.path());
    if (exe.empty()) continue;
    out.push_back({std::stoll(name), std::move(exe)});
  }
  return out;
}

bool HostProcessService::Terminate(std::int64_t id) {
  // Never a process group, never ourselves.
  if (id <= 1 || id == static_cast<std::int64_t>(::getpid())) return false;
  if (machinePrograms_ == nullptr) return false;
  const Result<std::vector<platform::host::HostProcess>> running = machinePrograms_->Running();
  if (!running) return false;
  for (const platform::host::HostProcess& p : running.value()) {
    if (p.id == id) return machinePrograms_->End(p).ok();
  }
  return false;
}

std::string HostProcessService::HostProgramFor(const std::string& program) const {
  const auto it = programs_.find(UpperAscii(BaseName(program)));
  return it == programs_.end() ? std::string() : it->second;
}

bool HostProcessService::Start(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  const std::string program = HostProgramFor(argv[0]);
  if (program.empty()) return false;
  std::vector<std::string> args = argv;
  args[0] = program;
  if (machinePrograms_ != nullptr) return platform::StartMachineProgram(*machinePrograms_, args).ok();
  return platform::StartDetachedProgram(args).ok();
}

bool HostProcessService::ShellExecute(const ShellRequest& request) {
  (void)request;
  return false;
}

}  // namespace zarnix
