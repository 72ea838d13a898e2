#include "tools/Zudezi.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QToolButton>
#include <algorithm>
#include <cctype>

#include "infra/ErrorState.h"
#include "infra/Messages.h"
#include "infra/Report.h"
#include "platform/MessageBoxService.h"
#include "platform/files/host/HostPathOf.h"
#include "tools/ListColumns.h"
#include "tools/checkdisk/ModePanel.h"
#include "tools/ToolModes.h"
#include "tools/status/StatusViews.h"

namespace zarnix::tools {

// The progress box: a strip filled in dark blue to the value last drawn.
class ProgressBox final : public QWidget {
 public:
  explicit ProgressBox(QWidget* parent) : QWidget(parent) {}
  void SetValue(int v) {
    value_ = std::clamp(v, 0, 100);
    repaint();
  }
  int Value() const { return value_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    if (value_ > 0) p.fillRect(QRect(0, 1, width() * value_ / 100, height() - 2), QColor(0, 0, 0x80));
  }

 private:
  int value_ = 0;
};

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

}  // namespace

ToolWindowMemory& GeometryMemory() {
  static ToolWindowMemory memory;
  return memory;
}
void ResetGeometryMemory() { GeometryMemory() = ToolWindowMemory{}; }

Zudezi::Zudezi(ZudeziServices services, std::string mode, QWidget* parent)
    : QDialog(parent), sv_(std::move(services)), mode_(std::move(mode)) {
  setObjectName("Zudezi");
  BuildControls();
  BuildMenus();
  LoadLayout();
}

Zudezi::~Zudezi() { sv_.machine.Release(); }

void Zudezi::CloseToolWindow() {
  sv_.machine.Release();
  ExitCommand();
}

void Zudezi::EnableFileMenuFor(int list) {
  FitHorizontalExtent(list);
  fileMenu_->setEnabled(true);
  const bool any = list1_[list]->count() > 0;
  for (int i : {6, 7}) fileItem_[i]->setEnabled(any);
}

