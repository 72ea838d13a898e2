// The scheduled and batch defrag pages: a check list of drives and the
// page's own switch (the schedule's interval, the shut-down after a batch).
#include <QCheckBox>
#include <QGridLayout>
#include <QListWidget>
#include <QRadioButton>
#include <QVBoxLayout>

#include "prefs/DriveChecks.h"
#include "prefs/PageControls.h"
#include "prefs/PageFamilies.h"
#include "prefs/SettingsPage.h"
#include "prefs/SettingsStore.h"

namespace zarnix::prefs {

namespace {

// Heights of the drive lists (960 and 1185 units of 1/1440 inch).
constexpr int kScheduleListHeight = 64;
constexpr int kBatchListHeight = 79;

QListWidget* DriveList(QWidget* parent, int number, int height) {
  auto* list = new QListWidget(parent);
  list->setObjectName(QString("List(%1)").arg(number));
  list->setFixedHeight(height);
  return list;
}

class SchedulePage final : public SettingsPage {
 public:
  SchedulePage(SettingsContext& context, QWidget* parent) : SettingsPage(context, parent) {
    auto* layout = new QGridLayout(this);
    layout->addWidget(PageText(this, "Choose a schedule for automatic defrag- menation and check the drives you would "
                                     "like defragmented. The current date will be compared with the schedule each "
                                     "time you start your system to determine whether to defragment or not."),
                      0, 0, 1, 2);
    layout->addWidget(new QLabel("Defrag:", this), 1, 0);
    layout->addWidget(new QLabel("Drives:", this), 1, 1);
    auto* options = new QVBoxLayout;
    const char* captions[] = {"Daily", "Weekly", "Never"};
    for (int i = 0; i < 3; ++i) {
      opt_[i] = new QRadioButton(captions[i], this);
      opt_[i]->setObjectName(QString("Opt(%1)").arg(i));
      options->addWidget(opt_[i]);
    }
    options->addStretch();
    layout->addLayout(options, 2, 0);
    list_ = DriveList(this, 0, kScheduleListHeight);
    layout->addWidget(list_, 2, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    apply_ = CommandButton(this, "AutoCmd(0)", "Apply");
    cancel_ = CommandButton(this, "AutoCmd(1)", "Cancel");
    buttons->addWidget(apply_);
    buttons->addWidget(cancel_);
    layout->addLayout(buttons, 3, 0, 1, 2);
    for (QRadioButton* o : opt_) connect(o, &QRadioButton::clicked, this, [this] { apply_->setEnabled(true); });
    connect(apply_, &QPushButton::clicked, this, [this] { Apply(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { Finish(); });
  }

  Result<void> Prepare() override {
    const SettingsState& s = context_.infra.Settings;
    FillDriveList(context_, *list_, s.AutoDefrag, false);
    const int option = s.Interval == 1 ? 0 : s.Interval == 7 ? 1 : 2;
    opt_[option]->setChecked(true);
    apply_->setEnabled(false);
    connect(list_, &QListWidget::itemChanged, this, [this] { apply_->setEnabled(true); });
    return Ok();
  }

  void CancelByClosing() override { Finish(); }

 private:
  void Apply() {
    const std::string drives = CollectDrives(*list_);
    // A schedule without drives would start runs that do nothing.
    if (drives.empty()) opt_[2]->setChecked(true);
    const std::int16_t interval = opt_[0]->isChecked() ? 1 : opt_[1]->isChecked() ? 7 : -1;
    SettingsChange change;
    change.Number("Interval", interval).Text("AutoDefrag", drives).Text("Date", "");
    if (Result<void> saved = change.Commit(context_.infra); !saved.ok()) {
      ReportFailedSave(context_, "AC", saved.error());
      return;
    }
    SettingsState& s = context_.infra.Settings;
    s.Interval = interval;
    s.AutoDefrag = drives;
    s.Date.clear();
    Finish();
  }

  QRadioButton* opt_[3] = {};
  QListWidget* list_ = nullptr;
  QPushButton* apply_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

class BatchPage final : public SettingsPage {
 public:
  BatchPage(SettingsContext& context, QWidget* parent) : SettingsPage(context, parent) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageText(this, "Choose one or more drives below that you want defrag- mented when request a "
                                     "Batch defrag. Note that you can optionally enable system shutdown when "
                                     "defragmenting is complete."));
    layout->addWidget(new QLabel("Drives:", this));
    list_ = DriveList(this, 1, kBatchListHeight);
    layout->addWidget(list_);
    shutdown_ = new QCheckBox("Shutdown after defrag", this);
    shutdown_->setObjectName("BatchChk(0)");
    layout->addWidget(shutdown_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    apply_ = CommandButton(this, "BatchCmd(0)", "Apply");
    auto* cancel = CommandButton(this, "BatchCmd(1)", "Cancel");
    buttons->addWidget(apply_);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(shutdown_, &QCheckBox::clicked, this, [this] { apply_->setEnabled(true); });
    connect(apply_, &QPushButton::clicked, this, [this] { Apply(); });
    connect(cancel, &QPushButton::clicked, this, [this] { CancelByClosing(); });
  }

  Result<void> Prepare() override {
    const SettingsState& s = context_.infra.Settings;
    FillDriveList(context_, *list_, s.BatchDefrag, false);
    shutdown_->setChecked(s.BatchOff);
    apply_->setEnabled(false);
    connect(list_, &QListWidget::itemChanged, this, [this] { apply_->setEnabled(true); });
    return Ok();
  }

  void CancelByClosing() override {
    context_.results.CancelRequested = true;
    Finish();
  }

 private:
  void Apply() {
    const std::string drives = CollectDrives(*list_);
    const bool off = shutdown_->isChecked();
    SettingsChange change;
    change.Text("BatchDefrag", drives).Flag("BatchOff", off);
    if (Result<void> saved = change.Commit(context_.infra); !saved.ok()) {
      ReportFailedSave(context_, "BC", saved.error());
      return;
    }
    SettingsState& s = context_.infra.Settings;
    s.BatchDefrag = drives;
    s.BatchOff = off;
    Finish();
  }

  QListWidget* list_ = nullptr;
  QCheckBox* shutdown_ = nullptr;
  QPushButton* apply_ = nullptr;
};

}  // namespace

std::vector<PageEntry> DriveListPages() {
  return {
      {"Scheduled defrag preferences", 4,
       [](SettingsContext& c, QWidget* parent) -> SettingsPage* { return new SchedulePage(c, parent); }},
      {"Batch defrag preferences", 9,
       [](SettingsContext& c, QWidget* parent) -> SettingsPage* { return new BatchPage(c, parent); }},
  };
}

}  // namespace zarnix::prefs
