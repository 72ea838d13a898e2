// The tools window's size and layout per mode: which controls a mode
// shows and the least size it needs, where each control lies as the window
// is resized, and the size and place that the list modes remember from one
// opening to the next.
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QResizeEvent>
#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

#include "infra/ErrorState.h"
#include "tools/ProgressBox.h"
#include "tools/ToolModes.h"
#include "tools/Zudezi.h"
#include "tools/checkdisk/ModePanel.h"
#include "tools/status/StatusViews.h"

namespace zarnix::tools {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// A single memory per process, shared by every tools window; it holds one mode's saved geometry at
// a time.
ToolWindowMemory& GeometryMemory() {
  static ToolWindowMemory memory;
  return memory;
}
// Back to a default-constructed memory, so the next list window opens at its computed size.
void ResetGeometryMemory() { GeometryMemory() = ToolWindowMemory{}; }

void Zudezi::LoadLayout() {
  ClearErrors(sv_.infra.Errors);
  // TPX and TPY divide the fixed sizes, and clamping to 1 avoids dividing by zero. With 15 for
  // both, the least size is 400 by 284.
  const int tpx = std::max(1, sv_.TPX);
  const int tpy = std::max(1, sv_.TPY);
  minWidth_ = 6000 / tpx;
  minHeight_ = 4272 / tpy;
  if (parentWidget() != nullptr) {
    const QPoint p = parentWidget()->pos();
    // It opens right of and above the parent, but never higher than 360/tpy. With tpy 15 and the
    // parent at y 100 it lands at max(76, 24) = 76.
    move(p.x() + 300 / tpx, std::max(p.y() - 360 / tpy, 360 / tpy));
  }
  // The lists start below the header row; hideHeaders brings that back to 0.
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
    // The first header becomes 1 pixel wide. Relayout places the next header at x + width - 1,
    // which is 0 + 1 - 1 = 0, so the first column disappears.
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
    // Detail's least height is 1872/tpy instead of 4272/tpy; its least width is unchanged.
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
    // The panel may change progressShown_ and the least size through these references; Check disk
    // sets progressShown_.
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
  // The menu bar's height is added after every mode's changes, so each least height leaves room
  // for the bar.
  minHeight_ += menuBar_->sizeHint().height();
  // The size box is never cut off, its Cancel included.
  if (m == kModeLargeFiles) minWidth_ = std::max(minWidth_, threshold_->sizeHint().width() + 16);
  // A shown progress bar adds 132/tpy + 1 to the opening height.
  int height = progressShown_ ? minHeight_ + 132 / tpy + 1 : minHeight_;
  int width = minWidth_;
  if (rememberGeometry_ || m == kModeTypeFiles) {
    const QScreen* screen = parentWidget() != nullptr ? parentWidget()->screen() : QGuiApplication::primaryScreen();
    // With no screen to ask, it falls back to an 800 by 600 area.
    const QSize opened =
        ListWindowSize(screen != nullptr ? screen->availableSize() : QSize(800, 600), minWidth_, height);
    width = opened.width();
    height = opened.height();
  }
  ToolWindowMemory& mem = GeometryMemory();
  // The saved geometry is used only when it belongs to this very mode and a width was saved.
  // Otherwise this mode takes over the memory and opens at the computed size.
  if (rememberGeometry_ && mem.LastGeometryMode == m && mem.SavedListWidth > 0) {
    setGeometry(mem.SavedListLeft, mem.SavedListTop, mem.SavedListWidth, mem.SavedListHeight);
  } else {
    if (rememberGeometry_) mem.LastGeometryMode = m;
    resize(width, height);
  }
  setWindowTitle(Q(m));
  // caption_ starts as the mode name; Check disk later replaces it through SetCaptionText.
  caption_ = m;
  Relayout();
}

// Stacks from the top down: menu bar, tab row, headers, lists, description, progress box. The
// lists get whatever height is left.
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
    // Headers 0 to 3 sit side by side, each overlapping the one before by one pixel. With widths
    // 100, 80 and 60 they start at 0, 99, 178 and 237. The last stretches to the right edge, at
    // least 10 pixels wide.
    for (int i = 0; i < 4; ++i) {
      QLabel* h = label2_[i];
      h->move(x, headersTop);
      if (i == 3) h->resize(std::max(10, width() - x), h->height());
      x = h->x() + h->width() - 1;
    }
    top += label2_[0]->height();
  }
  // Headers 4 and 5 cover the whole row at the same height; when either is shown, the lists start
  // below them.
  for (int i : {4, 5}) label2_[i]->setGeometry(0, headersTop, width() - 1, label2_[0]->height());
  if (!label2_[4]->isHidden() || !label2_[5]->isHidden()) top = headersTop + label2_[0]->height();
  const int descH = descriptionShown_ ? description_->sizeHint().height() : 0;
  const int progH = progressShown_ ? std::max(6, 132 / tpx) : 0;
  // For example: height 400, top 40, no description and an 8-pixel progress bar give a list 350
  // high. It is never less than 20.
  const int listH = std::max(20, height() - top - descH - progH - 2);
  // Every list gets the same rectangle; which one is seen depends on hiding and showing, as in
  // CheckDiskView::Start.
  for (QListWidget* l : list1_) l->setGeometry(0, top, width(), listH);
  description_->setGeometry(4, top + listH + 1, width() - 8, descH);
  progressBox_->setGeometry(0, top + listH + 1 + descH, width(), progH);
  progressBox_->setVisible(progressShown_);
  // After a shrink, the find box stays 24 pixels inside the right edge.
  if (findBox_->x() + findBox_->width() + 24 > width()) {
    findBox_->move(std::max(0, width() - findBox_->width() - 24), findBox_->y());
  }
  if (panel_) panel_->Relayout(top, listH);
  threshold_->adjustSize();
  // The size box is centred, 20 pixels below the top of the lists.
  threshold_->move(std::max(0, (width() - threshold_->width()) / 2), top + 20);
  if (status_) status_->Relayout();
}

// Every change of size lays the window out again.
void Zudezi::resizeEvent(QResizeEvent* e) {
  QDialog::resizeEvent(e);
  Relayout();
}

void Zudezi::SaveGeometryMemory() {
  // Only modes that remember geometry save it, and only from a normal window; a minimized or
  // maximized size is never stored.
  if (!rememberGeometry_ || isMinimized() || isMaximized()) return;
  ToolWindowMemory& mem = GeometryMemory();
  mem.LastGeometryMode = mode_;
  mem.SavedListLeft = geometry().x();
  mem.SavedListTop = geometry().y();
  mem.SavedListWidth = width();
  // The stored height leaves out the description's height.
  mem.SavedListHeight = height() - (descriptionShown_ ? description_->height() : 0);
}

}  // namespace zarnix::tools
