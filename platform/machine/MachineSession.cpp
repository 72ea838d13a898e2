#include "platform/machine/MachineSession.h"

namespace zarnix::platform {

Result<std::unique_ptr<MachineSession>> MachineSession::Open(const std::filesystem::path& folder,
                                                             HostDevicePaths hostPaths) {
  Machine machine = TRY(Machine::Open(folder));
  return std::unique_ptr<MachineSession>(new MachineSession(std::move(machine), std::move(hostPaths)));
}

Result<std::unique_ptr<MachineSession>> MachineSession::Open(const MachineLocationInputs& location,
                                                             HostDevicePaths hostPaths) {
  const std::filesystem::path folder = ResolveMachineFolder(location);
  if (folder.empty()) return Error::WithCode(ENOENT, "No machine folder: give --machine DIR or set ZARNIX_MACHINE");
  return Open(folder, std::move(hostPaths));
}

}  // namespace zarnix::platform
