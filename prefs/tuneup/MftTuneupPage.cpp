// "MFT tuneup": the confirmation before a defragment that gathers the MFT
// at the start of its zone. The run itself is the opener's.
#include <QHBoxLayout>
#include <QPalette>
#include <QVBoxLayout>

#include "prefs/tuneup/TuneupPageParts.h"
#include "prefs/tuneup/TuneupPages.h"

namespace zarnix::prefs {
namespace {

using namespace tuneup;

// Only asks for confirmation: OK finishes without touching CancelRequested, while Cancel and
// closing the window set it.
class MftTuneupPage final : public SettingsPage {
 public:
  MftTuneupPage(SettingsContext& context, QWidget* parent) : SettingsPage(context, parent) {
    setObjectName("Frame1(26)");
    auto* layout = new QVBoxLayout(this);
    text_ = MakeLabel(this,
                      "If this window is active, the system has moved the MFT zone (the space reserved for MFT "
                      "growth) so that the MFT zone is bloated, and the MFT itself is fragmented and ill positioned. "
                      "To attempt to correct this condition, click OK below.");
    layout->addWidget(text_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    ok_ = MakeButton(this, "MFTCmd", 0, "OK");
    cancel_ = MakeButton(this, "MFTCmd", 1, "Cancel");
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    layout->addLayout(buttons);
    // OK writes nothing on this page; its only result is that CancelRequested stays unset.
    connect(ok_, &QPushButton::clicked, this, [this] { Finish(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { Cancel(); });
  }

  Result<void> Prepare() override {
    // When the context supplies no check, the tuneup counts as not offered.
    const bool offered = context_.mftOutsideZone && context_.mftOutsideZone();
    // Grey text while there is nothing to correct, the normal colour when
    // the tuneup is offered.
    QPalette palette = text_->palette();
    // The colour comes from a default palette's active or disabled group, so the text looks greyed
    // exactly when OK is disabled.
    palette.setColor(QPalette::WindowText,
                     QPalette().color(offered ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    text_->setPalette(palette);
    ok_->setEnabled(offered);
    // With OK disabled, focus goes to Cancel, the only button that still does something.
    if (!offered) cancel_->setFocus();
    return Ok();
  }

  void CancelByClosing() override { Cancel(); }

 private:
  void Cancel() {
    context_.results.CancelRequested = true;
    Finish();
  }

  QLabel* text_;
  QPushButton* ok_;
  QPushButton* cancel_;
};

}  // namespace

SettingsPage* MakeMftTuneupPage(SettingsContext& context, QWidget* parent) {
  return new MftTuneupPage(context, parent);
}

// Frame numbers 2, 11, 12 and 26 match the "Frame1(n)" object names that each page's constructor
// sets.
std::vector<PageEntry> TuneupPageEntries() {
  return {{kDisplayTuneupTitle, 2, MakeDisplayTuneupPage},
          {kSystemTuneupTitle, 11, MakeSystemTuneupPage},
          {kInternetTuneupTitle, 12, MakeInternetTuneupPage},
          {kMftTuneupTitle, 26, MakeMftTuneupPage}};
}

}  // namespace zarnix::prefs
