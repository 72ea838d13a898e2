// "Internet tuneup": the TCP/IP connection values and the browser's
// connections per server.
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QRadioButton>
#include <QVBoxLayout>

#include <array>

#include "prefs/tuneup/TuneupPageParts.h"
#include "prefs/tuneup/TuneupPages.h"
#include "prefs/tuneup/TuneupValues.h"

namespace zarnix::prefs {
namespace {

using namespace tuneup;

class InternetTuneupPage final : public SettingsPage {
 public:
  InternetTuneupPage(SettingsContext& context, QWidget* parent) : SettingsPage(context, parent) {
    setObjectName("Frame1(12)");
    auto* layout = new QVBoxLayout(this);
    QGroupBox* tcp = MakeFrame(this, "TcpIp");
    auto* t = new QVBoxLayout(tcp);
    ntText_ = MakeLabel(tcp,
                        "Windows 2000/XP does a good  job of optimizing internet connections by default, but can be "
                        "improved, especially if your cable or DSL connection has a high latency.");
    win98Text_ = MakeLabel(tcp,
                           "Windows 98/Me optimizes connections for dial-up access by default. Cable and DSL users "
                           "can increase download speed by optimizing for Cable/DSL");
    win95Text_ = MakeLabel(tcp,
                           "Windows 95 optimizes connections for Cable/DSL by default, but may not use the best setting "
                           "if your DSL connection uses PPPoE, or if you are using a dial-up connection.");
    // All three texts are added here; Prepare shows only the one that fits the system family.
    for (QLabel* l : {ntText_, win98Text_, win95Text_}) t->addWidget(l);
    t->addWidget(MakeLabel(tcp, "Connection optimization:"));
    // A caption's index is the option number that the page checks and passes on: 0 to 4 are the
    // connection options that ReadConnectionOption returns and ApplyInternetTuneup takes, and 5
    // and 6 are the browser choices.
    const char* captions[] = {"Cable/DSL connection", "DSL (PPPoE)", "Dial-up connection", "Windows default ",
                              "Unknown", "Multiple browser connections", "Windows default (2 connections)"};
    auto* connection = new QButtonGroup(this);
    auto* browserGroup = new QButtonGroup(this);
    QGroupBox* browser = MakeFrame(this, "Browser");
    auto* b = new QVBoxLayout(browser);
    b->addWidget(MakeLabel(browser, "Web pages load faster with multiple browser connections."));
    b->addWidget(MakeLabel(browser, "Connection optimization:"));
    // The first five buttons go into the TCP/IP frame and group, and the last two into the browser
    // frame and group. Each group is exclusive only within itself, so one connection choice and
    // one browser choice stay checked together. Each button's id in its group is its index.
    for (int i = 0; i < 7; ++i) {
      QWidget* owner = i < 5 ? static_cast<QWidget*>(tcp) : browser;
      auto* option = new QRadioButton(captions[i], owner);
      option->setObjectName(ArrayName("TuneOpt", i));
      (i < 5 ? connection : browserGroup)->addButton(option, i);
      (i < 5 ? t : b)->addWidget(option);
      options_[static_cast<std::size_t>(i)] = option;
      // clicked is used rather than toggled, so the setChecked calls in Prepare leave Apply
      // disabled.
      connect(option, &QRadioButton::clicked, this, [this] { apply_->setEnabled(true); });
    }
    layout->addWidget(tcp);
    layout->addWidget(browser);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    apply_ = MakeButton(this, "TuneCmd", 2, "Apply");
    cancel_ = MakeButton(this, "TuneCmd", 3, "Cancel");
    buttons->addWidget(apply_);
    buttons->addWidget(cancel_);
    layout->addLayout(buttons);
    connect(apply_, &QPushButton::clicked, this, [this] { Apply(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { Cancel(); });
  }

  // InitInternetTuneup.
  Result<void> Prepare() override {
    target_ = TargetOf(context_.infra);
    // Exactly one text shows: the NT text when isNt, otherwise the 98 text when isWin98, otherwise
    // the 95 text.
    ntText_->setVisible(target_.isNt);
    win98Text_->setVisible(!target_.isNt && target_.isWin98);
    win95Text_->setVisible(!target_.isNt && !target_.isWin98);
    Option(ReadConnectionOption(target_))->setChecked(true);
    // A reading of three or more connections per server checks option 5; anything less checks
    // option 6.
    Option(ReadMultipleBrowserConnections(target_) ? 5 : 6)->setChecked(true);
    // "Unknown" only shows a reading; it can never be chosen.
    Option(kUnknown)->setEnabled(false);
    apply_->setEnabled(false);
    return Ok();
  }

  void CancelByClosing() override { Cancel(); }

 private:
  // There is no bounds check, so i must lie in 0 to 6.
  QRadioButton* Option(int i) { return options_[static_cast<std::size_t>(i)]; }

  // ApplyInternetTuneup.
  void Apply() {
    // The checked one of the first five wins. ApplyInternetTuneup writes the TCP/IP values only
    // for an option from kCableDsl to kWindowsDefault, so any other number leaves them as they
    // are, while the browser values are still written.
    int connection = kUnknown;
    for (int i = 0; i < 5; ++i) {
      if (Option(i)->isChecked()) connection = i;
    }
    // With option 5 checked both browser values are set; with option 6 they are removed.
    if (auto written = ApplyInternetTuneup(target_, connection, Option(5)->isChecked()); !written) {
      ReportWriteFailure(context_, written.error());
    }
    // The page finishes even after a failed write, which the report has already marked as
    // cancelled.
    Finish();
  }
  void Cancel() {
    context_.results.CancelRequested = true;
    Finish();
  }

  TuneupTarget target_;
  std::array<QRadioButton*, 7> options_{};
  QLabel* ntText_;
  QLabel* win98Text_;
  QLabel* win95Text_;
  QPushButton* apply_;
  QPushButton* cancel_;
};

}  // namespace

SettingsPage* MakeInternetTuneupPage(SettingsContext& context, QWidget* parent) {
  return new InternetTuneupPage(context, parent);
}

}  // namespace zarnix::prefs
