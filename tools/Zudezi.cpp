// The tools window as built: its controls and menus, its activation (the
// mode's builder run once the window shows) and the calls through which a
// builder fills the lists. Layout, menu commands and input each have a
// file of their own (ZudeziLayout.cpp, ZudeziMenuCommands.cpp,
// ZudeziEvents.cpp); the builders are in ZudeziBuilders.cpp.
#include "tools/Zudezi.h"

#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <algorithm>

#include "infra/ErrorState.h"
#include "infra/Messages.h"
#include "infra/Report.h"
#include "platform/MessageBoxService.h"
#include "tools/ListColumns.h"
#include "tools/ProgressBox.h"
#include "tools/checkdisk/ModePanel.h"
#include "tools/ToolModes.h"
#include "tools/status/StatusViews.h"

namespace zarnix::tools {

namespace {

// Shorthand conversions between std::string and QString, used throughout this file.
QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

}  // namespace

Zudezi::Zudezi(ZudeziServices services, std::string mode, QWidget* parent)
    : QDialog(parent), sv_(std::move(services)), mode_(std::move(mode)) {
  setObjectName("Zudezi");
  BuildControls();
  BuildMenus();
  LoadLayout();
}

// Drives opened through the machine are given back whenever the window is destroyed.
Zudezi::~Zudezi() { sv_.machine.Release(); }

void Zudezi::CloseToolWindow() {
  sv_.machine.Release();
  ExitCommand();
}

void Zudezi::EnableFileMenuFor(int list) {
  FitHorizontalExtent(list);
  fileMenu_->setEnabled(true);
  const bool any = list1_[list]->count() > 0;
  // Enables Print list (6) and Save list (7) only when the list has lines. Delete (3) is left as
  // it is, unlike FinishList.
  for (int i : {6, 7}) fileItem_[i]->setEnabled(any);
}

void Zudezi::BuildControls() {
  // TPX is clamped to at least 1 so the unit conversion never divides by zero. With TPX 15,
  // px(4020) is 268 pixels.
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
    // While the find box is open, a press puts the selection back on the last found row.
    // suppressClick_ stops the selection changes made here from running this handler again.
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
  // List 2 only holds full names for FullLines and is never shown by FinishList, so a small font
  // is enough for it.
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
  // In type-files mode the fourth column holds the folder, not the file.
  if (mode_ == kModeTypeFiles) label2_[3]->setText(" Folder");
  label2_[0]->resize(105, fontMetrics().height() + 4);
  // The date column is as wide as a sample date "12/25/55" plus 13 pixels; the size column is as
  // wide as "  999.9MB " plus 16.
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
  // The escaped parentheses let the style sheet's id selector match the object name
  // "ProgressBar(3)".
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
  // The box keeps at least its unit size, but grows to its layout's hint when the wide text field
  // needs more room.
  findBox_->resize(std::max(px(4020), findBox_->sizeHint().width()), std::max(px(900), findBox_->sizeHint().height()));
  findBox_->hide();
  connect(findCmd_[0], &QPushButton::clicked, this, [this] { FindNext(); });
  connect(findCmd_[1], &QPushButton::clicked, this, [this] { findBox_->hide(); });
  connect(findText_, &QLineEdit::textEdited, this, [this](const QString& t) {
    findCmd_[0]->setText("Find");
    findCmd_[0]->setEnabled(!t.trimmed().isEmpty());
    // Any edit makes the next Find start over rather than continue from the previous match.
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
    // Cancelling the size prompt counts as a cancelled tool run, and Activate and the builder see
    // that flag.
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
  // The row first took the name "Frame1(4)" only briefly. Renaming it leaves "Frame1(4)" on the
  // first tab button alone.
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
    // A "-" caption makes a separator, which still gets a name and a slot in the map so indices
    // match the menu positions.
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
    // F3 comes through this action even while Find Next is greyed, so the action checks itself
    // before searching.
    if (editItem_[1]->isEnabled()) FindNext();
  });
  next->setShortcut(QKeySequence(Qt::Key_F3));
  add(editMenu_, editItem_, "Edit_", 2, "-", nullptr);
  add(editMenu_, editItem_, "Edit_", 3, "Select &all", [this] { SelectAll(); })->setShortcut(QKeySequence("Ctrl+A"));
  add(editMenu_, editItem_, "Edit_", 4, "&Invert selection", [this] { InvertSelection(); });
  for (auto& [i, a] : fileItem_) a->setShortcutContext(Qt::WindowShortcut);
  for (auto& [i, a] : editItem_) a->setShortcutContext(Qt::WindowShortcut);
  // The edit actions are also added to the dialog, so their window shortcuts reach it directly and
  // not only through the menu bar.
  addActions(editMenu_->actions());

  // Until a builder fills a list, the File menu and its list commands stay disabled, and so does
  // Find Next.
  fileMenu_->setEnabled(false);
  fileItem_[3]->setEnabled(false);
  fileItem_[6]->setEnabled(false);
  fileItem_[7]->setEnabled(false);
  editItem_[1]->setEnabled(false);
}

void Zudezi::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // Queued, so the builder runs once the window has been shown and painted, not inside the show
  // event. activated_ keeps it to one run.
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
    // A builder's exception is recorded in the shared error state, with its text when none was
    // set, and the run is treated as cancelled.
    ErrTrap(sv_.infra.Errors, mode_, 0);
    if (sv_.infra.Errors.ErrorText.empty()) sv_.infra.Errors.ErrorText = ex.what();
    sv_.infra.Errors.CancelRequested = true;
  }
  // While the size prompt is showing, the window stays busy, because the search only starts once
  // the prompt is answered.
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
  // Clears every list and shows list 1 empty, with Edit disabled and progress at zero, before a
  // builder adds lines. Pump lets the cleared window paint.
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
  // The line's data is stored as a 64-bit value under Qt::UserRole, and FullLines reads it back
  // from there.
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
    // Measured as drawn with the column stops, since tabs in a line move its text to the columns.
    for (int i = 0; i < l->count(); ++i) widest = std::max(widest, DrawnWidth(l->item(i)->text(), l->fontMetrics(), cols));
    const int lineHeight = l->sizeHintForRow(0);
    // With uniform item sizes, every row takes the first item's size hint, so widening only row 0
    // widens the scroll range for all rows.
    l->item(0)->setSizeHint(QSize(widest + l->fontMetrics().horizontalAdvance("  "), lineHeight));
  }
}

