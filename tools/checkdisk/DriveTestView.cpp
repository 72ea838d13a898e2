#include "tools/checkdisk/DriveTestView.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <chrono>
#include <cstring>

#include "infra/ErrorState.h"
#include "tools/Zudezi.h"
#include "tools/checkdisk/CheckDiskHost.h"

namespace zarnix::tools::checkdisk {
namespace {

// The engine's transfer buffer: one read of the test.
constexpr std::size_t kTransferBytes = 1 << 20;

class WindowHooks final : public platform::check::DriveTestHooks {
 public:
  WindowHooks(Zudezi& w, DriveTestView& view, QListWidget& result) : w_(w), view_(view), result_(result) {}
  std::int64_t NowNs() override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void Progress(const platform::check::DriveTestFigures& f) override {
    // Nothing is shown until a measurable time has passed.
    if (f.elapsedNs > 0 && f.blocks > 0 && result_.count() > 0) {
      result_.item(0)->setText(QString::fromStdString(platform::check::RateText(f.MegabytesPerSecond())));
    }
    w_.ProcessEvents();
  }
  bool StopRequested() override { return view_.Stopped() || w_.Services().infra.Errors.CancelRequested; }

 private:
  Zudezi& w_;
  DriveTestView& view_;
  QListWidget& result_;
};

}  // namespace

DriveTestView::DriveTestView(Zudezi& window) : w_(window) {
  panel_ = new QFrame(&w_);
  panel_->setObjectName("Frame1(8)");
  auto* layout = new QVBoxLayout(panel_);
  auto* text = new QLabel(
      "This is a measure of actual drive performance under Windows, obtained by reading large blocks of data over "
      "the entire drive surface.",
      panel_);
  text->setWordWrap(true);
  text->setObjectName("Label1(8)");
  layout->addWidget(text);
  auto* caption = new QLabel("Data transfer rate", panel_);
  caption->setObjectName("Label1(9)");
  layout->addWidget(caption);
  result_ = new QListWidget(panel_);
  result_->setObjectName("List1(3)");
  result_->setFixedHeight(result_->fontMetrics().height() + 8);
  layout->addWidget(result_);
  auto* buttons = new QHBoxLayout();
  stop_ = new QPushButton("Stop", panel_);
  stop_->setObjectName("Stop");
  auto* close = new QPushButton("Close", panel_);
  close->setObjectName("Close");
  buttons->addStretch(1);
  buttons->addWidget(stop_);
  buttons->addWidget(close);
  layout->addLayout(buttons);
  panel_->setFixedWidth(320);
  panel_->adjustSize();
  QObject::connect(stop_, &QPushButton::clicked, panel_, [this] { Stop(); });
  QObject::connect(close, &QPushButton::clicked, panel_, [this] {
    Stop();
    w_.ProcessEvents();
    w_.close();
  });
}

void DriveTestView::Load(bool& progressShown, int& minWidth, int& minHeight) {
  progressShown = false;
  for (const char* menu : {"File", "Edit"}) {
    if (QMenu* m = w_.MenuBar()->findChild<QMenu*>(menu)) m->menuAction()->setVisible(false);
  }
  minWidth = panel_->width();
  minHeight = panel_->height();
}

void DriveTestView::Relayout(int /*listTop*/, int /*listHeight*/) {
  for (int i = 0; i < 3; ++i) w_.List(i)->hide();
  panel_->move(0, w_.MenuBar()->sizeHint().height());
  panel_->raise();
}

void DriveTestView::Start() {
  CheckDiskHost* host = w_.Services().checkDisk;
  w_.SetCaptionText("Drive test (" + (host != nullptr ? host->DriveName() : std::string()) + ")");
  w_.setFixedSize(w_.size());
  panel_->show();
  RunDriveTest();
}

void DriveTestView::RunDriveTest() {
  ErrorState& errors = w_.Services().infra.Errors;
  w_.SetBusy(true);
  QApplication::setOverrideCursor(Qt::BusyCursor);
  CheckDiskHost* host = w_.Services().checkDisk;
  Result<DriveTestSource> source =
      host != nullptr ? host->OpenDriveTest() : Result<DriveTestSource>(Error::WithCode(ENODEV, "No drive"));
  if (!source) {
    // Reported when the window has closed: a drive another program holds
    // as busy, any other failure as a drive fault.
    if (errors.ErrorText.empty()) errors.ErrorText = source.error().message;
    ErrTrap(errors, "DT", source.error().code);
    (source.error().code == EBUSY ? errors.DriveBusy : errors.DriveFault) = true;
  } else {
    result_->clear();
    result_->addItem(QString());
    WindowHooks hooks(w_, *this, *result_);
    const platform::check::DriveTestResult r =
        platform::check::RunDriveTest(*source->reader, source->area, kTransferBytes, hooks);
    if (r.end == platform::check::DriveTestEnd::NothingToRead) {
      result_->item(0)->setText("Nothing to read on this drive");
    } else if (r.end == platform::check::DriveTestEnd::ReadFailed) {
      // The figure so far stays; the failure is reported when the window
      // closes, and the window stays open until Close.
      errors.DriveFault = true;
      AddErrorSource(errors, "DT");
      if (errors.ErrorText.empty()) errors.ErrorText = std::strerror(r.error);
    }
    source->reader.reset();
  }
  stop_->setEnabled(false);
  QApplication::restoreOverrideCursor();
  w_.SetBusy(false);
}

}  // namespace zarnix::tools::checkdisk