void Zudezi::BuildControls() {
  const int tpx = std::max(1, sv_.TPX);
  auto px = [tpx](int units) { return units / tpx; };
  for (int i = 0; i < 3; ++i) {
    auto* l = new QListWidget(this);
    l->setObjectName(Q("List1(" + std::to_string(i) + ")"));
    l->setSelectionMode(QAbstractItemView::ExtendedSelection);
    l->setUniformItemSizes(true);
    l->setItemDelegate(new ListColumns(
        [this] {
          std::vector<int> cols;
          if (label2_[3]->isHidden()) return cols;
          for (int h = 0; h < 4; ++h) cols.push_back(label2_[h]->x());
          return cols;
        },
        l));
    l->installEventFilter(this);
    l->viewport()->installEventFilter(this);
    l->hide();
    list1_[i] = l;
    connect(l, &QListWidget::itemDoubleClicked, this, [this] {
      if (tooltip_) tooltip_->hide();
      if (fileMenu_->menuAction()->isVisible() && fileMenu_->isEnabled() && fileItem_[0]->isVisible()) {
        OpenCommand("open");
      }
    });
    connect(l->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { tooltip_->hide(); });
    connect(l, &QListWidget::itemPressed, this, [this, l] {
      if (!findBox_->isHidden() && !suppressClick_ && lastFound_ >= 0 && lastFound_ < l->count()) {
        suppressClick_ = true;
        l->clearSelection();
        l->setCurrentRow(lastFound_);
        l->item(lastFound_)->setSelected(true);
        suppressClick_ = false;
      }
    });
  }
  list1_[2]->setFont(QFont("Arial", 7));

  const char* headers[] = {" Name", " Date", " Size", " File", "Computer name:  user name",
                           "Prot.  Local address                         Foreign address                          State"};
  for (int i = 0; i < 6; ++i) {
    auto* h = new QLabel(headers[i], this);
    h->setObjectName(Q("Label2(" + std::to_string(i) + ")"));
    h->setFrameShape(QFrame::Box);
    h->setVisible(i < 4);
    label2_[i] = h;
  }
  if (mode_ == kModeTypeFiles) label2_[3]->setText(" Folder");
  label2_[0]->resize(105, fontMetrics().height() + 4);
  label2_[1]->resize(fontMetrics().horizontalAdvance("12/25/55") + 5 + 8, label2_[0]->height());
  label2_[2]->resize(fontMetrics().horizontalAdvance("  999.9MB ") + 16, label2_[0]->height());

  progressBox_ = new ProgressBox(this);
  progressBox_->setObjectName("ProgressBar(0)");
  progressBox_->hide();

  description_ = new QLabel(this);
  description_->setObjectName("Label1(22)");
  description_->setWordWrap(true);
  description_->hide();

  findBox_ = new QFrame(this);
  findBox_->setObjectName("ProgressBar(3)");
  findBox_->setStyleSheet("QFrame#ProgressBar\\(3\\) { background: black; } QLabel { color: white; }");
  findBox_->resize(px(4020), px(900));
  auto* fl = new QHBoxLayout(findBox_);
  fl->addWidget(new QLabel("Find what", findBox_));
  findText_ = new QLineEdit(findBox_);
  findText_->setObjectName("Text1(0)");
  fl->addWidget(findText_);
  findCmd_[0] = new QPushButton("Find", findBox_);
  findCmd_[0]->setObjectName("FindCmd(0)");
  findCmd_[1] = new QPushButton("Cancel", findBox_);
  findCmd_[1]->setObjectName("FindCmd(1)");
  fl->addWidget(findCmd_[0]);
  fl->addWidget(findCmd_[1]);
  // Enter in the text box searches once, through returnPressed: a dialog's
  // default button would take the same Enter and search a second time.
  for (QPushButton* b : findCmd_) b->setAutoDefault(false);
  // Wide enough for a path of a few folders, which is what one looks for.
  findText_->setMinimumWidth(findText_->fontMetrics().averageCharWidth() * 56);
  findBox_->resize(std::max(px(4020), findBox_->sizeHint().width()), std::max(px(900), findBox_->sizeHint().height()));
  findBox_->hide();
  connect(findCmd_[0], &QPushButton::clicked, this, [this] { FindNext(); });
  connect(findCmd_[1], &QPushButton::clicked, this, [this] { findBox_->hide(); });
  connect(findText_, &QLineEdit::textEdited, this, [this](const QString& t) {
    findCmd_[0]->setText("Find");
    findCmd_[0]->setEnabled(!t.trimmed().isEmpty());
    findPosition_ = -1;
  });
  connect(findText_, &QLineEdit::returnPressed, this, [this] {
    if (findCmd_[0]->isEnabled()) FindNext();
  });

  tooltip_ = new QFrame(this);
  tooltip_->setObjectName("Frame1(2)");
  tooltip_->setAutoFillBackground(true);
  QPalette tipColours = palette();
  tipColours.setColor(QPalette::Window, QColor(0xFF, 0xFF, 0xE1));
  tipColours.setColor(QPalette::WindowText, Qt::black);
  tooltip_->setPalette(tipColours);
  tooltipLabel_ = new QLabel(tooltip_);
  tooltipLabel_->setObjectName("Label1(6)");
  tooltip_->hide();

  threshold_ = new QFrame(this);
  threshold_->setObjectName("Frame1(3)");
  threshold_->setFrameShape(QFrame::Panel);
  threshold_->setAutoFillBackground(true);
  auto* tl = new QHBoxLayout(threshold_);
  tl->addWidget(new QLabel("Find files larger than", threshold_));
  thresholdText_ = new QLineEdit(threshold_);
  thresholdText_->setObjectName("Text1(1)");
  thresholdText_->setMaximumWidth(70);
  tl->addWidget(thresholdText_);
  tl->addWidget(new QLabel("MB", threshold_));
  auto* ok = new QPushButton("Ok", threshold_);
  ok->setObjectName("Command1(0)");
  auto* cancel = new QPushButton("Cancel", threshold_);
  cancel->setObjectName("Command1(1)");
  tl->addWidget(ok);
  tl->addWidget(cancel);
  // Enter in the box starts the search once, through returnPressed.
  ok->setAutoDefault(false);
  cancel->setAutoDefault(false);
  threshold_->hide();
  connect(ok, &QPushButton::clicked, this, [this] { StartLargeFiles(S(thresholdText_->text())); });
  connect(thresholdText_, &QLineEdit::returnPressed, this, [this] { StartLargeFiles(S(thresholdText_->text())); });
  connect(cancel, &QPushButton::clicked, this, [this] {
    sv_.infra.Errors.CancelRequested = true;
    close();
  });

  tabRow_ = new QFrame(this);
  tabRow_->setObjectName("Frame1(4)");
  auto* row = new QHBoxLayout(tabRow_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  const char* tabNames[] = {"Fragments", "Fixed", "Excluded"};
  for (int k = 0; k < 3; ++k) {
    auto* b = new QToolButton(tabRow_);
    b->setObjectName(Q("Frame1(" + std::to_string(4 + k) + ")"));
    b->setText(tabNames[k]);
    b->setCheckable(true);
    row->addWidget(b);
    tabs_[k] = b;
    connect(b, &QToolButton::clicked, this, [this, k] { ShowTab(k); });
  }
  row->addStretch(1);
  tabRow_->setObjectName("TabRow");
  tabRow_->hide();
}

void Zudezi::BuildMenus() {
  menuBar_ = new QMenuBar(this);
  menuBar_->setObjectName("MenuBar");
  fileMenu_ = menuBar_->addMenu("&File");
  fileMenu_->setObjectName("File");
  editMenu_ = menuBar_->addMenu("&Edit");
  editMenu_->setObjectName("Edit");
  viewMenu_ = menuBar_->addMenu("&View");
  viewMenu_->setObjectName("View");
  watchMenu_ = menuBar_->addMenu("&Watch");
  watchMenu_->setObjectName("Watch");
  viewMenu_->menuAction()->setVisible(false);
  watchMenu_->menuAction()->setVisible(false);

  auto add = [this](QMenu* menu, std::map<int, QAction*>& items, const char* prefix, int index, const char* caption,
                    std::function<void()> act) {
    QAction* a = std::string(caption) == "-" ? menu->addSeparator() : menu->addAction(caption);
    a->setObjectName(Q(std::string(prefix) + "(" + std::to_string(index) + ")"));
    if (act) connect(a, &QAction::triggered, this, std::move(act));
    items[index] = a;
    return a;
  };
  add(fileMenu_, fileItem_, "File_", 0, "&Open", [this] { OpenCommand("open"); });
  add(fileMenu_, fileItem_, "File_", 1, "Open &With...", [this] { OpenCommand("openwith"); });
  add(fileMenu_, fileItem_, "File_", 2, "-", nullptr);
  add(fileMenu_, fileItem_, "File_", 3, "&Delete", [this] { DeleteCommand(); });
  add(fileMenu_, fileItem_, "File_", 4, "P&roperties", [this] { OpenCommand("properties"); });
  add(fileMenu_, fileItem_, "File_", 5, "-", nullptr);
  add(fileMenu_, fileItem_, "File_", 6, "Print &list", [this] { PrintList(); });
  add(fileMenu_, fileItem_, "File_", 7, "&Save list...", [this] { SaveList(); });
  add(fileMenu_, fileItem_, "File_", 8, "-", nullptr);
  add(fileMenu_, fileItem_, "File_", 9, "E&xit", [this] { ExitCommand(); });
  add(editMenu_, editItem_, "Edit_", 0, "&Find...", [this] { FindCommand(); })->setShortcut(QKeySequence("Ctrl+F"));
  QAction* next = add(editMenu_, editItem_, "Edit_", 1, "Find &Next", [this] {
    if (editItem_[1]->isEnabled()) FindNext();
  });
  next->setShortcut(QKeySequence(Qt::Key_F3));
  add(editMenu_, editItem_, "Edit_", 2, "-", nullptr);
  add(editMenu_, editItem_, "Edit_", 3, "Select &all", [this] { SelectAll(); })->setShortcut(QKeySequence("Ctrl+A"));
  add(editMenu_, editItem_, "Edit_", 4, "&Invert selection", [this] { InvertSelection(); });
  for (auto& [i, a] : fileItem_) a->setShortcutContext(Qt::WindowShortcut);
  for (auto& [i, a] : editItem_) a->setShortcutContext(Qt::WindowShortcut);
  addActions(editMenu_->actions());

  fileMenu_->setEnabled(false);
  fileItem_[3]->setEnabled(false);
  fileItem_[6]->setEnabled(false);
  fileItem_[7]->setEnabled(false);
  editItem_[1]->setEnabled(false);
}

void Zudezi::LoadLayout() {
  ClearErrors(sv_.infra.Errors);
  const int tpx = std::max(1, sv_.TPX);
  const int tpy = std::max(1, sv_.TPY);
  minWidth_ = 6000 / tpx;
  minHeight_ = 4272 / tpy;
  if (parentWidget() != nullptr) {
    const QPoint p = parentWidget()->pos();
    move(p.x() + 300 / tpx, std::max(p.y() - 360 / tpy, 360 / tpy));
  }
  listTop_ = label2_[0]->height();
  auto hideEdit234 = [this] {
    for (int i : {2, 3, 4}) editItem_[i]->setVisible(false);
  };
  auto hideHeaders = [this] {
    for (auto& [i, h] : label2_) h->hide();
    listTop_ = 0;
  };
  const std::string& m = mode_;
  if (m == kModeLargeFiles || m == kModeInternetTemp) {
    label2_[0]->resize(1, label2_[0]->height());
    rememberGeometry_ = true;
    progressShown_ = true;
  } else if (m == kModeTempFiles || m == kModeDetail || m == kModeRecycleBin) {
    label2_[0]->resize(1, label2_[0]->height());
    rememberGeometry_ = true;
    if (m == kModeRecycleBin) {
      // What the bin holds is no file at its path: nothing to open or show
      // properties of, only to restore.
      for (int i : {0, 1, 2, 4}) fileItem_[i]->setVisible(false);
      fileItem_[3]->setText("&Restore");
      deleteVerb_ = "&Restore";
    }
    if (m == kModeDetail) minHeight_ = 1872 / tpy;
  } else if (m == kModeTypeFiles) {
    hideEdit234();
    rememberGeometry_ = true;
    progressShown_ = true;
  } else if (m == kModeFragmented) {
    // Its lines start with the date: a Name column would stay empty.
    label2_[0]->resize(1, label2_[0]->height());
    rememberGeometry_ = true;
    progressShown_ = true;
    tabRow_->show();
    listTop_ += 245 / tpy + 4;
  } else if (m == kModeCookies || m == kModeWebContent || m == kModeUrlCache) {
    rememberGeometry_ = true;
    hideHeaders();
  } else if ((panel_ = checkdisk::MakeModePanel(*this, m))) {
    hideHeaders();
    panel_->Load(progressShown_, minWidth_, minHeight_);
  } else {
    // The status views have their own family; a mode no family serves
    // shows an empty list.
    hideHeaders();
    if (StatusViews::Serves(m)) {
      status_ = std::make_unique<StatusViews>(*this, sv_.status);
      status_->Load();
    }
  }
  minHeight_ += menuBar_->sizeHint().height();
  // The size box is never cut off, its Cancel included.
  if (m == kModeLargeFiles) minWidth_ = std::max(minWidth_, threshold_->sizeHint().width() + 16);
  int height = progressShown_ ? minHeight_ + 132 / tpy + 1 : minHeight_;
  int width = minWidth_;
  if (rememberGeometry_ || m == kModeTypeFiles) {
    const QScreen* screen = parentWidget() != nullptr ? parentWidget()->screen() : QGuiApplication::primaryScreen();
    const QSize opened =
        ListWindowSize(screen != nullptr ? screen->availableSize() : QSize(800, 600), minWidth_, height);
    width = opened.width();
    height = opened.height();
  }
  ToolWindowMemory& mem = GeometryMemory();
  if (rememberGeometry_ && mem.LastGeometryMode == m && mem.SavedListWidth > 0) {
    setGeometry(mem.SavedListLeft, mem.SavedListTop, mem.SavedListWidth, mem.SavedListHeight);
  } else {
    if (rememberGeometry_) mem.LastGeometryMode = m;
    resize(width, height);
  }
  setWindowTitle(Q(m));
  caption_ = m;
  Relayout();
}

void Zudezi::Relayout() {
  const int tpx = std::max(1, sv_.TPX);
  if (width() < minWidth_ || height() < minHeight_) {
    resize(std::max(width(), minWidth_), std::max(height(), minHeight_));
    return;  // the resize comes back here
  }
  const int menuH = menuBar_->sizeHint().height();
  menuBar_->setGeometry(0, 0, width(), menuH);
  int top = menuH;
  if (!tabRow_->isHidden()) {
    tabRow_->setGeometry(0, top, width(), 245 / tpx + 4);
    top += tabRow_->height();
  }
  const int headersTop = top;
  if (!label2_[0]->isHidden() || !label2_[1]->isHidden()) {
    int x = 0;
    for (int i = 0; i < 4; ++i) {
      QLabel* h = label2_[i];
      h->move(x, headersTop);
      if (i == 3) h->resize(std::max(10, width() - x), h->height());
      x = h->x() + h->width() - 1;
    }
    top += label2_[0]->height();
  }
  for (int i : {4, 5}) label2_[i]->setGeometry(0, headersTop, width() - 1, label2_[0]->height());
  if (!label2_[4]->isHidden() || !label2_[5]->isHidden()) top = headersTop + label2_[0]->height();
  const int descH = descriptionShown_ ? description_->sizeHint().height() : 0;
  const int progH = progressShown_ ? std::max(6, 132 / tpx) : 0;
  const int listH = std::max(20, height() - top - descH - progH - 2);
  for (QListWidget* l : list1_) l->setGeometry(0, top, width(), listH);
  description_->setGeometry(4, top + listH + 1, width() - 8, descH);
  progressBox_->setGeometry(0, top + listH + 1 + descH, width(), progH);
  progressBox_->setVisible(progressShown_);
  if (findBox_->x() + findBox_->width() + 24 > width()) {
    findBox_->move(std::max(0, width() - findBox_->width() - 24), findBox_->y());
  }
  if (panel_) panel_->Relayout(top, listH);
  threshold_->adjustSize();
  threshold_->move(std::max(0, (width() - threshold_->width()) / 2), top + 20);
  if (status_) status_->Relayout();
}

void Zudezi::resizeEvent(QResizeEvent* e) {
  QDialog::resizeEvent(e);
  Relayout();
}

void Zudezi::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  if (!activated_) QMetaObject::invokeMethod(this, [this] { Activate(); }, Qt::QueuedConnection);
}

