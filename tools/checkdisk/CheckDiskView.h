// Check disk: the options panel `Frame1(7)` ("Correct file system errors",
// "Scan disk for bad sectors", Ok, Cancel), then the run: the checker's
// output in the plain list, the offer to correct what a check-only run
// found, and the offer to schedule a check at the next start when the
// drive is in use.
#pragma once

#include "platform/check/VolumeChecker.h"
#include "tools/checkdisk/ModePanel.h"

class QCheckBox;
class QFrame;

namespace zarnix::tools::checkdisk {

class CheckDiskHost;

class CheckDiskView final : public ModePanel {
 public:
  explicit CheckDiskView(Zudezi& window);
  void Load(bool& progressShown, int& minWidth, int& minHeight) override;
  void Start() override;
  void Relayout(int listTop, int listHeight) override;

  // "Ok": hides the panel and runs the check.
  void Ok();
  bool FixErrors() const { return fixErrors_; }

 private:
  void RunCheckDisk();
  // One run of the checker; false when the check could not be made.
  bool RunOnce(CheckDiskHost& host, bool scan);
  void Schedule(CheckDiskHost& host);
  // The report's lines in the plain list, what a correction did to the
  // files gathered before the verdict.
  void ShowReport(const platform::check::VolumeCheckReport& report);

  Zudezi& w_;
  QFrame* panel_ = nullptr;
  QCheckBox* fix_ = nullptr;
  QCheckBox* scan_ = nullptr;
  bool savedFix_ = false;
  bool fixErrors_ = false;
  bool driveInUse_ = false;
  bool problemsFound_ = false;
};

}  // namespace zarnix::tools::checkdisk
