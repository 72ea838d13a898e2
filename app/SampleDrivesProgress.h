// The small window a first start shows while the sample drives are made:
// the stage the maker reports and a bar with one step per stage, so the
// seconds it takes are not spent in front of an empty screen.
#pragma once

#include <QProgressDialog>
#include <string>

#include "platform/defaultmachine/DefaultMachine.h"

namespace zarnix::app {

class SampleDrivesProgress {
 public:
  // Shown at once, sized for the drives the options ask for.
  explicit SampleDrivesProgress(const platform::DefaultDriveOptions& options);
  // One stage done ("Formatting D:" ...): its text and one step of the bar.
  void Step(const std::string& stage);
  const QProgressDialog& Dialog() const { return dialog_; }

 private:
  QProgressDialog dialog_;
};

}  // namespace zarnix::app