void Zudezi::Activate() {
  if (activated_) return;
  activated_ = true;
  list1_[0]->clear();
  list1_[1]->clear();
  SetCaption(mode_);
  try {
    RunBuilder();
  } catch (const std::exception& ex) {
    ErrTrap(sv_.infra.Errors, mode_, 0);
    if (sv_.infra.Errors.ErrorText.empty()) sv_.infra.Errors.ErrorText = ex.what();
    sv_.infra.Errors.CancelRequested = true;
  }
  if (threshold_->isHidden()) busy_ = false;
  QApplication::restoreOverrideCursor();
  if (sv_.infra.Errors.CancelRequested) close();
}

void Zudezi::SetCaption(const std::string& text) {
  caption_ = text;
  setWindowTitle(Q(text));
}

bool Zudezi::Cancelled() const { return sv_.infra.Errors.CancelRequested; }

void Zudezi::Pump() { QCoreApplication::processEvents(); }

void Zudezi::PrepareList() {
  EnableEdit(false);
  for (QListWidget* l : list1_) l->clear();
  list1_[0]->hide();
  list1_[1]->show();
  widestLine_ = 0;
  Pump();
  DrawProgress(0);
}

void Zudezi::EnableEdit(bool on) { editMenu_->setEnabled(on); }

void Zudezi::AddListLine(const std::string& text, int list, std::int64_t itemData) {
  auto* item = new QListWidgetItem(Q(text));
  item->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(itemData));
  list1_[list]->addItem(item);
  widestLine_ = std::max(widestLine_, fontMetrics().horizontalAdvance(item->text()));
}

