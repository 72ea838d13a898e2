// The "Virtual memory" page: drive by drive, whether a paging file (on
// Windows 9x the swap file) exists and how large it is, and in a second
// step whether a custom-sized one is to be moved to the optimum position.
// A folder of the host takes sizes like any drive, but its files cannot be
// placed by the engine, so it is never offered for optimizing and its row
// says so.
#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cctype>
#include <map>

#include "infra/Messages.h"
#include "infra/TextRoutines.h"
#include "platform/files/DriveFiles.h"
#include "prefs/PageControls.h"
#include "prefs/PageFamilies.h"
#include "prefs/SettingsPage.h"
#include "prefs/vm/PagingSizeCheck.h"
#include "prefs/vm/VmPageData.h"

namespace zarnix::prefs {

namespace {

using system::vm::kPagingCustom;
using system::vm::kPagingManaged;
using system::vm::kPagingNone;
using system::vm::PagingEntry;

constexpr std::int32_t kYesNoExclamation = 4 + 48;
constexpr std::int32_t kAnswerYes = 6;
constexpr std::int64_t kMB = 1048576;
inline constexpr const char* kHostFolderNote = "host folder: not optimized";
constexpr int kRowTextRole = Qt::UserRole + 1;

QString Q(const std::string& s) { return QString::fromStdString(s); }

std::string Capitalized(std::string s) {
  if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  return s;
}

class VmPage final : public SettingsPage {
 public:
  VmPage(SettingsContext& context, QWidget* parent) : SettingsPage(context, parent) { Build(); }

  Result<void> Prepare() override {
    if (context_.vm == nullptr) return Error::Invalid("no paging-file configuration to show");
    data_ = context_.vm;
    InitPagingPage();
    return Ok();
  }

  void CancelByClosing() override {
    context_.results.CancelRequested = true;
    Finish();
  }

 private:
  bool Nt() const { return context_.infra.System.IsWinNT; }
  std::string Base() const { return data_ != nullptr ? data_->PagingFileBase : std::string("pagefile"); }
  PagingEntry& EntryOf(int drive) { return data_->PagingTableIn[static_cast<std::size_t>(drive)]; }
  static char LetterOf(int drive) { return SystemState::LetterOfIndex(drive); }
  bool HostFolder(int drive) const { return context_.driveFileSystem(drive).empty(); }

