// What every drive command of the main window shows while it runs: map
// cells, the progress panel's caption and label pairs, log lines and the
// status-line path. The command observers add what is their own.
#pragma once

#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <string>

#include "app/DriveEngine.h"
#include "app/MapWidget.h"
#include "app/Zarn.h"
#include "infra/Messages.h"

namespace zarnix::app {

class Zarn::PanelObserver : public PassObserver {
 public:
  explicit PanelObserver(Zarn& z) : z_(z) {}
  void DrawCell(int cell, CellKind kind) override { z_.picMap_->DrawCell(cell, kind); }
  void SetPhase(const std::string& caption) override { z_.progress_->setTitle(QString::fromStdString(caption)); }
  void SetProgressField(int pair, const std::string& name, const std::string& value) override {
    static constexpr int kPairs[4][2] = {{6, 7}, {8, 9}, {10, 11}, {4, 12}};
    if (pair < 0 || pair > 3) return;
    z_.label_[kPairs[pair][0]]->setText(QString::fromStdString(name));
    z_.label_[kPairs[pair][1]]->setText(QString::fromStdString(value));
  }
  void LogLine(const std::string& line) override { z_.txtLog_->addItem(QString::fromStdString(line)); }
  void SetStatusPath(const std::string& path) override { z_.statusLine_->setText(QString::fromStdString(path)); }
  bool AskOkCancel(const std::string& text) override {
    return ShowMsg(z_.sv_.infra, text, platform::kMbOkCancel | platform::kMbIconExclamation) == platform::kIdOk;
  }

 protected:
  Zarn& z_;
};

}  // namespace zarnix::app
