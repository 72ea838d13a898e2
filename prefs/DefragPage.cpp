// The "Defrag preferences" page, in two steps: how files are placed
// (strategic placement, tight packing on XP, write sharing on Windows 9x),
// then what is never moved (files over a size, and the exclusion list).
// Apply stores everything as one registry change.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>

#include "infra/Messages.h"
#include "prefs/DriveChecks.h"
#include "prefs/DriveFilePicker.h"
#include "infra/Settings.h"
#include "prefs/ExclusionEntry.h"
#include "prefs/PageControls.h"
#include "prefs/PageFamilies.h"
#include "prefs/SettingsPage.h"
#include "prefs/SettingsStore.h"

namespace zarnix::prefs {

namespace {

constexpr std::int32_t kLimitMax = 999;

// The number at the start of the text, as a typed limit is read ("12 MB"
// is 12, "abc" is 0); nullopt when the text holds no digit at its start.
std::optional<long long> LeadingNumber(const QString& text) {
  const QString t = text.trimmed();
  int end = 0;
  if (end < t.size() && (t[end] == '-' || t[end] == '+')) ++end;
  const int digits = end;
  while (end < t.size() && t[end].isDigit() && end - digits < 12) ++end;
  if (end == digits) return std::nullopt;
  return t.left(end).toLongLong();
}

class DefragPage final : public SettingsPage {
 public:
  DefragPage(SettingsContext& context, QWidget* parent) : SettingsPage(context, parent) {
    auto* layout = new QVBoxLayout(this);
    auto* steps = new QWidget(this);
    stack_ = new QStackedLayout(steps);
    stack_->addWidget(BuildStepOne());
    stack_->addWidget(BuildStepTwo());
    layout->addWidget(steps);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    back_ = CommandButton(this, "DefragCmd(6)", "<- Back");
    next_ = CommandButton(this, "DefragCmd(0)", "Next ->");
    auto* cancel = CommandButton(this, "DefragCmd(1)", "Cancel");
    for (QPushButton* b : {back_, next_, cancel}) buttons->addWidget(b);
    layout->addLayout(buttons);
    back_->setEnabled(false);

    connect(next_, &QPushButton::clicked, this, [this] {
      PageButtonClicked();
      if (stack_->currentIndex() == 0) {
        ShowStepTwo();
      } else {
        Apply();
      }
    });
    connect(back_, &QPushButton::clicked, this, [this] {
      PageButtonClicked();
      ShowStepOne();
    });
    connect(cancel, &QPushButton::clicked, this, [this] { CancelByClosing(); });
  }

  Result<void> Prepare() override {
    const SystemState& sys = context_.infra.System;
    const SettingsState& s = context_.infra.Settings;
    if (sys.IsWinNT) {
      sharing_->setVisible(false);
      if (sys.IsWinXP) FillDriveList(context_, *tight_, s.Tight, true);
      tight_->setEnabled(sys.IsWinXP && tight_->count() > 0);
    } else {
      packing_->setVisible(false);
      blockWrites_->setCurrentIndex(s.BlockWrites ? 0 : 1);
    }
    strategic_->setChecked(s.TB);
    fastPlace_->setChecked(s.FastPlace);
    noHuge_->setChecked(s.NoHugeDefrag);
    limit_->setText(QString::number(s.DefragLim));
    limit_->setEnabled(s.NoHugeDefrag);
    for (const std::string& stored : LoadExclusionList(context_.infra)) AddExcludedEntry(ShownExclusion(stored));
    ShowStepOne();
    return Ok();
  }

  void CancelByClosing() override { Finish(); }

 private:
  QWidget* BuildStepOne() {
    stepOne_ = new QFrame(this);
    stepOne_->setObjectName("Frame1(30)");
    auto* layout = new QVBoxLayout(stepOne_);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* placement = new QGroupBox("Strategic placement", stepOne_);
    auto* placementLayout = new QVBoxLayout(placement);
    strategic_ = new QCheckBox("Check here to allow strategic file placement.", placement);
    strategic_->setObjectName("DefragChk(0)");
    placementLayout->addWidget(strategic_);
    placementLayout->addWidget(PageText(
        placement, "Defragmenting and packing will be quicker by allowing some files to be scattered near the end of "
                   "the drive data. This will not impact system performance. This option is strongly recommended for "
                   "Win2000 systems."));
    fastPlace_ = new QCheckBox("Fast placement (fewest moves)", placement);
    fastPlace_->setObjectName("FastPlaceChk");
    placementLayout->addWidget(fastPlace_);
    layout->addWidget(placement);

    packing_ = new QGroupBox("Packing style", stepOne_);
    auto* packingLayout = new QVBoxLayout(packing_);
    packingLayout->addWidget(PageText(packing_, "Tight packing--removing empty spaces between most files-- reduces "
                                                "day to day fragmentation on FAT32 drives."));
    packingLayout->addWidget(PageText(packing_, "Loose packing--leaving some small spaces--reduces daily "
                                                "fragmentation on NTFS drives, and is the default."));
    packingLayout->addWidget(PageText(packing_, "Checked NTFS drives will be packed tight (Win XP only)"));
    tight_ = new QListWidget(packing_);
    tight_->setObjectName("List(4)");
    tight_->setFixedHeight(64);
    packingLayout->addWidget(tight_);
    layout->addWidget(packing_);

    sharing_ = new QGroupBox("Sharing", stepOne_);
    auto* sharingLayout = new QVBoxLayout(sharing_);
    sharingLayout->addWidget(PageText(
        sharing_, "This setting determines the type of disk access that other applications have to a drive while it "
                  "is being defragmented. The normal setting is \"Allow writes\" which lets your other applications "
                  "continue as needed. Choose \"Disallow writes\" only if some other program is persistently "
                  "interfering with defragmentation."));
    auto* access = new QHBoxLayout;
    access->addWidget(new QLabel("Disk access:", sharing_));
    blockWrites_ = new QComboBox(sharing_);
    blockWrites_->setObjectName("Combo(4)");
    blockWrites_->addItems({"Disallow writes", "Allow writes"});
    access->addWidget(blockWrites_);
    access->addStretch();
    sharingLayout->addLayout(access);
    layout->addWidget(sharing_);
    layout->addStretch();
    return stepOne_;
  }