  void Build() {
    auto* layout = new QVBoxLayout(this);
    list_ = new QTreeWidget(this);
    list_->setObjectName("List(3)");
    list_->setColumnCount(4);
    list_->setRootIsDecorated(false);
    list_->setHeaderLabels({"Drive", "Free MB", "Paging file size MB", ""});
    list_->setMinimumHeight(840 / 15);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    layout->addWidget(list_);

    frame6_ = new QGroupBox(this);
    frame6_->setObjectName("Frame1(6)");
    auto* f6 = new QVBoxLayout(frame6_);
    space_ = new QLabel(frame6_);
    space_->setObjectName("Label(Space)");
    f6->addWidget(space_);
    opt_[6] = new QRadioButton("Custom size", frame6_);
    opt_[7] = new QRadioButton("System managed size", frame6_);
    opt_[8] = new QRadioButton(frame6_);
    auto* group = new QButtonGroup(frame6_);
    for (int i : {6, 7, 8}) {
      opt_[i]->setObjectName(Q("Opt(" + std::to_string(i) + ")"));
      group->addButton(opt_[i]);
    }
    f6->addWidget(opt_[6]);
    auto* sizes = new QHBoxLayout;
    sizes->addWidget(new QLabel("Minimum size (MB):", frame6_));
    txt3_ = new QLineEdit(frame6_);
    txt3_->setObjectName("Txt(3)");
    sizes->addWidget(txt3_);
    sizes->addWidget(new QLabel("Maximum size (MB):", frame6_));
    txt4_ = new QLineEdit(frame6_);
    txt4_->setObjectName("Txt(4)");
    sizes->addWidget(txt4_);
    f6->addLayout(sizes);
    f6->addWidget(opt_[7]);
    auto* last = new QHBoxLayout;
    last->addWidget(opt_[8]);
    last->addStretch();
    set_ = CommandButton(frame6_, "SwapCmd(3)", "Set");
    last->addWidget(set_);
    f6->addLayout(last);
    layout->addWidget(frame6_);

    frame13_ = new QGroupBox(this);
    frame13_->setObjectName("Frame1(13)");
    auto* f13 = new QVBoxLayout(frame13_);
    minimum_ = new QLabel(frame13_);
    minimum_->setObjectName("Label(Minimum)");
    recommended_ = new QLabel(frame13_);
    recommended_->setObjectName("Label(Recommended)");
    f13->addWidget(minimum_);
    f13->addWidget(recommended_);
    layout->addWidget(frame13_);

    frame18_ = new QGroupBox(this);
    frame18_->setObjectName("Frame1(18)");
    auto* f18 = new QVBoxLayout(frame18_);
    optimizeText_ = PageText(frame18_, "");
    f18->addWidget(optimizeText_);
    pageChk_ = new QCheckBox(frame18_);
    pageChk_->setObjectName("PageChk");
    f18->addWidget(pageChk_);
    frame18_->hide();
    layout->addWidget(frame18_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    back_ = CommandButton(this, "SwapCmd(4)", "<- Back");
    next_ = CommandButton(this, "SwapCmd(0)", "Next ->");
    auto* cancel = CommandButton(this, "SwapCmd(1)", "Cancel");
    buttons->addWidget(back_);
    buttons->addWidget(next_);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] { RowClicked(); });
    for (int i : {6, 7, 8}) {
      connect(opt_[i], &QRadioButton::clicked, this, [this] { OptionClicked(); });
    }
    connect(txt3_, &QLineEdit::textEdited, this, [this] { set_->setEnabled(true); });
    connect(txt4_, &QLineEdit::textEdited, this, [this] { set_->setEnabled(true); });
    connect(set_, &QPushButton::clicked, this, [this] { SetClicked(); });
    connect(next_, &QPushButton::clicked, this, [this] {
      if (step2_) {
        ApplyClicked();
      } else {
        NextClicked();
      }
    });
    connect(back_, &QPushButton::clicked, this, [this] { BackClicked(); });
    connect(pageChk_, &QCheckBox::clicked, this, [this] { next_->setEnabled(true); });
    connect(cancel, &QPushButton::clicked, this, [this] { CancelByClosing(); });
  }

  void InitPagingPage() {
    const std::string base = Base();
    const std::string Base1 = Capitalized(base);
    frame6_->setTitle(Q(Base1 + " for selected drive"));
    frame13_->setTitle(Nt() ? "Total paging file size for all drives" : "Minimum Swapfile size");
    frame18_->setTitle(Nt() ? "Pagefile optimization" : "Swapfile optimization");
    if (!Nt()) list_->setHeaderLabels({"Drive", "Free MB", "Swapfile size MB", ""});
    opt_[8]->setText(Q("No " + base));
    minimum_->setText(Q("Minimum allowed: " + std::to_string(data_->MinPagingMB) + " MB"));
    recommended_->setText(Q("Recommended: " + std::to_string(data_->RecommendedPagingMB) + " MB"));
    // The text's line breaks are written as carriage returns; a label breaks on line feeds.
    optimizeText_->setText(Q("You may move a custom sized " + base +
                             " to the optimum position by selecting it from the list above and checking the box "
                             "below.\r\rOptimizing the " + base +
                             " may be a lengthy process and will require restarting your system several times.")
                               .replace('\r', '\n'));
    pageChk_->setText(Q("Optimize selected " + base));
    pageChk_->setEnabled(false);
    back_->setEnabled(false);
    data_->PagingTableIn = data_->PagingTableOut;

    suppress_ = true;
    int remembered = -1;
    const SystemState& sys = context_.infra.System;
    for (int drive = 1; drive < kDriveIndexCount; ++drive) {
      if (!sys.DriveVisible[static_cast<std::size_t>(drive)]) continue;
      if (!LoadDriveRow(drive, true)) continue;
      auto* row = new QTreeWidgetItem(list_);
      row->setData(0, Qt::UserRole, drive);
      list_->setCurrentItem(row);
      StoreDriveRow(true);
      if (remembered < 0 && existingMB_ != 0) remembered = list_->indexOfTopLevelItem(row);
    }
    suppress_ = false;
    if (list_->topLevelItemCount() > 0) {
      list_->clearSelection();
      list_->setCurrentItem(list_->topLevelItem(remembered >= 0 ? remembered : 0));
      RowClicked();
    }
  }

