#include "app/SampleDrivesProgress.h"

#include <QCoreApplication>
#include <algorithm>

namespace zarnix::app {
namespace {

// The maker reports two stages per drive: formatting, then writing the
// sample files.
constexpr int kStagesPerDrive = 2;

int StagesOf(const platform::DefaultDriveOptions& o) {
  return kStagesPerDrive * (int{o.withFloppy} + int{o.withFat32} + int{o.withNtfs});
}

}  // namespace

SampleDrivesProgress::SampleDrivesProgress(const platform::DefaultDriveOptions& options)
    : dialog_("Making the sample drives...", QString(), 0, StagesOf(options)) {
  dialog_.setObjectName("SampleDrives");
  dialog_.setWindowTitle("Zarnix");
  dialog_.setAutoClose(false);
  dialog_.setAutoReset(false);
  dialog_.setMinimumDuration(0);
  dialog_.setMinimumWidth(320);
  dialog_.setValue(0);
  dialog_.show();
  QCoreApplication::processEvents();
}

void SampleDrivesProgress::Step(const std::string& stage) {
  dialog_.setLabelText(QString::fromStdString(stage + "..."));
  dialog_.setValue(std::min(dialog_.value() + 1, dialog_.maximum()));
  QCoreApplication::processEvents();
}

}  // namespace zarnix::app
