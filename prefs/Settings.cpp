#include "prefs/Settings.h"

#include <QPushButton>
#include <QRegularExpression>

#include "infra/ErrorState.h"
#include "infra/Report.h"

namespace zarnix::prefs {

namespace {

// The index of a control of an array ("AutoCmd(1)" gives 1), or -1.
int ControlIndex(const QString& objectName) {
  static const QRegularExpression indexed(R"(\((\d+)\)$)");
  const QRegularExpressionMatch m = indexed.match(objectName);
  return m.hasMatch() ? m.captured(1).toInt() : -1;
}

// The dialog sits this far right of and below the main window's corner
// (300 and 360 units of 1/1440 inch at 15 units per pixel).
constexpr int kOffsetRight = 20;
constexpr int kOffsetDown = 24;

}  // namespace

Settings::Settings(SettingsContext& context, std::vector<PageEntry> pages, QWidget* owner)
    : QDialog(owner), context_(context), pages_(std::move(pages)) {
  setObjectName("Settings");
  setModal(true);
  context_.closeDialog = [this] { done(QDialog::Accepted); };
  if (owner != nullptr) move(owner->pos() + QPoint(kOffsetRight, kOffsetDown));
}

bool Settings::Activate(const std::string& title) {
  if (activated_) return page_ != nullptr;
  activated_ = true;
  Infra& infra = context_.infra;
  ClearErrors(infra.Errors);
  context_.results = SettingsResults{};
  const PageEntry* entry = FindPage(pages_, title);
  if (entry == nullptr) return false;
  if (infra.Mode.Unattended) setWindowFlag(Qt::WindowStaysOnTopHint, true);
  page_ = entry->make(context_, this);
  page_->setObjectName(QString("Frame1(%1)").arg(entry->frame));
  page_->setFrameShape(QFrame::NoFrame);
  if (Result<void> prepared = page_->Prepare(); !prepared.ok()) {
    ErrorState& e = infra.Errors;
    if (e.ErrorText.empty()) e.ErrorText = prepared.error().message;
    e.ErrorOccurred = true;
    AddErrorSource(e, title);
    ReportError(infra);
    delete page_;
    page_ = nullptr;
    return false;
  }
  ShowPage(title);
  return true;
}

void Settings::ShowPage(const std::string& title) {
  setWindowTitle(QString::fromStdString(page_->Caption(title)));
  for (QPushButton* button : page_->findChildren<QPushButton*>()) {
    button->setAutoDefault(false);
    button->setDefault(ControlIndex(button->objectName()) == 0);
  }
  page_->adjustSize();
  page_->move(3, 2);
  page_->show();
  setFixedSize(page_->width() + 3, page_->height() + 2);
}

void Settings::reject() {
  // Whatever button has index 1 (on the view page it is "Apply"), closing
  // the dialog is the page's Cancel and nothing else.
  if (page_ != nullptr) page_->CancelByClosing();
  if (result() != QDialog::Accepted) QDialog::reject();
}

SettingsResults ShowSettings(SettingsContext& context, const std::string& title, QWidget* owner) {
  {
    Settings dialog(context, SettingsPages(), owner);
    if (dialog.Activate(title)) {
      dialog.exec();
    } else {
      // Nothing was shown, so nothing was chosen: the opener must not act.
      context.results.CancelRequested = true;
    }
  }
  context.closeDialog = [] {};
  if (context.results.CancelRequested) context.infra.Errors.CancelRequested = true;
  return context.results;
}

}  // namespace zarnix::prefs