  int SelectedDrive() const {
    QTreeWidgetItem* row = list_->currentItem();
    return row != nullptr && row->isSelected() ? row->data(0, Qt::UserRole).toInt() : -1;
  }

  bool LoadDriveRow(int drive, bool fromTable) {
    if (loading_) return false;
    loading_ = true;
    txt3_->clear();
    txt4_->clear();
    context_.infra.System.CurrentDrive = drive;
    const char letter = LetterOf(drive);
    platform::files::DriveFiles* files = context_.driveFiles(letter);
    platform::files::SpaceInfo space;
    if (files == nullptr || files->Space(space) != 0) {
      opt_[8]->setChecked(true);
      return EndLoad(false);
    }
    driveFreeMB_ = static_cast<std::int64_t>(space.freeBytes / kMB);
    spaceAvailableMB_ = driveFreeMB_ - 8;
    existingMB_ = 0;
    const PagingEntry& entry = EntryOf(drive);
    if (fromTable) {
      opt_[entry.Kind == kPagingCustom ? 6 : entry.Kind == kPagingManaged ? 7 : 8]->setChecked(true);
      newMB_ = entry.MinMB;
      newMaxMB_ = entry.MaxMB;
    }
    if (!opt_[8]->isChecked()) {
      // The paging file in force takes space the new one may have.
      const PagingEntry& now = data_->PagingTableOut[static_cast<std::size_t>(drive)];
      platform::files::FileInfo info;
      if (now.Kind != kPagingNone && now.Path.size() > 2 && files->Stat(now.Path.substr(2), info) == 0) {
        const std::uint64_t cluster = space.bytesPerCluster == 0 ? 1 : space.bytesPerCluster;
        const std::uint64_t bytes = (info.size + cluster - 1) / cluster * cluster;
        existingMB_ = static_cast<std::int64_t>(bytes / kMB);
        driveFreeMB_ += existingMB_;
      }
    }
    if (opt_[6]->isChecked()) {
      spaceAvailableMB_ = driveFreeMB_ - data_->MinPagingMB - 8;
      if (UpperAscii(std::string(1, letter) + ":\\") == UpperAscii(data_->BootDir)) spaceAvailableMB_ -= 2;
      if (newMB_ != 0) txt3_->setText(QString::number(newMB_));
      if (newMaxMB_ != 0) txt4_->setText(QString::number(newMaxMB_));
      txt3_->setEnabled(true);
      txt4_->setEnabled(true);
    } else {
      newMB_ = newMaxMB_ = 0;
      txt3_->setEnabled(false);
      txt4_->setEnabled(false);
    }
    return EndLoad(true);
  }

  bool EndLoad(bool result) {
    if (spaceAvailableMB_ < 0) spaceAvailableMB_ = 0;
    space_->setText(Q("Space available: " + std::to_string(spaceAvailableMB_) + " MB"));
    set_->setEnabled(false);
    loading_ = false;
    return result;
  }

