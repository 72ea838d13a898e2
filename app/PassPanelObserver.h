// What every drive command of the main window shows while it runs: map
// cells, the progress panel's caption and label pairs, log lines and the
// status-line path, all through the window's PassPanel. The command
// observers add what is their own.
#pragma once

#include <string>

#include "app/DriveEngine.h"
#include "app/PassPanel.h"
#include "infra/Messages.h"
#include "platform/MessageBoxService.h"

namespace zarnix::app {

class PanelObserver : public PassObserver {
 public:
  PanelObserver(PassPanel& panel, Infra& infra) : panel_(panel), infra_(infra) {}
  void DrawCell(int cell, CellKind kind) override { panel_.DrawMapCell(cell, kind); }
  void SetPhase(const std::string& caption) override { panel_.SetProgressCaption(caption); }
  void SetProgressField(int pair, const std::string& name, const std::string& value) override {
    panel_.SetProgressPair(pair, name, value);
  }
  void LogLine(const std::string& line) override { panel_.AddLogLine(line); }
  void SetStatusPath(const std::string& path) override { panel_.SetStatusPath(path); }
  bool AskOkCancel(const std::string& text) override {
    return ShowMsg(infra_, text, platform::kMbOkCancel | platform::kMbIconExclamation) == platform::kIdOk;
  }

 protected:
  PassPanel& panel_;
  Infra& infra_;
};

}  // namespace zarnix::app
