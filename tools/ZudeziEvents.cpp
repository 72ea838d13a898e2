// The tools window's keys, mouse clicks on its lists (the context menu;
// in the duplicate files' list, the tooltip with the full name) and
// closing: the modeless Detail closes when the user goes back to the main
// window, and a window still busy only asks its work to stop.
#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>

#include "infra/ErrorState.h"
#include "tools/ToolModes.h"
#include "tools/Zudezi.h"
#include "tools/status/StatusViews.h"

namespace zarnix::tools {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// Each key acts only while the menu item it stands for is shown; Delete also needs the File menu
// enabled. So a mode that hides an item turns off its key as well. Any other key goes on to
// QDialog.
void Zudezi::keyPressEvent(QKeyEvent* e) {
  const bool editShown = editMenu_->menuAction()->isVisible();
  switch (e->key()) {
    case Qt::Key_Escape:
      if (!findBox_->isHidden()) {
        findBox_->hide();
        return;
      }
      // The running work is asked to stop in every case. The window closes here only when it is
      // idle; a busy window stays open until a later close gets past closeEvent.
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
      // FindNext enables editItem_[1] on a match and disables it when the search runs dry. So F3
      // opens the find box again only while that item is disabled.
      if (editShown && !editItem_[1]->isEnabled()) FindCommand();
      return;
    default:
      QDialog::keyPressEvent(e);
  }
}

// Key presses on the watched widgets go to keyPressEvent for the same keys it handles, so they
// work while a list has focus. Returning true means the widget itself never sees them, even when
// keyPressEvent ignores the key.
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
    // Only lists 0 and 1 take clicks here. List 2 only supplies full names by row.
    for (int i = 0; i < 2; ++i) {
      if (watched != list1_[i]->viewport()) continue;
      // A right click on a non-empty list opens the context menu and consumes the press. On an
      // empty list the click goes on as usual.
      if (me->button() == Qt::RightButton && list1_[i]->count() > 0) {
        ContextMenu(i, me->pos());
        return true;
      }
      if (me->button() == Qt::LeftButton && mode_ == kModeTypeFiles && i == 0) {
        QListWidgetItem* it = list1_[i]->itemAt(me->pos());
        const QString text = it != nullptr ? it->text() : QString();
        const int tab = static_cast<int>(text.indexOf('\t'));
        // Only a line whose text just before its first tab is '.' gets the tooltip. For
        // "ab...\t12" the tab is at 5 and text[4] is '.'. With no tab (-1), or a tab at 0, tab > 0
        // fails and the tooltip hides.
        if (it != nullptr && tab > 0 && text.at(tab - 1) == '.') {
          // UserRole holds the row in list1_[2] whose text is shown. An index out of range leaves
          // the label's earlier text.
          const qlonglong n = it->data(Qt::UserRole).toLongLong();
          if (n >= 0 && n < list1_[2]->count()) tooltipLabel_->setText(list1_[2]->item(static_cast<int>(n))->text());
          tooltipLabel_->adjustSize();
          tooltip_->resize(tooltipLabel_->width() + 4, tooltipLabel_->height() + 2);
          const QRect r = list1_[i]->visualItemRect(it);
          const QPoint where(20, list1_[i]->y() + r.bottom() + 2);
          // A second click on the same line while its tooltip shows hides it: the position is
          // unchanged and the tooltip is visible, so this gives false. A click on another line, or
          // while it is hidden, shows it.
          tooltip_->setVisible(tooltip_->pos() != where || tooltip_->isHidden());
          tooltip_->move(where);
          tooltip_->raise();
        } else {
          tooltip_->hide();
        }
      }
    }
  }
  // Anything not consumed above, left clicks included, goes on to QDialog, so the list still
  // selects normally.
  return QDialog::eventFilter(watched, event);
}

// The row under the pointer becomes the only selected one, so the chosen command acts on it; a
// click on empty space keeps the selection. Each entry appears only when its File menu item is
// shown in this mode. A hidden or disabled File menu gives no popup, though the selection has
// already changed.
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
  // The popup opens 80 pixels right of the click, in screen coordinates.
  popup.exec(l->viewport()->mapToGlobal(pos) + QPoint(80, 0));
}

void Zudezi::changeEvent(QEvent* e) {
  QDialog::changeEvent(e);
  // The modeless Detail closes as soon as the user goes back to the main
  // window; a platform that never made it active in the first place (no
  // window manager) does not count as the user leaving it.
  if (e->type() != QEvent::ActivationChange || mode_ != kModeDetail) return;
  if (isActiveWindow()) {
    // Remembers that this window has been active once, so only a later loss of focus counts.
    wasActive_ = true;
  } else if (wasActive_ && parentWidget() != nullptr && QApplication::activeWindow() == parentWidget()) {
    // It closes only when the main window takes focus; moving to any other window leaves Detail
    // open.
    close();
  }
}

// While busy, the first close only asks the work to stop and refuses. Once a stop has been asked,
// the next close goes through, even if the work is still running. It then saves geometry, stops
// the status views and releases the machine.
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

// Accept and reject end here, so they keep the same rule as closeEvent: the first request while
// busy only asks the work to stop.
void Zudezi::done(int r) {
  if (busy_ && !sv_.infra.Errors.CancelRequested) {
    sv_.infra.Errors.CancelRequested = true;
    return;
  }
  QDialog::done(r);
}

}  // namespace zarnix::tools