  // Validates the boxes and stores the current drive's row and entry;
  // false when a message refused the values.
  bool StoreDriveRow(bool initial) {
    QTreeWidgetItem* row = list_->currentItem();
    if (row == nullptr) return false;
    const int drive = row->data(0, Qt::UserRole).toInt();
    std::int64_t min = 0;
    std::int64_t max = 0;
    if (opt_[6]->isChecked()) {
      PagingSizeInput in;
      in.minText = txt3_->text().toStdString();
      in.maxText = txt4_->text().toStdString();
      in.spaceAvailableMB = spaceAvailableMB_;
      in.driveFreeMB = driveFreeMB_;
      in.lowestMB = Nt() ? 0 : data_->MinPagingMB;
      in.initial = initial;
      const PagingSizeResult r = CheckPagingSizes(in);
      if (!r.message.empty()) {
        ShowMsg(context_.infra, r.message);
        return false;
      }
      if (r.maxText) txt4_->setText(Q(*r.maxText));
      min = r.minMB;
      max = r.maxMB;
    }
    std::string caption = context_.infra.System.DriveCaptions[static_cast<std::size_t>(drive)];
    if (!caption.empty() && caption[0] == '&') caption.erase(0, 1);
    const auto first = caption.find_first_not_of(' ');
    caption = first == std::string::npos ? std::string() : caption.substr(first, caption.find_last_not_of(' ') - first + 1);
    if (caption.size() > 11) caption = caption.substr(0, 12) + "...";
    std::string sizes;
    PagingEntry& e = EntryOf(drive);
    const std::string root = std::string(1, LetterOf(drive)) + ":\\";
    if (opt_[8]->isChecked()) {
      e.Kind = kPagingNone;
    } else {
      if (Nt() || opt_[6]->isChecked()) {
        e.Path = root + "pagefile.sys";
        if (!Nt()) e.Root.clear();
      } else {
        e.Root = e.Path = root.substr(0, 2);
      }
      if (opt_[6]->isChecked()) {
        e.Kind = kPagingCustom;
        if (!txt3_->text().isEmpty() || !txt4_->text().isEmpty()) {
          sizes = std::to_string(min) + " - " + txt4_->text().toStdString();
        }
      } else {
        e.Kind = kPagingManaged;
        sizes = "System managed";
      }
    }
    e.MinMB = min;
    e.MaxMB = max;
    const std::string free = std::to_string(driveFreeMB_);
    std::string text = caption + "\t" + free + (sizes.empty() ? "" : "\t" + sizes);
    row->setText(0, Q(caption));
    row->setText(1, Q(free));
    row->setText(2, Q(sizes));
    if (HostFolder(drive)) {
      row->setText(3, kHostFolderNote);
      text += "\t" + std::string(kHostFolderNote);
    }
    row->setData(0, kRowTextRole, Q(text));
    return true;
  }

  void RowClicked() {
    if (suppress_) return;
    if (step2_) CheckOptimizeRow();
    QTreeWidgetItem* row = list_->currentItem();
    if (row == nullptr || !row->isSelected()) return;
    suppress_ = true;
    const int drive = row->data(0, Qt::UserRole).toInt();
    if (!LoadDriveRow(drive, true)) {
      const std::string invalid = std::string(1, LetterOf(drive)) + ": Invalid media ";
      row->setText(0, Q(invalid));
      row->setData(0, kRowTextRole, Q(invalid));
    }
    suppress_ = false;
  }

  void OptionClicked() {
    if (suppress_ || loading_) return;
    const int drive = SelectedDrive();
    if (drive < 0) return;
    if (LoadDriveRow(drive, false)) {
      set_->setEnabled(true);
    } else {
      opt_[8]->setChecked(true);
    }
  }

  void SetClicked() {
    const bool stored = StoreDriveRow(false);
    if (stored && !Nt() && !opt_[8]->isChecked()) {
      // Windows 9x keeps one swap file: any other drive's goes.
      QTreeWidgetItem* set = list_->currentItem();
      suppress_ = true;
      for (int i = 0; i < list_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* other = list_->topLevelItem(i);
        if (other == set) continue;
        const int drive = other->data(0, Qt::UserRole).toInt();
        if (EntryOf(drive).Kind != kPagingCustom && EntryOf(drive).Kind != kPagingManaged) continue;
        list_->setCurrentItem(other);
        LoadDriveRow(drive, true);
        opt_[8]->setChecked(true);
        StoreDriveRow(true);
        break;
      }
      list_->setCurrentItem(set);
      LoadDriveRow(set->data(0, Qt::UserRole).toInt(), true);
      suppress_ = false;
    }
    // "Set" is a change to apply even when its values were refused: the
    // entries then still say what the page was opened with.
    data_->PagingChanged = true;
  }

