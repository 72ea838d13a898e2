// The view page: the main window's initial size and whether tooltips show.
#include <QComboBox>
#include <QGroupBox>
#include <QVBoxLayout>

#include "prefs/PageControls.h"
#include "prefs/PageFamilies.h"
#include "prefs/SettingsPage.h"
#include "prefs/SettingsStore.h"

namespace zarnix::prefs {

namespace {

// Names the combo "Combo(n)" after the control array element it stands for and fills it in the
// given order, so the first item is index 0.
QComboBox* Choice(QWidget* parent, int number, const QStringList& items) {
  auto* combo = new QComboBox(parent);
  combo->setObjectName(QString("Combo(%1)").arg(number));
  combo->addItems(items);
  return combo;
}

class ViewPage final : public SettingsPage {
 public:
  // Only builds the controls; Prepare puts the stored values into them later.
  ViewPage(SettingsContext& context, QWidget* parent) : SettingsPage(context, parent) {
    auto* layout = new QVBoxLayout(this);
    auto* size = new QGroupBox("Window size", this);
    auto* sizeLayout = new QVBoxLayout(size);
    sizeLayout->addWidget(PageText(size, "This setting determines the initial window size when Zarnix starts:"));
    windowSize_ = Choice(size, 2, {"Normal", "Maximized"});
    sizeLayout->addWidget(windowSize_);
    layout->addWidget(size);
    auto* tips = new QGroupBox("ToolTips", this);
    auto* tipsLayout = new QVBoxLayout(tips);
    tipsLayout->addWidget(
        PageText(tips, "ToolTips are the little yellow prompts which appear briefly under Zarnix's controls."));
    tooltips_ = Choice(tips, 1, {"Show", "Hide"});
    tipsLayout->addWidget(tooltips_);
    layout->addWidget(tips);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    // The design numbers these buttons 1 and 2, so the page has no Default
    // button and its index-1 button is "Apply"; closing never applies.
    apply_ = CommandButton(this, "DisplayCmd(1)", "Apply");
    auto* cancel = CommandButton(this, "DisplayCmd(2)", "Cancel");
    buttons->addWidget(apply_);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(apply_, &QPushButton::clicked, this, [this] { Apply(); });
    // Cancel goes through CancelByClosing, so the button and closing the window both set
    // CancelRequested and write nothing.
    connect(cancel, &QPushButton::clicked, this, [this] { CancelByClosing(); });
  }

  // A stored WindowType of 2 selects "Maximized" and any other number selects "Normal"; Tips true
  // selects "Show" at index 0.
  Result<void> Prepare() override {
    const SettingsState& s = context_.infra.Settings;
    windowSize_->setCurrentIndex(s.WindowType == 2 ? 1 : 0);
    tooltips_->setCurrentIndex(s.Tips ? 0 : 1);
    apply_->setEnabled(false);
    for (QComboBox* c : {windowSize_, tooltips_}) {
      // activated fires only on a choice the user makes, not on the setCurrentIndex calls above,
      // so loading the values leaves Apply disabled.
      connect(c, &QComboBox::activated, this, [this] { apply_->setEnabled(true); });
    }
    return Ok();
  }

  void CancelByClosing() override {
    context_.results.CancelRequested = true;
    Finish();
  }

 private:
  // Maps back the other way: "Maximized" (index 1) writes WindowType 2 and "Normal" writes 0. The
  // store is committed first, and the in-memory SettingsState changes only after that succeeds, so
  // a failed save leaves both as they were.
  void Apply() {
    const std::int32_t windowType = windowSize_->currentIndex() == 1 ? 2 : 0;
    const bool tips = tooltips_->currentIndex() == 0;
    SettingsChange change;
    change.Number("WindowType", windowType).Flag("Tips", tips);
    if (Result<void> saved = change.Commit(context_.infra); !saved.ok()) {
      ReportFailedSave(context_, "VC", saved.error());
      // Returning without Finish keeps the page open after the failure has been reported.
      return;
    }
    SettingsState& s = context_.infra.Settings;
    s.WindowType = windowType;
    s.Tips = tips;
    Finish();
  }

  QComboBox* windowSize_ = nullptr;
  QComboBox* tooltips_ = nullptr;
  QPushButton* apply_ = nullptr;
};

}  // namespace

PageEntry ViewPageEntry() {
  // The page is listed with frame number 23 and is built only when the factory is called.
  return {"View preferences", 23,
          [](SettingsContext& c, QWidget* parent) -> SettingsPage* { return new ViewPage(c, parent); }};
}

}  // namespace zarnix::prefs
