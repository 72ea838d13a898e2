/*
 * Runs Check disk in the tools window. MakeModePanel gives LoadLayout this panel for the Check
 * disk mode, or the drive test's panel for its mode; LoadLayout then calls Load, and the window's
 * Relayout calls Relayout. Start shows the two boxes, and Ok hides them and runs RunCheckDisk.
 * RunCheckDisk calls RunOnce in a loop; each RunOnce runs the host's checker, writes the report
 * into list 1 through ShowReport and leaves fixErrors_, driveInUse_ and problemsFound_ for the
 * loop to decide on. The loop may rerun as a correction, offer to schedule a check, or end with a
 * message.
 */
#include "tools/checkdisk/CheckDiskView.h"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMenuBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <set>

#include "infra/ErrorState.h"
#include "infra/Messages.h"
#include "platform/MessageBoxService.h"
#include "tools/ToolModes.h"
#include "tools/Zudezi.h"
#include "tools/checkdisk/CheckDiskHost.h"
#include "tools/checkdisk/DriveTestView.h"

namespace zarnix::tools::checkdisk {
namespace {

constexpr const char* kCannotProceed = "Chkdsk cannot proceed.";
constexpr const char* kInUseQuestion =
    "Chkdsk cannot run because the drive is in use by another\rprocess. Would you like to schedule this drive to be\r"
    "checked the next time the system restarts?";
constexpr const char* kFilesHeading = "What the correction did to the files:";
constexpr const char* kNoFileCut = "  No file was cut: every file has the size it had before the correction.";
constexpr const char* kProblemsQuestion = "Chkdsk detected significant problems.\rDo you want to correct them now?";

}  // namespace

// Every other mode gets null, which LoadLayout takes as no panel.
std::unique_ptr<ModePanel> MakeModePanel(Zudezi& window, const std::string& mode) {
  if (mode == kModeCheckDisk) return std::make_unique<CheckDiskView>(window);
  if (mode == kModeDriveTest) return std::make_unique<DriveTestView>(window);
  return nullptr;
}

CheckDiskView::CheckDiskView(Zudezi& window) : w_(window) {
  // The frame is a child of the window, so Qt deletes it with the window.
  panel_ = new QFrame(&w_);
  panel_->setObjectName("Frame1(7)");
  panel_->setAutoFillBackground(true);
  // The object name holds parentheses, so the selector escapes them.
  panel_->setStyleSheet("QFrame#Frame1\\(7\\) { background: black; } QCheckBox { color: white; }");
  auto* layout = new QVBoxLayout(panel_);
  fix_ = new QCheckBox("Correct file system errors", panel_);
  fix_->setObjectName("Check1(0)");
  scan_ = new QCheckBox("Scan disk for bad sectors", panel_);
  scan_->setObjectName("Check1(1)");
  layout->addWidget(fix_);
  layout->addWidget(scan_);
  auto* buttons = new QHBoxLayout();
  auto* ok = new QPushButton("Ok", panel_);
  ok->setObjectName("Command2(0)");
  auto* cancel = new QPushButton("Cancel", panel_);
  cancel->setObjectName("Command2(1)");
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  panel_->hide();
  // The scan reads and marks clusters, which is a correction: while it is
  // ticked the correction box is ticked and fixed, and gets its own state
  // back when the scan is unticked.
  QObject::connect(scan_, &QCheckBox::toggled, panel_, [this](bool on) {
    if (on) {
      savedFix_ = fix_->isChecked();
      fix_->setChecked(true);
      fix_->setEnabled(false);
    } else {
      fix_->setEnabled(true);
      fix_->setChecked(savedFix_);
    }
  });
  // panel_ is the context of these connections, so they end when the frame is destroyed.
  QObject::connect(ok, &QPushButton::clicked, panel_, [this] { Ok(); });
  QObject::connect(cancel, &QPushButton::clicked, panel_, [this] { w_.close(); });
}

// Only the progress bar is turned on and the Edit menu hidden; the least size is left as the
// window computed it.
void CheckDiskView::Load(bool& progressShown, int& /*minWidth*/, int& /*minHeight*/) {
  progressShown = true;
  if (QMenu* edit = w_.MenuBar()->findChild<QMenu*>("Edit")) edit->menuAction()->setVisible(false);
}

void CheckDiskView::Relayout(int listTop, int listHeight) {
  panel_->adjustSize();
  // The panel is centred across and placed a third of the free height down: with a list 300 high
  // and a panel 90 high it sits 70 below the top of the list.
  panel_->move(std::max(0, (w_.width() - panel_->width()) / 2),
               listTop + std::max(0, (listHeight - panel_->height()) / 3));
}

void CheckDiskView::Start() {
  CheckDiskHost* host = w_.Services().checkDisk;
  // The caption is the mode name followed by the drive's entry text; with no host nothing is
  // added.
  w_.SetCaptionText(std::string(kModeCheckDisk) + (host != nullptr ? host->DriveEntryText() : std::string()));
  w_.List(0)->hide();
  w_.List(1)->show();
  panel_->show();
  panel_->raise();
  fix_->setFocus();
}

void CheckDiskView::Ok() {
  panel_->hide();
  RunCheckDisk();
  // If a stop was asked for during the run, the window closes afterwards.
  if (w_.Services().infra.Errors.CancelRequested) w_.CloseToolWindow();
}

bool CheckDiskView::RunOnce(CheckDiskHost& host, bool scan) {
  // Each pass starts with clear flags and an empty list 1, so a rerun shows only its own report.
  driveInUse_ = false;
  problemsFound_ = false;
  w_.List(1)->clear();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  auto keepGoing = [this](int percent) {
    // The bar stays between 1 and 100 while the check runs. Processing events lets Cancel and
    // Escape set CancelRequested, and returning false asks the checker to stop.
    w_.DrawProgress(std::clamp(percent, 1, 100));
    w_.ProcessEvents();
    return !w_.Services().infra.Errors.CancelRequested;
  };
  Result<platform::check::VolumeCheckReport> report = host.Check(fixErrors_, scan, keepGoing);
  QApplication::restoreOverrideCursor();
  // A failed check leaves its message as the only line and returns false, which RunCheckDisk turns
  // into "cannot proceed".
  if (!report) {
    w_.AddListLine(report.error().message, 1);
    return false;
  }
  ShowReport(*report);
  driveInUse_ = report->driveInUse;
  // A correcting run's own verdict is what is left; only a check-only run
  // asks whether to correct.
  problemsFound_ = !fixErrors_ && report->problemsFound;
  if (report->corrected) host.DriveCorrected();
  w_.DrawProgress(100);
  return true;
}

void CheckDiskView::ShowReport(const platform::check::VolumeCheckReport& report) {
  // The checkers' own lines first; then, after a correction, what it did
  // to the files one by one, with their sizes before and after; the
  // verdict last, where the eye ends.
  const std::set<std::string> fileLines(report.fileLines.begin(), report.fileLines.end());
  const std::string summary = platform::check::CheckSummary(report, fixErrors_);
  const bool endsWithSummary = !report.lines.empty() && report.lines.back() == summary;
  // Five lines ending in the summary give a body of 4.
  const std::size_t body = report.lines.size() - (endsWithSummary ? 1 : 0);
  for (std::size_t i = 0; i < body; ++i) {
    if (!fileLines.contains(report.lines[i])) w_.AddListLine(report.lines[i], 1);
  }
  // The file section gets its heading only after a correcting run that found problems and compared
  // files or has lines to show. The "no file cut" line needs files compared and none cut.
  if (fixErrors_ && report.problemsFound && (report.filesCompared || !report.fileLines.empty())) {
    w_.AddListLine(kFilesHeading, 1);
    for (const std::string& line : report.fileLines) w_.AddListLine("  " + line, 1);
    if (report.filesCompared && report.filesCut.empty()) w_.AddListLine(kNoFileCut, 1);
  } else {
    for (const std::string& line : report.fileLines) w_.AddListLine(line, 1);
  }
  if (!report.inUse.empty()) w_.AddListLine(report.inUse, 1);
  if (endsWithSummary) w_.AddListLine(summary, 1);
}

// Adding an entry and finding it already there both succeed without a word; only a failure is
// reported.
void CheckDiskView::Schedule(CheckDiskHost& host) {
  Result<bool> added = host.ScheduleCheck();
  if (!added) {
    ShowError(w_.Services().infra, "The check of " + host.DriveName() + " could not be scheduled: " +
                                       added.error().message);
  }
}

// The window is busy while the check runs, so closing only asks for a stop. finish clears busy and
// closes the window unless keepOpen.
void CheckDiskView::RunCheckDisk() {
  w_.SetBusy(true);
  auto finish = [this](bool keepOpen) {
    w_.SetBusy(false);
    if (!keepOpen) w_.CloseToolWindow();
  };
  CheckDiskHost* host = w_.Services().checkDisk;
  // With no host, or a drive with no entry text, the window shows the error and closes.
  if (host == nullptr || host->DriveEntryText().empty()) {
    ShowError(w_.Services().infra, "Error reading drive");
    finish(false);
    return;
  }
  fixErrors_ = fix_->isChecked();
  const bool scan = scan_->isChecked();
  w_.DrawProgress(0);
  std::string message;
  // At most two passes. A check-only run that finds problems asks, then reruns with fixErrors_
  // true. In that second pass problemsFound_ is false, so the loop ends, or it returns because the
  // drive is in use.
  while (true) {
    if (!RunOnce(*host, scan)) {
      message = kCannotProceed;
      break;
    }
    if (driveInUse_) {
      // A drive in use stops a check-only run. A correcting run offers a check at the next start,
      // and the window closes whatever the answer.
      if (!fixErrors_) {
        message = kCannotProceed;
        break;
      }
      if (w_.ToolMsg(kInUseQuestion, platform::kMbYesNo, "") == platform::kIdYes) Schedule(*host);
      finish(false);
      return;
    }
    if (problemsFound_) {
      if (w_.ToolMsg(kProblemsQuestion, platform::kMbYesNo, "") != platform::kIdYes) {
        finish(false);
        return;
      }
      fixErrors_ = true;
      continue;
    }
    break;
  }
  // The window stays open with the report, and the File menu now acts on list 1.
  if (!message.empty()) w_.ToolMsg(message, platform::kMbIconExclamation, "");
  w_.EnableFileMenuFor(1);
  finish(true);
}

}  // namespace zarnix::tools::checkdisk