void Zudezi::FitHorizontalExtent(int list) {
  // The list scrolls as far as its widest line reaches. Its lines all take
  // the first line's size, so that one carries the width.
  QListWidget* l = list1_[list];
  if (l->count() > 0) {
    const std::vector<int> cols = static_cast<ListColumns*>(l->itemDelegate())->Columns();
    int widest = 0;
    for (int i = 0; i < l->count(); ++i) widest = std::max(widest, DrawnWidth(l->item(i)->text(), l->fontMetrics(), cols));
    const int lineHeight = l->sizeHintForRow(0);
    l->item(0)->setSizeHint(QSize(widest + l->fontMetrics().horizontalAdvance("  "), lineHeight));
  }
}

QSize ListWindowSize(const QSize& available, int minWidth, int minHeight) {
  // Room for the columns and a path a few folders deep, and a margin of
  // the screen left for the main window behind it.
  const int width = std::max(minWidth, std::min(available.width() - 40, 960));
  const int height = std::max(minHeight, std::min(available.height() - 80, 640));
  return {width, height};
}

void Zudezi::FinishList(int list) {
  FitHorizontalExtent(list);
  fileMenu_->setEnabled(true);
  const bool any = list1_[list]->count() > 0;
  for (int i : {3, 6, 7}) fileItem_[i]->setEnabled(any);
  list1_[list]->show();
  list1_[list]->raise();
  findBox_->raise();
  tooltip_->raise();
  if (progressShown_) DrawProgress(100);
}