  QWidget* BuildStepTwo() {
    auto* step = new QWidget(this);
    auto* layout = new QVBoxLayout(step);
    layout->setContentsMargins(0, 0, 0, 0);

    bySize_ = new QGroupBox("Exclusions by file size", step);
    auto* sizeLayout = new QVBoxLayout(bySize_);
    sizeLayout->addWidget(PageText(bySize_, "Use this to prevent large files from being moved."));
    auto* limitRow = new QHBoxLayout;
    noHuge_ = new QCheckBox("Do not move files larger than", bySize_);
    noHuge_->setObjectName("DefragChk(1)");
    limit_ = new QLineEdit("25", bySize_);
    limit_->setObjectName("Txt(5)");
    limit_->setMaximumWidth(60);
    limit_->setEnabled(false);
    limitRow->addWidget(noHuge_);
    limitRow->addWidget(limit_);
    limitRow->addWidget(new QLabel("MB", bySize_));
    limitRow->addStretch();
    sizeLayout->addLayout(limitRow);
    layout->addWidget(bySize_);

    byPath_ = new QGroupBox("Exclusions by path or type", step);
    auto* pathLayout = new QVBoxLayout(byPath_);
    pathLayout->addWidget(PageText(
        byPath_, "You can keep individual files or folders from moving by adding the full file or folder path. You "
                 "may also exclude entire classes of files by entering a quoted file extension such as \"mp3\"."));
    pathLayout->addWidget(new QLabel("New entry:", byPath_));
    auto* entryRow = new QHBoxLayout;
    entry_ = new QLineEdit(byPath_);
    entry_->setObjectName("Txt(6)");
    browse_ = CommandButton(byPath_, "DefragCmd(2)", "Browse");
    add_ = CommandButton(byPath_, "DefragCmd(3)", "Add");
    add_->setEnabled(false);
    entryRow->addWidget(entry_);
    entryRow->addWidget(browse_);
    entryRow->addWidget(add_);
    pathLayout->addLayout(entryRow);
    pathLayout->addWidget(new QLabel("Excluded file list:", byPath_));
    auto* listRow = new QHBoxLayout;
    excluded_ = new QListWidget(byPath_);
    excluded_->setObjectName("List(2)");
    excluded_->setSortingEnabled(true);
    excluded_->setFixedHeight(90);
    excluded_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    remove_ = CommandButton(byPath_, "DefragCmd(4)", "Remove");
    remove_->setEnabled(false);
    listRow->addWidget(excluded_);
    listRow->addWidget(remove_, 0, Qt::AlignTop);
    pathLayout->addLayout(listRow);
    layout->addWidget(byPath_);
    layout->addStretch();
    for (QGroupBox* g : {bySize_, byPath_}) g->setEnabled(false);

    connect(noHuge_, &QCheckBox::clicked, this, [this](bool on) { limit_->setEnabled(on); });
    connect(limit_, &QLineEdit::textEdited, this, [](const QString& text) {
      bool number = false;
      text.trimmed().toLongLong(&number);
      if (!number) QApplication::beep();
    });
    connect(entry_, &QLineEdit::textEdited, this, [this](const QString& text) {
      // Leading blanks would make a path that names nothing.
      qsizetype lead = 0;
      while (lead < text.size() && text[lead].isSpace()) ++lead;
      if (lead > 0) entry_->setText(text.mid(lead));
      add_->setEnabled(entry_->text().trimmed().size() > 2);
    });
    entry_->installEventFilter(this);
    connect(excluded_, &QListWidget::itemSelectionChanged, this,
            [this] { remove_->setEnabled(!excluded_->selectedItems().isEmpty()); });
    connect(browse_, &QPushButton::clicked, this, [this] { Browse(); });
    connect(add_, &QPushButton::clicked, this, [this] { Add(); });
    connect(remove_, &QPushButton::clicked, this, [this] {
      PageButtonClicked();
      delete excluded_->currentItem();
      ClearExclusionSelection();
    });
    return step;
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == entry_ && event->type() == QEvent::FocusIn) ClearExclusionSelection();
    return SettingsPage::eventFilter(watched, event);
  }

