// Runs whole volume passes over a FAT image the way the program does on
// Windows 98: the emulated device serves the image, the program's device
// session locks it, the FAT reader analyses it and the FAT move phases
// defragment it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/EngineState.h"
#include "engine/VolumePass.h"
#include "fat/DefragCommand.h"
#include "fat/Vwin32Client.h"
#include "platform/vwin32/EmulatedVwin32.h"
#include "tests/fat/FatMoverTestSupport.h"

namespace zarnix::testing {

inline constexpr std::uint32_t kDefragDrive = 3;  // D:

struct PassUi : engine::EngineUi {
  int restarts = 0;
  std::vector<std::tuple<char, std::string, std::int32_t>> listed;
  std::function<void()> onServiceUi;
  void ShowWrittenNotice(bool show) override { restarts += show ? 1 : 0; }
  void ListFile(char tag, const std::string& path, std::int32_t index) override { listed.emplace_back(tag, path, index); }
  std::vector<std::string> log;
  void AddLogLine(const std::string& line) override { log.push_back(line); }
  void ServiceUi() override {
    if (onServiceUi) onServiceUi();
  }
  std::map<std::int32_t, int> movesPerFile;  // FileTable index -> moves made
  void FileMoved(std::int32_t index) override { ++movesPerFile[index]; }
};

struct DefragRun {
  engine::EngineState state;
  PassUi ui;
  platform::FakeClock clock{kFirstTickMs, kTestDay};
  RecordingMessages messages;
  platform::vwin32::EmulatedVwin32* device = nullptr;  // during the pass only
  std::int32_t finalLockLevel = 0;
};

struct DefragOptions {
  bool defragment = true;
  bool strategic = true;
  bool planned = false;  // the planned placement instead of the standard one
  bool winMe = false;  // Windows Me (its restore folder keeps swap-file copies)
  // Called while the pass services the window: may queue another program's writes.
  std::function<void(DefragRun&)> duringPass;
  fat::FatDeviceOptions device;
  std::string windowsPath;  // the machine's Windows folder on the drive ("D:\\WINDOWS"), if any
  std::string tempPath;
  // Sees every call the program makes to the device.
  std::function<void(std::uint32_t, const platform::vwin32::DiocRegisters&)> onCall;
};

inline std::unique_ptr<DefragRun> RunPass(platform::BlockDevice& disk, const DefragOptions& options) {
  auto run = std::make_unique<DefragRun>();
  engine::EngineState& s = run->state;
  s.Ui = &run->ui;
  s.Clock = &run->clock;
  s.DriveName = "D:";
  s.DriveRoot = "D:\\";
  s.MapCellCount = 400;
  s.FullAnalysis = true;
  s.DefragRequested = options.defragment;
  s.StrategicPlacement = options.strategic;
  s.PlannedPlacement = options.planned;
  s.IsWinMe = options.winMe;
  s.WindowsPath = options.windowsPath;
  s.TempPath = options.tempPath;
  fat::FatDefragSession session(disk, s, run->clock, &run->messages, 'D', options.device);
  session.Device().onCall = options.onCall;
  run->device = &session.Device();
  DefragRun* r = run.get();
  if (options.duringPass) run->ui.onServiceUi = [r, &options] { options.duringPass(*r); };
  engine::PassServices services = session.Services();
  engine::VolumePass(s, services);
  run->ui.onServiceUi = nullptr;
  run->finalLockLevel = session.Device().LockLevel(kDefragDrive);
  run->device = nullptr;
  return run;
}

}  // namespace zarnix::testing