void Zudezi::ShowDescription(const std::string& text) {
  description_->setText(Q(text));
  if (!descriptionShown_) {
    descriptionShown_ = true;
    description_->show();
    resize(width(), height() + description_->sizeHint().height());
  }
  Relayout();
  Pump();
}

void Zudezi::DrawProgress(int value) {
  progressValue_ = value;
  if (value == 0) progressCount_ = 0;
  progressBox_->SetValue(value);
}

std::int32_t Zudezi::ToolMsg(const std::string& prompt, std::int32_t style, const std::string& title) {
  style |= sv_.unattended ? (platform::kMbTopmost | platform::kMbSystemModal) : platform::kMbSetForeground;
  if (sv_.infra.services.messageBox == nullptr) return platform::kIdOk;
  return sv_.infra.services.messageBox->Show(prompt, title.empty() ? "Zarnix" : title, style);
}

int Zudezi::ActiveList() const { return !list1_[0]->isHidden() ? 0 : 1; }

std::vector<std::string> Zudezi::Lines(int list) const {
  std::vector<std::string> out;
  for (int i = 0; i < list1_[list]->count(); ++i) out.push_back(S(list1_[list]->item(i)->text()));
  return out;
}

std::vector<std::string> Zudezi::FullLines(int list) const {
  std::vector<std::string> out = Lines(list);
  if (mode_ != kModeTypeFiles) return out;
  // The name column may hold a shortened name; the whole one is in the
  // name list, at the index the line carries.
  for (std::size_t i = 0; i < out.size(); ++i) {
    const qlonglong n = list1_[list]->item(static_cast<int>(i))->data(Qt::UserRole).toLongLong();
    const std::size_t tab = out[i].find('\t');
    if (n < 0 || n >= list1_[2]->count() || tab == std::string::npos) continue;
    out[i] = S(list1_[2]->item(static_cast<int>(n))->text()) + out[i].substr(tab);
  }
  return out;
}

std::vector<int> Zudezi::SelectedRows(int list) const {
  std::vector<int> rows;
  for (int i = 0; i < list1_[list]->count(); ++i) {
    if (list1_[list]->item(i)->isSelected()) rows.push_back(i);
  }
  return rows;
}

void Zudezi::FormatFileLines(const std::vector<WorkLine>& lines, const std::string& caption,
                             std::int32_t bytesPerSector) {
  bytesPerSector_ = bytesPerSector;
  list1_[0]->clear();
  list1_[1]->clear();
  const std::string blankDate(static_cast<std::size_t>(225 / std::max(1, sv_.TPX)), ' ');
  widestLine_ = 0;
  bool partial = false;
  for (const WorkLine& w : lines) {
    if (list1_[0]->count() >= kLineLimit) {
      partial = true;
      break;
    }
    AddListLine(w.path + "\t" + w.date, 0, w.isFolder ? -1 : w.sizeUnits);
    AddListLine(DisplayLine(w, bytesPerSector, blankDate), 1, w.isFolder ? -1 : w.sizeUnits);
  }
  FinishList(1);
  EnableEdit(true);
  SetCaption(caption + " (" + std::to_string(list1_[1]->count()) + ")");
  QApplication::restoreOverrideCursor();
  if (partial) ToolMsg(kLineLimitText, platform::kMbIconExclamation, "");
}

// ---- File menu ------------------------------------------------------------

