// The machine services for the window program, kept in the machine folder:
// settings in an INI file, the log in the program folder, restart and
// shut-down requests in a request file that the machine's start-up reads.
// Nothing here touches the host beyond the machine folder.
#pragma once

#include <QSettings>
#include <memory>
#include <string>

#include "app/AppHost.h"

namespace zarnix::app {

class LocalAppHost : public AppHost {
 public:
  // machineDir: the machine folder; created when missing.
  // requireSibling: the sibling executable must sit next to the program.
  LocalAppHost(std::string machineDir, bool requireSibling);

  platform::OsVersion Edition() override { return {}; }
  std::uint32_t MemoryMB() override;
  std::string WindowsDir() override { return "C:\\WINDOWS"; }
  std::string SystemDir() override { return "C:\\WINDOWS\\system32"; }
  std::string ProgramDir() override;
  bool SiblingProgramPresent() override;
  std::string SiblingProgramPath() override;
  std::string CheckSystemRequirements() override { return {}; }
  bool OpenSettings() override;
  std::optional<std::string> ReadSetting(const std::string& name) override;
  void SaveSetting(const std::string& name, const std::string& value) override;
  void AppendLog(const std::string& text) override;
  void RecordRestartRequest(char mode) override;
  bool ScreenSaverActive() override;
  void SetScreenSaverActive(bool active) override;
  std::vector<std::string> VisibleWindowTitles() override { return {}; }

  // The machine folder chosen by --machine, ZARNIX_MACHINE or the default.
  static std::string ResolveMachineDir(const std::string& fromOption);

 private:
  std::string machineDir_;
  bool requireSibling_;
  std::unique_ptr<QSettings> settings_;
};

}  // namespace zarnix::app