QSize ListWindowSize(const QSize& available, int minWidth, int minHeight) {
  // Room for the columns and a path a few folders deep, and a margin of
  // the screen left for the main window behind it.
  const int width = std::max(minWidth, std::min(available.width() - 40, 960));
  // On a 1280x800 screen the window is 960x640; on 800x600 it is 760x520, unless the minimums are
  // larger.
  const int height = std::max(minHeight, std::min(available.height() - 80, 640));
  return {width, height};
}

void Zudezi::FinishList(int list) {
  FitHorizontalExtent(list);
  fileMenu_->setEnabled(true);
  const bool any = list1_[list]->count() > 0;
  // Delete (3), Print list (6) and Save list (7) depend on the list having lines.
  for (int i : {3, 6, 7}) fileItem_[i]->setEnabled(any);
  list1_[list]->show();
  list1_[list]->raise();
  // The find box and the tooltip are raised again so the newly shown list does not cover them.
  findBox_->raise();
  tooltip_->raise();
  if (progressShown_) DrawProgress(100);
}

void Zudezi::ShowDescription(const std::string& text) {
  description_->setText(Q(text));
  if (!descriptionShown_) {
    descriptionShown_ = true;
    description_->show();
    // Only the first description grows the window by the label's height; later texts reuse the
    // space.
    resize(width(), height() + description_->sizeHint().height());
  }
  Relayout();
  Pump();
}

void Zudezi::DrawProgress(int value) {
  progressValue_ = value;
  // A value of 0 also resets progressCount_, which starts a new progress run.
  if (value == 0) progressCount_ = 0;
  progressBox_->SetValue(value);
}

std::int32_t Zudezi::ToolMsg(const std::string& prompt, std::int32_t style, const std::string& title) {
  // Unattended runs get a topmost, system-modal box; otherwise the box is only brought to the
  // foreground.
  style |= sv_.unattended ? (platform::kMbTopmost | platform::kMbSystemModal) : platform::kMbSetForeground;
  // Without a message box service, every prompt counts as answered with OK.
  if (sv_.infra.services.messageBox == nullptr) return platform::kIdOk;
  return sv_.infra.services.messageBox->Show(prompt, title.empty() ? "Zarnix" : title, style);
}

// List 0 counts as active only while it is shown; otherwise list 1 does.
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
    // In this mode the line's data is an index into list 2. Lines whose index is out of range, or
    // that have no tab, keep their text as it is.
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
  // The spaces that stand for a missing date: 225 units divided by TPX, so 15 spaces at TPX 15.
  const std::string blankDate(static_cast<std::size_t>(225 / std::max(1, sv_.TPX)), ' ');
  widestLine_ = 0;
  bool partial = false;
  for (const WorkLine& w : lines) {
    // At most kLineLimit lines are taken; the rest are dropped and the user is told once the list
    // is shown.
    if (list1_[0]->count() >= kLineLimit) {
      partial = true;
      break;
    }
    // Each file line goes to both lists: list 0 as path, tab and date, list 1 as the formatted
    // display line. Folders carry -1 as their data instead of a size.
    AddListLine(w.path + "\t" + w.date, 0, w.isFolder ? -1 : w.sizeUnits);
    AddListLine(DisplayLine(w, bytesPerSector, blankDate), 1, w.isFolder ? -1 : w.sizeUnits);
  }
  FinishList(1);
  EnableEdit(true);
  // The caption ends with the number of lines listed, for example "Recycle Bin (12)".
  SetCaption(caption + " (" + std::to_string(list1_[1]->count()) + ")");
  QApplication::restoreOverrideCursor();
  if (partial) ToolMsg(kLineLimitText, platform::kMbIconExclamation, "");
}

Zudezi* ShowToolWindow(ZudeziServices services, const std::string& mode, QWidget* parent) {
  // Detail mode opens without blocking and deletes itself when closed. Every other mode runs
  // modally here, and its errors are reported after the window is gone.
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