void Zudezi::OpenCommand(const std::string& verb) {
  const int list = ActiveList();
  const std::vector<int> rows = SelectedRows(list);
  if (rows.empty()) {
    ToolMsg("No file selected.", 64, caption_);
    return;
  }
  const std::string line = S(list1_[list]->item(rows.front())->text());
  std::string target = ListPath(line);
  if (mode_ == kModeTypeFiles) {
    const qlonglong nameIndex = list1_[list]->item(rows.front())->data(Qt::UserRole).toLongLong();
    if (nameIndex >= 0 && nameIndex < list1_[2]->count()) target += "\\" + S(list1_[2]->item(static_cast<int>(nameIndex))->text());
  }
  if (target.find('<') != std::string::npos) {
    ToolMsg("This file cannot be accessed.", 0, "");
    return;
  }
  if (verb == "properties") {
    const char letter = target.size() > 1 && target[1] == ':' ? target[0] : '\0';
    auto drive = sv_.machine.Files(letter, false);
    platform::files::FileInfo info;
    if (!drive.ok() || (*drive)->Stat(target, info) != 0) {
      ToolMsg("The file cannot be opened.", 0, "");
      return;
    }
    std::string attrs;
    if (info.attributes & platform::files::kAttrReadOnly) attrs += " Read-only";
    if (info.attributes & platform::files::kAttrHidden) attrs += " Hidden";
    if (info.attributes & platform::files::kAttrSystem) attrs += " System";
    if (info.attributes & platform::files::kAttrArchive) attrs += " Archive";
    ToolMsg(target + "\r\rType: " + (info.isFolder ? "Folder" : "File") + "\rSize: " + std::to_string(info.size) +
                " bytes\rModified: " + FileDate(info.times.modified) + "\rAttributes:" + (attrs.empty() ? " none" : attrs),
            64, "Properties");
    return;
  }
  OpenOnHost(verb, target);
}

void Zudezi::OpenOnHost(const std::string& verb, const std::string& target) {
  const char letter = target.size() > 2 && target[1] == ':' ? static_cast<char>(std::toupper(static_cast<unsigned char>(target[0]))) : '\0';
  const std::optional<std::filesystem::path> root = letter != '\0' ? sv_.machine.HostFolder(letter) : std::nullopt;
  if (!root) {
    // The programs of this computer see an image drive's volume only as one
    // file; none of them can open a file inside it.
    ToolMsg(target + "\rlies inside the volume image of drive " + std::string(1, letter) +
                ":, where no program of this computer can open it.",
            64, caption_);
    return;
  }
  auto drive = sv_.machine.Files(letter, false);
  const std::optional<std::filesystem::path> host =
      drive.ok() ? platform::files::HostPathOf(**drive, *root, target) : std::nullopt;
  if (!host) {
    ToolMsg("The file cannot be opened.", 0, "");
    return;
  }
  DesktopLauncher desktop;
  HostLauncher& launcher = sv_.launcher != nullptr ? *sv_.launcher : static_cast<HostLauncher&>(desktop);
  std::vector<std::string> argv = DefaultProgramArgv(host->string());
  if (verb == "openwith") {
    const std::string program = launcher.ChooseProgram(this, host->string());
    if (program.empty()) return;
    argv = {program, host->string()};
  }
  const Result<void> started = launcher.Start(argv);
  if (!started.ok()) ShowError(sv_.infra, target + " could not be opened: " + started.error().message);
}

void Zudezi::DeleteCommand() {
  if (mode_ == kModeLog && status_) {
    status_->ClearLog();  // the log's Clear needs no selection
    return;
  }
  const int list = ActiveList();
  if (SelectedRows(list).empty()) {
    ToolMsg("No file selected.", 64, caption_);
    return;
  }
  QApplication::setOverrideCursor(Qt::WaitCursor);
  list1_[list]->setEnabled(false);
  if (mode_ == kModeLargeFiles || mode_ == kModeInternetTemp) {
    DeleteSelectedFiles(mode_);
  } else if (mode_ == kModeDetail || mode_ == kModeFragmented) {
    std::string base = caption_;
    const std::size_t paren = base.rfind(" (");
    if (paren != std::string::npos) base.resize(paren);
    DeleteSelectedFiles(base);
  } else if (mode_ == kModeTypeFiles) {
    DeleteDuplicates();
  } else if (mode_ == kModeTempFiles) {
    DeleteTempFiles();
  } else if (mode_ == kModeRecycleBin) {
    RestoreSelected();
  } else if (mode_ == kModeCookies || mode_ == kModeWebContent || mode_ == kModeUrlCache) {
    DeleteUrls(static_cast<int>(SelectedRows(list).size()));
  } else if (status_) {
    status_->CloseSelected();
  }
  list1_[list]->setEnabled(true);
  QApplication::restoreOverrideCursor();
}

void Zudezi::PrintList() {
  // Where there is no printer the dialog offers a PDF file on the
  // machine's C: when that is a host folder.
  const std::optional<std::filesystem::path> c = sv_.machine.HostFolder('C');
  QtListPrinter fallback(this, c ? (*c / "Zarnix list.pdf").string() : std::string());
  ListPrinter& printer = sv_.printer != nullptr ? *sv_.printer : static_cast<ListPrinter&>(fallback);
  const Result<void> r = printer.Print(caption_, FullLines(ActiveList()), [this] { return Cancelled(); });
  if (!r.ok()) ShowError(sv_.infra, "Printer error");
}

