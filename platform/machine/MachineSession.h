// Everything a running program needs from its machine, opened together:
// the machine (edition, drives), its registry files, the volume access
// with its lock table, and the drive table over both. One per process;
// tests build their own.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/Result.h"
#include "platform/machine/DriveTable.h"
#include "platform/machine/Machine.h"
#include "platform/machine/VolumeAccess.h"
#include "platform/registry/RegistryFiles.h"

namespace zarnix::platform {

class MachineSession {
 public:
  // Opens the machine at the resolved location; fails when there is none
  // or it is invalid.
  static Result<std::unique_ptr<MachineSession>> Open(const MachineLocationInputs& location,
                                                      HostDevicePaths hostPaths = {});
  static Result<std::unique_ptr<MachineSession>> Open(const std::filesystem::path& folder,
                                                      HostDevicePaths hostPaths = {});

  Machine& GetMachine() { return machine_; }
  RegistryFiles& GetRegistry() { return registry_; }
  VolumeAccess& GetVolumeAccess() { return access_; }
  DriveTable& Drives() { return drives_; }

 private:
  MachineSession(Machine machine, HostDevicePaths hostPaths)
      : machine_(std::move(machine)),
        registry_(machine_.RegistryFolder()),
        access_(std::move(hostPaths)),
        drives_(machine_, access_) {}

  Machine machine_;
  RegistryFiles registry_;
  VolumeAccess access_;
  DriveTable drives_;
};

}  // namespace zarnix::platform
