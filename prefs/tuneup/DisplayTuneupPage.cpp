// "Display": balloon tips and the mail program's splash screen and
// messenger sign-in.
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "prefs/tuneup/TuneupPageParts.h"
#include "prefs/tuneup/TuneupPages.h"
#include "prefs/tuneup/TuneupValues.h"

namespace zarnix::prefs {
namespace {

using namespace tuneup;

// Reads three display values once in Prepare into check boxes and writes all three back together
// on Apply; a checked box always means "hide" or "disable".
class DisplayTuneupPage final : public SettingsPage {
 public:
  DisplayTuneupPage(SettingsContext& context, QWidget* parent) : SettingsPage(context, parent) {
    setObjectName("Frame1(2)");
    auto* layout = new QVBoxLayout(this);
    QGroupBox* balloons = MakeFrame(this, "Balloon tips");
    auto* b = new QVBoxLayout(balloons);
    b->addWidget(MakeLabel(balloons, "These are the yellow blobs that Windows XP displays to remind you of various things."));
    balloonTips_ = MakeCheck(balloons, "TuneChk", 8, "Check here to hide ballon tips.");
    b->addWidget(balloonTips_);
    layout->addWidget(balloons);

    QGroupBox* mail = MakeFrame(this, "Outlook Express");
    auto* m = new QVBoxLayout(mail);
    m->addWidget(MakeLabel(mail, "The \"splash screen\" which is displayed whenever Outlook Express is started, can be disabled."));
    splash_ = MakeCheck(mail, "TuneChk", 9, "Check here to hide the splash screen.");
    m->addWidget(splash_);
    m->addWidget(MakeLabel(mail, "The MS Messenger sign-in when you start Outlook Express can be disabled."));
    messenger_ = MakeCheck(mail, "TuneChk", 10, "Check here to disable MS Messenger sign-in.");
    m->addWidget(messenger_);
    layout->addWidget(mail);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    apply_ = MakeButton(this, "TuneCmd", 8, "Apply");
    cancel_ = MakeButton(this, "TuneCmd", 7, "Cancel");
    buttons->addWidget(apply_);
    buttons->addWidget(cancel_);
    layout->addLayout(buttons);

    // clicked fires only on the user's clicks, not on setChecked in Prepare, so Apply is enabled
    // only after a change.
    for (QCheckBox* c : {balloonTips_, splash_, messenger_}) {
      connect(c, &QCheckBox::clicked, this, [this] { apply_->setEnabled(true); });
    }
    connect(apply_, &QPushButton::clicked, this, [this] { Apply(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { Cancel(); });
  }

  // InitDisplayTuneup.
  Result<void> Prepare() override {
    // The target is taken once here and reused by Apply, so the values are written to the same
    // registry they were read from.
    target_ = TargetOf(context_.infra);
    const DisplayTuneup values = ReadDisplayTuneup(target_);
    // Kept so that Apply writes the splash value under the same identity it was read from; it is
    // empty when no identity key opens, and then the splash value is neither read nor written.
    identityKey_ = values.IdentityKey;
    balloonTips_->setChecked(values.hideBalloonTips);
    splash_->setChecked(values.hideSplash);
    messenger_->setChecked(values.hideMessenger);
    apply_->setEnabled(false);
    return Ok();
  }

  // Closing the window is handled exactly as the Cancel button is.
  void CancelByClosing() override { Cancel(); }

 private:
  // ApplyDisplayTuneup.
  void Apply() {
    DisplayTuneup values;
    values.hideBalloonTips = balloonTips_->isChecked();
    values.hideSplash = splash_->isChecked();
    values.hideMessenger = messenger_->isChecked();
    values.IdentityKey = identityKey_;
    // All three edits fall under the current user's root, so they go in as one change. A failed
    // write is reported, which sets CancelRequested, and the page finishes either way.
    if (auto written = ApplyDisplayTuneup(target_, values); !written) ReportWriteFailure(context_, written.error());
    Finish();
  }
  void Cancel() {
    context_.results.CancelRequested = true;
    Finish();
  }

  TuneupTarget target_;
  std::string identityKey_;
  QCheckBox* balloonTips_;
  QCheckBox* splash_;
  QCheckBox* messenger_;
  QPushButton* apply_;
  QPushButton* cancel_;
};

}  // namespace

SettingsPage* MakeDisplayTuneupPage(SettingsContext& context, QWidget* parent) {
  return new DisplayTuneupPage(context, parent);
}

}  // namespace zarnix::prefs