void Zudezi::SaveList() {
  const std::string path = sv_.savePicker ? sv_.savePicker(this) : std::string();
  if (path.empty()) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  std::string text = "--- " + caption_ + " ---\r\n";
  for (const std::string& line : FullLines(ActiveList())) text += line + "\r\n";
  const char letter = path.size() > 1 && path[1] == ':' ? path[0] : '\0';
  auto drive = sv_.machine.Files(letter, true);
  int status = drive.ok() ? 0 : drive.error().code;
  if (status == 0) {
    status = platform::files::WriteWholeFile(
        **drive, path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    if (status == 0) status = (*drive)->Flush();
  }
  QApplication::restoreOverrideCursor();
  if (status != 0) ShowError(sv_.infra, "The list could not be saved to " + path + ".");
}

void Zudezi::ExitCommand() {
  sv_.infra.Errors.CancelRequested = true;
  if (!busy_) close();
}

// ---- Edit menu ------------------------------------------------------------

void Zudezi::FindCommand() {
  tooltip_->hide();
  list1_[ActiveList()]->clearSelection();
  findCmd_[0]->setEnabled(!findText_->text().trimmed().isEmpty());
  findPosition_ = -1;
  int left = std::min(width() - findBox_->width() - 32, 160);
  if (!label2_[3]->isHidden()) left = label2_[3]->x();
  findBox_->move(std::max(0, left), list1_[0]->y() + 8);
  if (findBox_->x() + findBox_->width() + 24 > width()) {
    findBox_->move(std::max(0, width() - findBox_->width() - 24), findBox_->y());
  }
  findCmd_[0]->setText("Find");
  findBox_->show();
  findBox_->raise();
  findText_->setFocus();
  // What was looked for last is offered again, ready to be typed over.
  findText_->selectAll();
}

void Zudezi::FindNext() {
  tooltip_->hide();
  const int list = ActiveList();
  QListWidget* l = list1_[list];
  suppressClick_ = true;
  if (findPosition_ >= 0 && findPosition_ < l->count()) l->item(findPosition_)->setSelected(false);
  suppressClick_ = false;
  const QString needle = findText_->text().toUpper();
  for (int i = findPosition_ + 1; i < l->count(); ++i) {
    if (Cancelled()) return;
    if (!l->item(i)->text().toUpper().contains(needle)) continue;
    lastFound_ = i;
    suppressClick_ = true;
    l->setCurrentRow(i, QItemSelectionModel::NoUpdate);
    l->item(i)->setSelected(true);
    l->scrollToItem(l->item(i));
    suppressClick_ = false;
    const QRect r = l->visualItemRect(l->item(i)).translated(l->pos());
    if (findBox_->geometry().intersects(r)) {
      findBox_->move(findBox_->x(), r.bottom() + 30 + findBox_->height() < l->geometry().bottom()
                                        ? l->geometry().bottom() - findBox_->height() - 24
                                        : l->y() + 8);
    }
    findCmd_[0]->setText("Find next");
    findPosition_ = i;
    editItem_[1]->setEnabled(true);
    return;
  }
  editItem_[1]->setEnabled(false);
  if (findPosition_ < 0) {
    ToolMsg("Not found", 0, "");
  } else {
    findPosition_ = -1;
    ToolMsg("Searched to end of list", 0, "");
  }
}

void Zudezi::SelectAll() {
  QListWidget* l = list1_[ActiveList()];
  for (int i = 0; i < l->count(); ++i) l->item(i)->setSelected(true);
}

void Zudezi::InvertSelection() {
  QListWidget* l = list1_[ActiveList()];
  for (int i = 0; i < l->count(); ++i) l->item(i)->setSelected(!l->item(i)->isSelected());
}

// ---- Keys, context menu, closing -------------------------------------------

void Zudezi::keyPressEvent(QKeyEvent* e) {
  const bool editShown = editMenu_->menuAction()->isVisible();
  switch (e->key()) {
    case Qt::Key_Escape:
      if (!findBox_->isHidden()) {
        findBox_->hide();
        return;
      }
      sv_.infra.Errors.CancelRequested = true;
      if (!busy_) close();
      return;
    case Qt::Key_Delete:
      if (fileMenu_->menuAction()->isVisible() && fileMenu_->isEnabled() && fileItem_[3]->isVisible()) DeleteCommand();
      return;
    case Qt::Key_A:
      if ((e->modifiers() & Qt::ShiftModifier) && editShown && editItem_[3]->isVisible()) SelectAll();
      return;
    case Qt::Key_F:
      if ((e->modifiers() & Qt::ShiftModifier) && editShown) FindCommand();
      return;
    case Qt::Key_F3:
      if (editShown && !editItem_[1]->isEnabled()) FindCommand();
      return;
    default:
      QDialog::keyPressEvent(e);
  }
}

bool Zudezi::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* ke = static_cast<QKeyEvent*>(event);
    if (ke->key() == Qt::Key_Escape || ke->key() == Qt::Key_Delete ||
        ((ke->modifiers() & Qt::ShiftModifier) && (ke->key() == Qt::Key_A || ke->key() == Qt::Key_F)) ||
        ke->key() == Qt::Key_F3) {
      keyPressEvent(ke);
      return true;
    }
  }
  if (event->type() == QEvent::MouseButtonPress) {
    auto* me = static_cast<QMouseEvent*>(event);
    for (int i = 0; i < 2; ++i) {
      if (watched != list1_[i]->viewport()) continue;
      if (me->button() == Qt::RightButton && list1_[i]->count() > 0) {
        ContextMenu(i, me->pos());
        return true;
      }
      if (me->button() == Qt::LeftButton && mode_ == kModeTypeFiles && i == 0) {
        QListWidgetItem* it = list1_[i]->itemAt(me->pos());
        const QString text = it != nullptr ? it->text() : QString();
        const int tab = static_cast<int>(text.indexOf('\t'));
        if (it != nullptr && tab > 0 && text.at(tab - 1) == '.') {
          const qlonglong n = it->data(Qt::UserRole).toLongLong();
          if (n >= 0 && n < list1_[2]->count()) tooltipLabel_->setText(list1_[2]->item(static_cast<int>(n))->text());
          tooltipLabel_->adjustSize();
          tooltip_->resize(tooltipLabel_->width() + 4, tooltipLabel_->height() + 2);
          const QRect r = list1_[i]->visualItemRect(it);
          const QPoint where(20, list1_[i]->y() + r.bottom() + 2);
          tooltip_->setVisible(tooltip_->pos() != where || tooltip_->isHidden());
          tooltip_->move(where);
          tooltip_->raise();
        } else {
          tooltip_->hide();
        }
      }
    }
  }
  return QDialog::eventFilter(watched, event);
}