  void NextClicked() {
    remembered_ = list_->currentItem() != nullptr ? list_->indexOfTopLevelItem(list_->currentItem()) : 0;
    step2_ = true;
    CheckOptimizeRow();
    next_->setText("Apply");
    next_->setEnabled(data_->PagingChanged);
    back_->setEnabled(true);
    frame6_->hide();
    frame13_->hide();
    frame18_->show();
    list_->setFocus();
  }

  void CheckOptimizeRow() {
    const bool was = suppress_;
    suppress_ = true;
    pageChk_->setEnabled(false);
    const int drive = SelectedDrive();
    if (drive > 0 && EntryOf(drive).Kind == kPagingCustom && !HostFolder(drive)) {
      pageChk_->setEnabled(true);
    } else {
      // Only a custom-size row can be optimized: no other stays selected,
      // so "Apply" never makes a drive current that is not to be set up.
      list_->clearSelection();
      pageChk_->setChecked(false);
    }
    suppress_ = was;
  }

  void ApplyClicked() {
    data_->NewPagingMB = data_->NewPagingMaxMB = 0;
    if (!data_->PagingChanged && !pageChk_->isChecked()) {
      CancelByClosing();
      return;
    }
    bool any = false;
    for (int i = system::vm::kFirstPagingDrive; i <= system::vm::kLastPagingDrive; ++i) {
      any = any || data_->PagingTableIn[static_cast<std::size_t>(i)].Kind != kPagingNone;
    }
    if (!any && ShowMsg(context_.infra,
                        "Warning: Completely disabling virtual memory may\rcause your computer to stop operating "
                        "properly.\r\rAre you sure you want to continue?",
                        kYesNoExclamation) != kAnswerYes) {
      return;
    }
    const int drive = SelectedDrive();
    if (pageChk_->isChecked() && drive > 0) {
      LoadDriveRow(drive, true);
      // Optimizing needs a size to reserve the block for.
      if (newMB_ <= 0) {
        ShowMsg(context_.infra, kBadMinimumText);
        return;
      }
      data_->NewPagingMB = newMB_;
      data_->NewPagingMaxMB = newMaxMB_;
    }
    data_->CurrentDrive = drive;
    Finish();
  }

  void BackClicked() {
    suppress_ = true;
    pageChk_->setChecked(false);
    pageChk_->setEnabled(false);
    list_->setEnabled(true);
    step2_ = false;
    next_->setText("Next ->");
    next_->setEnabled(true);
    back_->setEnabled(false);
    frame6_->show();
    frame13_->show();
    frame18_->hide();
    suppress_ = false;
    if (remembered_ >= 0 && remembered_ < list_->topLevelItemCount()) {
      list_->setCurrentItem(list_->topLevelItem(remembered_));
      RowClicked();
    }
  }

  VmPageData* data_ = nullptr;
  QTreeWidget* list_ = nullptr;
  QGroupBox* frame6_ = nullptr;
  QGroupBox* frame13_ = nullptr;
  QGroupBox* frame18_ = nullptr;
  QLabel* space_ = nullptr;
  QLabel* minimum_ = nullptr;
  QLabel* recommended_ = nullptr;
  QLabel* optimizeText_ = nullptr;
  std::map<int, QRadioButton*> opt_;
  QLineEdit* txt3_ = nullptr;
  QLineEdit* txt4_ = nullptr;
  QPushButton* set_ = nullptr;
  QPushButton* back_ = nullptr;
  QPushButton* next_ = nullptr;
  QCheckBox* pageChk_ = nullptr;
  bool suppress_ = false;
  bool loading_ = false;
  bool step2_ = false;
  int remembered_ = 0;
  std::int64_t driveFreeMB_ = 0;
  std::int64_t spaceAvailableMB_ = 0;
  std::int64_t existingMB_ = 0;
  std::int64_t newMB_ = 0;
  std::int64_t newMaxMB_ = 0;
};

}  // namespace

PageEntry VmPageEntry() {
  return {"Virtual memory", 7,
          [](SettingsContext& c, QWidget* parent) -> SettingsPage* { return new VmPage(c, parent); }};
}

}  // namespace zarnix::prefs
