// The window over a machine's drives as the program runs it: the drive
// table and the engine behind MachineVolumes, with fakes for the host, the
// message boxes, the log, the preferences and the clock. Set up the
// registry first, then Load().
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "AppFakes.h"
#include "app/EngineDriveEngine.h"
#include "app/MachineVolumes.h"
#include "app/Zarn.h"
#include "infra/Settings.h"
#include "platform/machine/DriveTable.h"
#include "platform/machine/Machine.h"
#include "platform/registry/MemoryRegistry.h"

namespace zarnix::app::test {

// Runs a shell command for test set-up; its exit status.
inline int Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// A shell command's standard output.
inline std::string Output(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// Bytes that differ from file to file (by seed) and never repeat a
// cluster's worth, so a moved cluster that lands in the wrong place shows.
inline std::vector<std::uint8_t> Pattern(std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> out(size);
  std::uint32_t x = seed;
  for (auto& b : out) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return out;
}

struct MachineWindow {
  explicit MachineWindow(platform::Machine& machine) : table(machine, access), volumes(table, &registry) {
    EnsureQtApplication();
    UseTestServices(infra, clock, messages, registry, logStore);
    volumes.SetLog(&infra);
  }

  // Builds the engine over the machine's drives and the window, and runs
  // the window's start-up.
  bool Load(const std::string& commandLine = "") {
    engine = std::make_unique<EngineDriveEngine>(volumes.Drives(), volumes, infra.System, &clock);
    PreferencesOpener& pages = opener != nullptr ? *opener : static_cast<PreferencesOpener&>(prefs);
    window = std::make_unique<Zarn>(ZarnServices{*engine, host, infra, clock, pages, interactive});
    return window->Load(commandLine);
  }

  // The lines of the window's message list.
  std::vector<std::string> MessageLines() const { return window ? window->LogLines() : std::vector<std::string>{}; }

  // False: nobody answers the window (an unattended run without a display).
  bool interactive = true;
  // The preferences dialog the window opens: the recording fake unless a
  // test sets the real one before Load().
  PreferencesOpener* opener = nullptr;

  platform::VolumeAccess access;
  platform::DriveTable table;
  platform::MemoryRegistry registry;
  MachineVolumes volumes;
  FakeHost host;
  ScriptedMessages messages;
  MemoryLogStore logStore;
  RecordingPreferences prefs;
  InstantClock clock;
  Infra infra;
  std::unique_ptr<EngineDriveEngine> engine;
  std::unique_ptr<Zarn> window;
};

}  // namespace zarnix::app::test
