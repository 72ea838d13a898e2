// A machine for the virtual memory setup's tests: created fresh with its
// registry files, C: and D: as host folders behind the machine's file
// service, a message box that answers from a script, and a stand-in for
// the window (VmHost) that records what the setup asked of it. What the
// setup leaves is read back from the registry files and the drive folders,
// and the machine's own start-up carries out the renames it scheduled.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "infra/DriveFilesService.h"
#include "infra/Infra.h"
#include "infra/WinVersion.h"
#include "platform/boot/BootDrives.h"
#include "platform/boot/DelayedRenames.h"
#include "platform/files/host/HostDriveFiles.h"
#include "platform/machine/Machine.h"
#include "platform/registry/RegistryFiles.h"
#include "system/vm/VmSetup.h"
#include "tests/support/FreshMachine.h"
#include "tests/support/ScriptedMessageBox.h"

namespace zarnix::system::vm::test {

namespace fs = std::filesystem;

class RecordingHost final : public VmHost {
 public:
  // What the next stage passes leave in the plan.
  int substage = 0;
  bool passStops = false;
  bool tempSwapPlaced = true;
  bool appsClose = true;
  bool lanDisconnects = true;
  std::vector<int> passes;
  int restarts = 0;
  int startupsSuspended = 0;
  int startupsRestored = 0;
  std::vector<std::string> restoreSwitches;  // "D:\ off", "D:\ on"
  bool closing = false;
  bool restoreServiceWorks = true;

  bool RunStagePass(int vmStage, engine::VmStagePlan& plan) override {
    passes.push_back(vmStage);
    plan.VmSubstage = substage;
    plan.ReservedZoneStart = 100;
    plan.ReservedZoneEnd = 200;
    return !passStops;
  }
  bool MoveToTempSwap(const engine::VmStagePlan&) override { return tempSwapPlaced; }
  bool CloseApplications() override { return appsClose; }
  bool SuspendStartups() override {
    ++startupsSuspended;
    return true;
  }
  // As the machine's restore does, the program's own RunOnce entry goes too.
  void RestoreStartups() override {
    ++startupsRestored;
    if (registry != nullptr) {
      registry->DeleteValue(platform::RegRoot::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
                            "Zarnix");
    }
  }
  platform::Registry* registry = nullptr;
  bool DisconnectLanUsers() override { return lanDisconnects; }
  void RestartSystem() override {
    ++restarts;
    closing = true;
  }
  bool Closing() override { return closing; }
  bool SetSystemRestoreMonitoring(const std::string& root, bool on) override {
    restoreSwitches.push_back(root + (on ? " on" : " off"));
    return restoreServiceWorks;
  }
};

class VmMachineFixture {
 public:
  explicit VmMachineFixture(platform::Edition edition) : machine_(edition, "vm", {'D'}) { NewRun(); }

  // A new start of the program: fresh shared state and setup state.
  void NewRun() {
    Infra& infra = machine_.NewInfra();
    state_ = VmSetupState{};
    host_ = RecordingHost{};
    host_.registry = &machine_.Registry();
    vm_.IsWinNT = infra.System.IsWinNT;
    vm_.IsWinXP = infra.System.IsWinXP;
    vm_.WindowsDir = platform::WindowsDirOf(machine_.GetEdition());
    vm_.WindowsDrive = "C:";
    vm_.BootDir = "C:\\";
    vm_.ProgramDir = "C:\\PROGRA~1\\ZARNIX\\";
    vm_.HelpFile = "C:\\PROGRA~1\\ZARNIX\\Zarnix.hlp";
    vm_.PrivateTempDir = "C:\\ZARNIX.___";
    context_ = std::make_unique<VmContext>(VmContext{infra, vm_, state_, host_});
  }

  // The run's window side is another host (kept by the caller).
  void UseHost(VmHost& host) { context_ = std::make_unique<VmContext>(VmContext{machine_.GetInfra(), vm_, state_, host}); }

  fs::path Drive(char letter) const { return machine_.Drive(letter); }
  // A file of a drive by its Windows path ("D:\PAGEFILE.NEW").
  fs::path HostPathOf(const std::string& windowsPath) const {
    std::string rest = windowsPath.substr(3);
    for (char& c : rest) {
      if (c == '\\') c = '/';
    }
    return Drive(windowsPath[0]) / rest;
  }
  void WriteFile(const std::string& windowsPath, const std::string& text) {
    fs::create_directories(HostPathOf(windowsPath).parent_path());
    std::ofstream(HostPathOf(windowsPath), std::ios::binary) << text;
  }
  std::string ReadFile(const std::string& windowsPath) const {
    std::ifstream in(HostPathOf(windowsPath), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  bool Exists(const std::string& windowsPath) const { return fs::exists(HostPathOf(windowsPath)); }

  // The renames the machine's start-up carries out, as it does them.
  std::string BootRenames() {
    platform::BootDrives drives(machine_.GetMachine());
    std::ostringstream out;
    if (machine_.GetInfra().System.IsWinNT) {
      platform::ApplyNtPendingRenames(machine_.Registry(), drives, out);
    } else {
      platform::ApplyWininit(machine_.GetEdition(), drives, out);
    }
    return out.str();
  }

  // Every value of every key under the roots the setup touches, as text.
  std::string RegistryDump(bool withoutSettings = true) {
    std::string out;
    for (const platform::RegRoot root : {platform::RegRoot::LocalMachine, platform::RegRoot::CurrentUser}) {
      DumpKey(root, "Software", out, withoutSettings, 0);
      DumpKey(root, "System", out, withoutSettings, 0);
    }
    return out;
  }

  Infra& GetInfra() { return machine_.GetInfra(); }
  VmContext& Context() { return *context_; }
  VmSetupState& State() { return state_; }
  RecordingHost& Host() { return host_; }
  VmMachine& Vm() { return vm_; }
  platform::RegistryFiles& Registry() { return machine_.Registry(); }
  platform::ScriptedMessageBox& Boxes() { return machine_.Boxes(); }
  const platform::Machine& GetMachine() const { return machine_.GetMachine(); }

 private:
  void DumpKey(platform::RegRoot root, const std::string& path, std::string& out, bool withoutSettings, int depth) {
    if (depth > 12) return;
    if (withoutSettings && path.find("Zarnix\\Settings") != std::string::npos) return;
    for (const std::string& n : Registry().ValueNames(root, path)) {
      const auto v = Registry().GetValue(root, path, n);
      out += path + "|" + n + "|" + v->text + std::to_string(v->dword);
      for (const std::string& s : v->strings) out += "|" + s;
      out += "\n";
    }
    for (const std::string& k : Registry().SubKeyNames(root, path)) DumpKey(root, path + "\\" + k, out, withoutSettings, depth + 1);
  }

  ::zarnix::test::FreshMachine machine_;
  VmSetupState state_;
  RecordingHost host_;
  VmMachine vm_;
  std::unique_ptr<VmContext> context_;
};

}  // namespace zarnix::system::vm::test
