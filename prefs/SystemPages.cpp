// The pages in front of two system tools: the clean restart (whether a
// batch defrag follows it) and erasing free space (which drive, and
// whether with zeros).
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "prefs/PageControls.h"
#include "prefs/PageFamilies.h"
#include "prefs/SettingsPage.h"

namespace zarnix::prefs {

namespace {

QHBoxLayout* ButtonRow(QPushButton* first, QPushButton* second) {
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(first);
  row->addWidget(second);
  return row;
}

class CleanRestartPage final : public SettingsPage {
 public:
  CleanRestartPage(SettingsContext& context, QWidget* parent) : SettingsPage(context, parent) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageText(this, "Clean restart shuts down and restarts Windows without running your normal "
                                     "startup programs. This may be helpful if other programs are interfering with "
                                     "defragmentation."));
    layout->addWidget(PageText(
        this, "Following a clean restart, the system must be restarted again to restore normal system settings."));
    layout->addWidget(PageText(this, "You may check the box below if you want to combine this with a batch defrag. "
                                     "In this case, Zarnix will automatically restore system settings and restart "
                                     "Windows after defragmenting."));
    batch_ = new QCheckBox("Batch defrag", this);
    batch_->setObjectName("BatchChk(1)");
    layout->addWidget(batch_);
    auto* ok = CommandButton(this, "CrCmd(0)", "OK");
    auto* cancel = CommandButton(this, "CrCmd(1)", "Cancel");
    layout->addLayout(ButtonRow(ok, cancel));
    connect(ok, &QPushButton::clicked, this, [this] {
      // The box as it stands now, so an earlier choice cannot outlive an unchecked box.
      context_.results.CombineWithBatch = batch_->isChecked();
      Finish();
    });
    connect(cancel, &QPushButton::clicked, this, [this] { CancelByClosing(); });
  }

  Result<void> Prepare() override { return Ok(); }

  void CancelByClosing() override {
    context_.results.CancelRequested = true;
    Finish();
  }

 private:
  QCheckBox* batch_ = nullptr;
};

class ErasePage final : public SettingsPage {
 public:
  ErasePage(SettingsContext& context, QWidget* parent) : SettingsPage(context, parent) {
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageText(this, "This tool overwrites the drive's free space with a special bit pattern which "
                                     "erases leftover copies of data which might be read by others."));
    layout->addWidget(PageText(this, " We recommend closing all applications while the free space is being cleared. "
                                     "Otherwise, they may stop or behave strangely."));
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel("Drive:", this));
    drives_ = new QComboBox(this);
    drives_->setObjectName("Combo(0)");
    row->addWidget(drives_);
    row->addStretch();
    layout->addLayout(row);
    // The pattern stays the default; zeros are for an image whose space is
    // to be given back afterwards (a compaction of the VM's disk).
    zero_ = new QCheckBox("Write zeros instead, so that a virtual machine's disk image can give the space back",
                          this);
    zero_->setObjectName("ZeroChk");
    layout->addWidget(zero_);
    apply_ = CommandButton(this, "DrvCmd(0)", "Apply");
    auto* cancel = CommandButton(this, "DrvCmd(1)", "Cancel");
    layout->addLayout(ButtonRow(apply_, cancel));
    connect(apply_, &QPushButton::clicked, this, [this] {
      context_.results.EraseDrive = static_cast<std::int16_t>(drives_->currentData().toInt());
      context_.results.EraseZero = zero_->isChecked();
      Finish();
    });
    connect(cancel, &QPushButton::clicked, this, [this] { CancelByClosing(); });
  }

  // Only drives with a volume can have their free space erased; a folder
  // of the host has no free space of its own.
  Result<void> Prepare() override {
    const SystemState& sys = context_.infra.System;
    for (int i = 0; i < kDriveIndexCount; ++i) {
      const auto at = static_cast<std::size_t>(i);
      if (!sys.DriveVisible[at] || context_.driveFileSystem(i).empty()) continue;
      std::string caption = sys.DriveCaptions[at];
      if (!caption.empty() && caption[0] == '&') caption.erase(0, 1);
      drives_->addItem(QString::fromStdString(caption), i);
      if (!sys.DriveName.empty() && caption.compare(0, 2, sys.DriveName) == 0) {
        drives_->setCurrentIndex(drives_->count() - 1);
      }
    }
    apply_->setEnabled(drives_->count() > 0);
    return Ok();
  }

  void CancelByClosing() override {
    context_.results.EraseDrive = -1;
    context_.results.EraseZero = false;
    Finish();
  }

 private:
  QComboBox* drives_ = nullptr;
  QCheckBox* zero_ = nullptr;
  QPushButton* apply_ = nullptr;
};

}  // namespace

std::vector<PageEntry> SystemPages() {
  return {
      {"Clean restart", 8,
       [](SettingsContext& c, QWidget* parent) -> SettingsPage* { return new CleanRestartPage(c, parent); }},
      {"X free space", 10,
       [](SettingsContext& c, QWidget* parent) -> SettingsPage* { return new ErasePage(c, parent); }},
  };
}

}  // namespace zarnix::prefs