  // What every page button does first.
  void PageButtonClicked() {
    typed_ = entry_->text().trimmed().toStdString();
    remove_->setEnabled(false);
  }

  void ClearExclusionSelection() {
    excluded_->clearSelection();
    excluded_->setCurrentItem(nullptr);
    remove_->setEnabled(false);
  }

  void ShowStepOne() {
    stack_->setCurrentIndex(0);
    next_->setText("Next ->");
    back_->setEnabled(false);
    for (QGroupBox* g : {bySize_, byPath_}) g->setEnabled(false);
    strategic_->setFocus();
  }

  void ShowStepTwo() {
    for (QGroupBox* g : {bySize_, byPath_}) g->setEnabled(true);
    stack_->setCurrentIndex(1);
    noHuge_->setFocus();
    back_->setEnabled(true);
    next_->setText("Apply");
  }

  void AddExcludedEntry(const std::string& line) {
    excluded_->addItem(QString::fromStdString(line));
  }

  void Browse() {
    PageButtonClicked();
    ClearExclusionSelection();
    const std::string chosen = PickMachineFile(context_, "Exclude", this);
    entry_->setText(QString::fromStdString(chosen));
    add_->setEnabled(!chosen.empty());
  }

  void Add() {
    PageButtonClicked();
    ClearExclusionSelection();
    Result<std::string> line = ExclusionLine(context_.infra, typed_);
    if (!line.ok()) {
      ShowMsg(context_.infra, line.error().message);
      return;
    }
    const QString text = QString::fromStdString(*line);
    if (!excluded_->findItems(text, Qt::MatchExactly | Qt::MatchCaseSensitive).isEmpty()) return;
    AddExcludedEntry(*line);
    add_->setEnabled(false);
  }

  void Apply() {
    const std::optional<long long> typed = LeadingNumber(limit_->text());
    if (noHuge_->isChecked() && typed.value_or(0) < 1) {
      // A limit of nothing would keep every file in place.
      limit_->setText("1");
      limit_->setFocus();
      QApplication::beep();
      return;
    }
    SettingsState& s = context_.infra.Settings;
    // A text that is no number keeps the limit stored so far.
    const auto limit = static_cast<std::int32_t>(std::clamp<long long>(typed.value_or(s.DefragLim), 0, kLimitMax));
    const std::string tight = CollectDrives(*tight_);
    std::vector<std::string> entries;
    for (int row = 0; row < excluded_->count(); ++row) {
      entries.push_back(StoredExclusion(excluded_->item(row)->text().toStdString()));
    }
    const bool nineX = !context_.infra.System.IsWinNT;
    SettingsChange change;
    change.Text("Tight", tight)
        .Flag("TB", strategic_->isChecked())
        .Flag("FastPlace", fastPlace_->isChecked())
        .Flag("NoHugeDefrag", noHuge_->isChecked())
        .Number("DefragLim", limit)
        .ExclusionList(entries);
    if (nineX) change.Flag("BlockWrites", blockWrites_->currentIndex() == 0);
    if (Result<void> saved = change.Commit(context_.infra); !saved.ok()) {
      ReportFailedSave(context_, "DP", saved.error());
      return;
    }
    limit_->setText(QString::number(limit));
    s.Tight = tight;
    s.TB = strategic_->isChecked();
    s.FastPlace = fastPlace_->isChecked();
    s.NoHugeDefrag = noHuge_->isChecked();
    s.DefragLim = limit;
    if (nineX) s.BlockWrites = blockWrites_->currentIndex() == 0;
    Finish();
  }

  QStackedLayout* stack_ = nullptr;
  QFrame* stepOne_ = nullptr;
  QGroupBox* packing_ = nullptr;
  QGroupBox* sharing_ = nullptr;
  QGroupBox* bySize_ = nullptr;
  QGroupBox* byPath_ = nullptr;
  QCheckBox* strategic_ = nullptr;
  QCheckBox* fastPlace_ = nullptr;
  QListWidget* tight_ = nullptr;
  QComboBox* blockWrites_ = nullptr;
  QCheckBox* noHuge_ = nullptr;
  QLineEdit* limit_ = nullptr;
  QLineEdit* entry_ = nullptr;
  QPushButton* browse_ = nullptr;
  QPushButton* add_ = nullptr;
  QListWidget* excluded_ = nullptr;
  QPushButton* remove_ = nullptr;
  QPushButton* back_ = nullptr;
  QPushButton* next_ = nullptr;
  std::string typed_;
};

}  // namespace

PageEntry DefragPageEntry() {
  return {"Defrag preferences", 3,
          [](SettingsContext& c, QWidget* parent) -> SettingsPage* { return new DefragPage(c, parent); }};
}

}  // namespace zarnix::prefs
