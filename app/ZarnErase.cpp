// Erasing the free space of a drive from the main window: it runs like a
// drive command (menus disabled, stop image, progress panel, a summary in
// the log) without a volume pass. "Done" is shown only after a fill that
// ran to its end.
#include <QApplication>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>

#include "app/BusyStrip.h"
#include "app/MapWidget.h"
#include "app/ScopeGuard.h"
#include "app/Zarn.h"
#include "app/PassPanelObserver.h"
#include "infra/LogFile.h"
#include "infra/Messages.h"

namespace zarnix::app {
namespace {

constexpr std::uint64_t kPumpIntervalMs = 50;

// The erase's pass: the panel's traffic and the event pump.
class EraseObserver : public PanelObserver {
 public:
  EraseObserver(PassPanel& panel, Infra& infra, platform::Clock& clock)
      : PanelObserver(panel, infra), clock_(clock), lastPump_(clock.TickMs()) {}
  void ServiceUserInterface() override {
    const std::uint64_t now = clock_.TickMs();
    panel_.PulseBusyIndicator(now);
    if (now - lastPump_ >= kPumpIntervalMs) {
      lastPump_ = now;
      QCoreApplication::processEvents();
    }
  }

 private:
  platform::Clock& clock_;
  std::uint64_t lastPump_;
};

}  // namespace


void Zarn::EraseFreeSpace() {
  if (s_.CommandRunning) return;
  if (!sv_.preferences.ShowPreferences("X free space")) return;
  const int drive = sv_.preferences.Results().EraseDrive;
  const bool zero = sv_.preferences.Results().EraseZero;
  if (drive < 0) return;
  if (drive != s_.CurrentDrive) {
    SelectAndMap(drive);
    if (s_.LastRunStopped) return;
  }

  s_.CommandRunning = true;
  s_.Busy = true;
  err_.CancelRequested = false;
  err_.UserCancel = false;
  statusLine_->clear();
  ResetProgressPanel();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  EnableMenus(false);
  text0_->show();
  text0_->raise();
  text3_->ResetBusyIndicator();
  text3_->show();
  text3_->raise();

  EraseSummary summary;
  {
    // Whatever the erase does, the window comes back.
    ScopeGuard restore([&] {
      text0_->hide();
      text3_->hide();
      QApplication::restoreOverrideCursor();
    });
    EraseObserver observer(*this, sv_.infra, sv_.clock);
    summary = sv_.engine.EraseFreeSpace(drive, picMap_->OfferedCellCount(), zero, observer, err_);
  }
  s_.DefragRequested = false;
  if (!summary.Unavailable.empty() && !err_.ErrorOccurred && !err_.UserCancel) {
    // A drive that could not be opened goes to the error report.
    if (err_.ErrorText.empty()) err_.ErrorText = summary.DriveName + " " + summary.Unavailable;
    ErrTrap(err_, "ET", 0);
  }
  WriteOperationLog(sv_.infra, "Erase ", LogLines());
  const bool done = summary.Completed && !err_.CancelRequested;
  const bool canceled = !done && !err_.ErrorOccurred && err_.UserCancel;
  const bool stopped = err_.CancelRequested;
  if (done) ShowMsg(sv_.infra, "Done", 0);
  EnableMenus(true);
  s_.Busy = false;
  s_.CommandRunning = false;
  QCoreApplication::processEvents();
  StartupReport();
  // The erase drew its cells only; the drive's map comes back as it is.
  if (!s_.Closing) SelectAndMap(drive);
  s_.LastRunStopped = stopped;
  if (canceled) statusLine_->setText(kCanceledText);
}

}  // namespace zarnix::app
