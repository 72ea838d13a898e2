#include "infra/HostProcessService.h"

#include "infra/TextRoutines.h"
#include "platform/DetachedProgram.h"
#include "platform/host/ProcessExecutables.h"

namespace zarnix {
namespace {

std::string BaseName(const std::string& path) {
  const auto cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

std::vector<ProcessEntry> HostProcessService::Snapshot() {
  std::vector<ProcessEntry> out;
  for (platform::host::ProcessExecutable& p : platform::host::ListProcessExecutables(procRoot_)) {
    out.push_back({p.id, std::move(p.exe)});
  }
  return out;
}

bool HostProcessService::Terminate(std::int64_t id) {
  // Never a process group, never ourselves.
  if (id <= 1 || id == platform::host::OwnProcessId()) return false;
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