void Zudezi::ContextMenu(int list, const QPoint& pos) {
  QListWidget* l = list1_[list];
  QListWidgetItem* it = l->itemAt(pos);
  if (it != nullptr) {
    l->clearSelection();
    l->setCurrentItem(it);
    it->setSelected(true);
  }
  if (!fileMenu_->menuAction()->isVisible() || !fileMenu_->isEnabled()) return;
  QMenu popup(this);
  popup.setObjectName("PopupMenu");
  if (fileItem_[0]->isVisible()) {
    popup.addAction("&Open", this, [this] { OpenCommand("open"); });
    popup.addAction("&Open With...", this, [this] { OpenCommand("openwith"); });
  }
  if (fileItem_[2]->isVisible()) popup.addSeparator();
  if (fileItem_[4]->isVisible()) popup.addAction("P&roperties", this, [this] { OpenCommand("properties"); });
  if (!deleteVerb_.empty() && fileItem_[3]->isVisible()) {
    popup.addAction(Q(deleteVerb_), this, [this] { DeleteCommand(); });
  }
  popup.exec(l->viewport()->mapToGlobal(pos) + QPoint(80, 0));
}

void Zudezi::changeEvent(QEvent* e) {
  QDialog::changeEvent(e);
  // The modeless Detail closes as soon as the user goes back to the main
  // window; a platform that never made it active in the first place (no
  // window manager) does not count as the user leaving it.
  if (e->type() != QEvent::ActivationChange || mode_ != kModeDetail) return;
  if (isActiveWindow()) {
    wasActive_ = true;
  } else if (wasActive_ && parentWidget() != nullptr && QApplication::activeWindow() == parentWidget()) {
    close();
  }
}

void Zudezi::closeEvent(QCloseEvent* e) {
  if (busy_ && !sv_.infra.Errors.CancelRequested) {
    sv_.infra.Errors.CancelRequested = true;
    e->ignore();
    return;
  }
  SaveGeometryMemory();
  if (status_) status_->Stop();
  sv_.machine.Release();
  if (mode_ == kModeDetail) {
    if (sv_.onClose) sv_.onClose();
    ClearErrors(sv_.infra.Errors);
  }
  QDialog::closeEvent(e);
}

void Zudezi::done(int r) {
  if (busy_ && !sv_.infra.Errors.CancelRequested) {
    sv_.infra.Errors.CancelRequested = true;
    return;
  }
  QDialog::done(r);
}

void Zudezi::SaveGeometryMemory() {
  if (!rememberGeometry_ || isMinimized() || isMaximized()) return;
  ToolWindowMemory& mem = GeometryMemory();
  mem.LastGeometryMode = mode_;
  mem.SavedListLeft = geometry().x();
  mem.SavedListTop = geometry().y();
  mem.SavedListWidth = width();
  mem.SavedListHeight = height() - (descriptionShown_ ? description_->height() : 0);
}

Zudezi* ShowToolWindow(ZudeziServices services, const std::string& mode, QWidget* parent) {
  if (mode == kModeDetail) {
    auto* w = new Zudezi(std::move(services), mode, parent);
    w->setAttribute(Qt::WA_DeleteOnClose);
    QCoreApplication::processEvents();
    w->show();
    QCoreApplication::processEvents();
    return w;
  }
  Infra& infra = services.infra;
  {
    Zudezi w(std::move(services), mode, parent);
    w.exec();
  }
  ReportErrors(infra, true);
  return nullptr;
}

}  // namespace zarnix::tools
