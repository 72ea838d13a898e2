#include "platform/machine/MachineSession.h"

namespace zarnix::platform {

std::unique_ptr<MachineSession> MachineSession::Open(const std::filesystem::path& folder, std::string& error,
                                                     HostDevicePaths hostPaths) {
  auto machine = Machine::Open(folder, error);
  if (!machine) return nullptr;
  return std::unique_ptr<MachineSession>(new MachineSession(std::move(*machine), std::move(hostPaths)));
}

std::unique_ptr<MachineSession> MachineSession::Open(const MachineLocationInputs& location,
                                                     std::string& error, HostDevicePaths hostPaths) {
  const std::filesystem::path folder = ResolveMachineFolder(location);
  if (folder.empty()) {
    error = "No machine folder: give --machine DIR or set ZARNIX_MACHINE";
    return nullptr;
  }
  return Open(folder, error, std::move(hostPaths));
}

}  // namespace zarnix::platform
