// "Tuneup": DLL unloading on every system, paging of the core on the NT
// family, conservative swapfile use and the file-name cache on Windows 9x.
#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "prefs/tuneup/TuneupPageParts.h"
#include "prefs/tuneup/TuneupPages.h"
#include "prefs/tuneup/TuneupValues.h"

namespace zarnix::prefs {
namespace {

using namespace tuneup;

// Combo order matters: index 0, "Custom", is the only listed entry whose values can be edited, and
// entries 1 to 3 are read-only profiles.
const char* const kProfiles[] = {"Custom", "Desktop", "Mobile", "Server"};
constexpr int kCustomEntry = 0;
// The index that an unlisted active profile name takes when SelectProfile appends it after the
// four listed ones.
constexpr int kFifthEntry = 4;

// The number a text box holds, read as Windows' own forms read one: the
// leading digits after blanks (none gives 0), a minus sign allowed.
long long NumberIn(const QString& text) {
  // Trims, takes one sign, then at most 12 leading digits. So "  -42abc" gives -42, "abc" gives 0,
  // and a 13-digit run keeps only its first 12, which keeps the value well inside long long.
  const QString t = text.trimmed();
  int i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
  long long n = 0;
  for (int digits = 0; i < t.size() && t[i].isDigit() && digits < 12; ++i, ++digits) n = n * 10 + t[i].digitValue();
  return negative ? -n : n;
}

class SystemTuneupPage final : public SettingsPage {
 public:
  // Builds all four frames on every system; Prepare decides which of them show.
  SystemTuneupPage(SettingsContext& context, QWidget* parent) : SettingsPage(context, parent) {
    setObjectName("Frame1(11)");
    auto* layout = new QVBoxLayout(this);

    QGroupBox* dll = MakeFrame(this, "DLL unloading");
    auto* d = new QVBoxLayout(dll);
    d->addWidget(MakeLabel(dll,
                           "DLLs are system files which many programs use. Windows always unloads DLLs from memory "
                           "when they are no longer in use, but  only after the DLL has not been used for a period of "
                           "time. This inactive period might be unacceptably long for optimum system performance."));
    unloadDll_ = MakeCheck(dll, "TuneChk", 0, "Check here to unload unused DLLs faster.");
    d->addWidget(unloadDll_);
    layout->addWidget(dll);

    paging_ = MakeFrame(this, "System paging");
    auto* p = new QVBoxLayout(paging_);
    p->addWidget(MakeLabel(paging_,
                           "Performance may be improved on systems with 256Mb of memory or more by keeping the Windows "
                           "core programs resident in memory and not paging them to disk."));
    residentCore_ = MakeCheck(paging_, "TuneChk", 11, "Check here to enable resident core programs.");
    p->addWidget(residentCore_);
    layout->addWidget(paging_);

    swapfile_ = MakeFrame(this, "Swapfile use");
    auto* s = new QVBoxLayout(swapfile_);
    swapText_ = MakeLabel(swapfile_,
                          "Windows may be using the swapfile unnecessarily if you have more than 64 MB of memory. "
                          "Selecting this option forces Windows to use the swapfile only when needed.");
    s->addWidget(swapText_);
    conservativeSwap_ = MakeCheck(swapfile_, "TuneChk", 1, "Check here to enable conservative swapfile use.");
    s->addWidget(conservativeSwap_);
    layout->addWidget(swapfile_);

    cache_ = MakeFrame(this, "File name cache");
    BuildCacheFrame();
    layout->addWidget(cache_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    apply_ = MakeButton(this, "TuneCmd", 0, "Apply");
    cancel_ = MakeButton(this, "TuneCmd", 1, "Cancel");
    buttons->addWidget(apply_);
    buttons->addWidget(cancel_);
    layout->addLayout(buttons);

    for (QCheckBox* c : {unloadDll_, residentCore_, conservativeSwap_}) {
      connect(c, &QCheckBox::clicked, this, [this] { apply_->setEnabled(true); });
    }
    connect(apply_, &QPushButton::clicked, this, [this] { Apply(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { Cancel(); });
  }

  // The frame arrangement and InitSystemTuneup.
  Result<void> Prepare() override {
    // The NT family shows only the paging frame beside DLL unloading; other systems show the
    // swapfile and cache frames instead.
    target_ = TargetOf(context_.infra);
    paging_->setVisible(target_.isNt);
    swapfile_->setVisible(!target_.isNt);
    cache_->setVisible(!target_.isNt);

    unloadDll_->setChecked(ReadAlwaysUnloadDll(target_));
    // When no number is stored, the resident-core box keeps whatever state it had.
    if (target_.isNt) {
      // A stored number other than 0 or 1 still means "on".
      if (auto stored = ReadDisablePagingExecutive(target_)) residentCore_->setChecked(*stored != 0);
    } else {
      if (target_.isWin98) {
        conservativeSwap_->setChecked(ReadConservativeSwapfileUsage(target_));
      } else {
        // On a non-NT system where isWin98 is false, the swapfile option is not read, and the
        // option and its text are greyed.
        conservativeSwap_->setEnabled(false);
        swapText_->setEnabled(false);
      }
      // Creates the Custom profile if needed and returns the active profile's name, which may be
      // empty.
      auto active = PrepareCacheProfiles(target_);
      if (!active) {
        // Told as every failed write is told, not as a page that could not
        // be prepared; the dialog closes as soon as it starts.
        ReportWriteFailure(context_, active.error());
        // Finish runs from the event loop after Prepare has returned Ok, not from inside Prepare.
        QTimer::singleShot(0, this, [this] { Finish(); });
        return Ok();
      }
      // Selecting the profile loads its values into the boxes and bars, and that load enables
      // Apply.
      SelectProfile(QString::fromStdString(*active));
    }
    // Must come after SelectProfile, whose load enables Apply, so that the page starts with
    // nothing changed.
    apply_->setEnabled(false);
    return Ok();
  }

  void CancelByClosing() override { Cancel(); }

 private:
  void BuildCacheFrame() {
    auto* grid = new QGridLayout(cache_);
    grid->addWidget(MakeLabel(cache_,
                              "Windows 9x/Me saves the locations of the most recently accessed file names and paths. "
                              "This cache improves performance by reducing the number of times the file system must "
                              "search the disk. Select a profile below which determines the maximum size of this "
                              "cache:"),
                    0, 0, 1, 3);
    profile_ = new QComboBox(cache_);
    profile_->setObjectName("Combo(5)");
    for (const char* name : kProfiles) profile_->addItem(name);
    grid->addWidget(profile_, 1, 0, 1, 3);
    // Each row holds the box and bar array indexes, the bar's range, its step for both arrow and
    // page clicks, and its start value. File names run from 337 to 2729 in steps of 240 starting
    // at 677; paths run from 16 to 64 in steps of 16 starting at 32.
    const struct {
      const char* caption;
      int box, bar, min, max, step, design;
    } rows[] = {{"File names:", 7, 0, 337, 2729, 240, 677}, {"Paths:", 8, 1, 16, 64, 16, 32}};
    for (int r = 0; r < 2; ++r) {
      grid->addWidget(new QLabel(rows[r].caption, cache_), 2 + r, 0);
      auto* box = new QLineEdit(cache_);
      box->setObjectName(ArrayName("Txt", rows[r].box));
      auto* bar = new QScrollBar(Qt::Horizontal, cache_);
      bar->setObjectName(ArrayName("HScroll1", rows[r].bar));
      bar->setRange(rows[r].min, rows[r].max);
      bar->setSingleStep(rows[r].step);
      bar->setPageStep(rows[r].step);
      bar->setValue(rows[r].design);
      bar->setMinimumWidth(160);
      grid->addWidget(box, 2 + r, 1);
      grid->addWidget(bar, 2 + r, 2);
      boxes_[r] = box;
      bars_[r] = bar;
      // Both the box and the bar of a row feed SyncCacheControls; fromText says which one moved.
      connect(box, &QLineEdit::textChanged, this, [this, r] { SyncCacheControls(r, true); });
      connect(bar, &QScrollBar::valueChanged, this, [this, r] { SyncCacheControls(r, false); });
    }
    // currentIndexChanged also fires on setCurrentIndex, which SelectProfile relies on to load
    // values. It is connected after the items are added, so filling the combo loads nothing.
    connect(profile_, &QComboBox::currentIndexChanged, this, [this] { LoadCacheProfile(); });
  }

  // A profile name that is none of the four becomes a fifth, editable entry.
  void SelectProfile(const QString& name) {
    int index = -1;
    for (int i = 0; i < 4; ++i) {
      if (name.compare(kProfiles[i], Qt::CaseInsensitive) == 0) index = i;
    }
    if (index < 0) {
      profile_->addItem(name);
      index = kFifthEntry;
    }
    // Selecting the entry already shown must still load its values.
    if (profile_->currentIndex() == index) {
      // setCurrentIndex on the index already shown emits nothing, so the load is called directly.
      LoadCacheProfile();
    } else {
      profile_->setCurrentIndex(index);
    }
  }

  void LoadCacheProfile() {
    // loading_ keeps the clearing from reaching SyncCacheControls as if the user had typed.
    loading_ = true;
    for (QLineEdit* b : boxes_) b->clear();
    loading_ = false;
    const std::string name = profile_->currentText().toStdString();
    bool opened = false;
    // An empty name, or a profile key that does not open, leaves the boxes empty and locked.
    if (!name.empty() && CacheProfileExists(target_, name)) {
      opened = true;
      ReadCacheValue(name, "NameCache", 0, 677);
      ReadCacheValue(name, "PathCache", 1, 32);
    }
    const int index = profile_->currentIndex();
    // Only Custom or the fifth entry may be edited, and only when its key opened; an opened
    // "Server" profile, for example, shows its values read-only.
    const bool editable = opened && (index == kCustomEntry || index == kFifthEntry);
    for (int r = 0; r < 2; ++r) {
      boxes_[r]->setEnabled(editable);
      bars_[r]->setEnabled(editable);
    }
    // Any load counts as a change, since a newly chosen profile is itself something Apply writes.
    apply_->setEnabled(true);
  }

  // Takes the stored number, else the given default for "Desktop", else the bar's minimum. The box
  // shows the number as read while the bar is clamped: a stored 5000 file names shows "5000" with
  // the bar at 2729. loading_ stops either update from syncing the other.
  void ReadCacheValue(const std::string& profile, const char* valueName, int row, std::uint32_t desktopDefault) {
    loading_ = true;
    QScrollBar* bar = bars_[row];
    long long number = bar->minimum();
    if (auto stored = ReadCacheNumber(target_, profile, valueName)) {
      number = *stored;
    } else if (profile == "Desktop") {
      number = desktopDefault;
    }
    boxes_[row]->setText(QString::number(number));
    bar->setValue(static_cast<int>(std::clamp<long long>(number, bar->minimum(), bar->maximum())));
    loading_ = false;
  }

  void SyncCacheControls(int row, bool fromText) {
    // loading_ covers values put in by code; syncing_ stops the bar or box changed below from
    // calling back into this method.
    if (loading_ || syncing_) return;
    syncing_ = true;
    apply_->setEnabled(true);
    QScrollBar* bar = bars_[row];
    // Typing "3000" in file names moves the bar to 2729 but leaves "3000" in the box for Apply to
    // correct; moving the bar writes its value into the box.
    const long long wanted = fromText ? NumberIn(boxes_[row]->text()) : bar->value();
    const int value = static_cast<int>(std::clamp<long long>(wanted, bar->minimum(), bar->maximum()));
    bar->setValue(value);
    // Typed text stays as typed, so partial entries such as "-" or an empty box remain editable.
    if (!fromText) boxes_[row]->setText(QString::number(value));
    syncing_ = false;
  }

  // WriteCacheValue: false when the box lies outside its range (then
  // corrected, with a beep) or when the write failed (then reported).
  enum class CacheWrite { Written, OutOfRange, Failed };
  // Compares with the bar's range: "100" in paths is corrected to "64" and "5" to "16". Values
  // always go to the "Custom" profile as a DWORD, whatever entry is selected.
  CacheWrite WriteCacheValue(int row, const char* valueName) {
    QScrollBar* bar = bars_[row];
    const long long v = NumberIn(boxes_[row]->text());
    if (v < bar->minimum() || v > bar->maximum()) {
      boxes_[row]->setText(QString::number(v < bar->minimum() ? bar->minimum() : bar->maximum()));
      QApplication::beep();
      return CacheWrite::OutOfRange;
    }
    if (auto written = WriteCacheNumber(target_, "Custom", valueName, static_cast<std::uint32_t>(v)); !written) {
      ReportWriteFailure(context_, written.error());
      return CacheWrite::Failed;
    }
    return CacheWrite::Written;
  }

  // Writes in order: DLL unloading on every system, then paging on NT before finishing, otherwise
  // swapfile use and then the cache profile. Any failed write is reported and finishes the page,
  // so later values are not written.
  void Apply() {
    if (auto w = WriteAlwaysUnloadDll(target_, unloadDll_->isChecked()); !w) return Fail(w.error());
    if (target_.isNt) {
      if (auto w = WriteDisablePagingExecutive(target_, residentCore_->isChecked()); !w) return Fail(w.error());
      return Finish();
    }
    if (auto w = WriteConservativeSwapfileUsage(target_, conservativeSwap_->isChecked()); !w) return Fail(w.error());
    const QString profile = profile_->currentText();
    // With no profile shown, nothing more is written and the page closes as cancelled, though the
    // earlier writes stay.
    if (profile.isEmpty()) {
      context_.results.CancelRequested = true;
      return Finish();
    }
    // Only an exact "Custom" writes its values; any other entry, including a fifth one, is only
    // made active.
    if (profile == "Custom") {
      CacheWrite names = WriteCacheValue(0, "NameCache");
      // Paths are written only after names succeed; otherwise the names result stands for both.
      CacheWrite paths = names == CacheWrite::Written ? WriteCacheValue(1, "PathCache") : names;
      if (paths == CacheWrite::Failed) return Finish();
      // A corrected box is left on show for another Apply; the profile is
      // not made active with values it does not hold.
      if (paths == CacheWrite::OutOfRange) return;
    }
    if (auto w = WriteActiveProfile(target_, profile.toStdString()); !w) return Fail(w.error());
    Finish();
  }

  void Fail(const Error& error) {
    ReportWriteFailure(context_, error);
    Finish();
  }
  void Cancel() {
    context_.results.CancelRequested = true;
    Finish();
  }

  TuneupTarget target_;
  QCheckBox* unloadDll_;
  QCheckBox* residentCore_;
  QCheckBox* conservativeSwap_;
  QLabel* swapText_;
  QGroupBox* paging_;
  QGroupBox* swapfile_;
  QGroupBox* cache_;
  QComboBox* profile_ = nullptr;
  QLineEdit* boxes_[2] = {};
  QScrollBar* bars_[2] = {};
  QPushButton* apply_ = nullptr;
  QPushButton* cancel_ = nullptr;
  // loading_ marks values being put in by code and syncing_ a box-and-bar update in progress; both
  // keep SyncCacheControls from treating such changes as edits.
  bool loading_ = false;
  bool syncing_ = false;
};

}  // namespace

SettingsPage* MakeSystemTuneupPage(SettingsContext& context, QWidget* parent) {
  return new SystemTuneupPage(context, parent);
}

}  // namespace zarnix::prefs
