// The drive test: the panel `Frame1(8)` with its description, "Data
// transfer rate", the one-line result list `List1(3)` and the Stop and
// Close buttons; the test runs from the window's activation until Stop,
// Close, Escape or a failed read.
#pragma once

#include "tools/checkdisk/ModePanel.h"

class QFrame;
class QListWidget;
class QPushButton;

namespace zarnix::tools::checkdisk {

class DriveTestView final : public ModePanel {
 public:
  explicit DriveTestView(Zudezi& window);
  void Load(bool& progressShown, int& minWidth, int& minHeight) override;
  void Start() override;
  void Relayout(int listTop, int listHeight) override;

  void Stop() { stopTest_ = true; }
  bool Stopped() const { return stopTest_; }

 private:
  void RunDriveTest();

  Zudezi& w_;
  QFrame* panel_ = nullptr;
  QListWidget* result_ = nullptr;
  QPushButton* stop_ = nullptr;
  bool stopTest_ = false;
};

}  // namespace zarnix::tools::checkdisk
