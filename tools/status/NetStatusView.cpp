// Net status: one pass over the host's connections, the watch that
// compares passes, and the View menu that picks numbers or names.
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QStyledItemDelegate>
#include <algorithm>

#include "infra/Messages.h"
#include "tools/ToolModes.h"
#include "tools/Zudezi.h"
#include "tools/status/NetLines.h"
#include "tools/status/StatusViews.h"

namespace zarnix::tools {

namespace host = platform::host;

namespace {

constexpr int kNameList = 2;  // the network list is the name list, shown in this mode

// Draws tab-separated fields at fixed tab stops, as the network list's
// tab stops line them up under the header.
class TabStopColumns final : public QStyledItemDelegate {
 public:
  TabStopColumns(std::vector<int> stops, QObject* parent) : QStyledItemDelegate(parent), stops_(std::move(stops)) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QStringList fields = opt.text.split('\t');
    opt.text.clear();
    QStyle* style = opt.widget != nullptr ? opt.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
    painter->save();
    painter->setPen(opt.state & QStyle::State_Selected ? opt.palette.highlightedText().color()
                                                       : opt.palette.text().color());
    int x = opt.rect.left() + 2;
    for (int i = 0; i < fields.size(); ++i) {
      if (i > 0 && static_cast<std::size_t>(i - 1) < stops_.size()) {
        x = std::max(x, opt.rect.left() + 2 + stops_[static_cast<std::size_t>(i - 1)]);
      }
      painter->drawText(QRect(x, opt.rect.top(), std::max(0, opt.rect.right() - x), opt.rect.height()),
                        Qt::AlignVCenter | Qt::AlignLeft, fields[i]);
      x += opt.fontMetrics.horizontalAdvance(fields[i]) + opt.fontMetrics.horizontalAdvance(' ');
    }
    painter->restore();
  }

 private:
  std::vector<int> stops_;
};

}  // namespace

// ---- Net status ---------------------------------------------------------------

bool StatusViews::NetStatus() {
  if (w_.busy_) return false;
  w_.busy_ = true;
  QApplication::setOverrideCursor(Qt::BusyCursor);
  QListWidget* display = w_.list1_[kNameList];
  comparison_.clear();
  if (!watchTicked_) display->clear();
  w_.DrawProgress(0);
  if (dynamic_cast<TabStopColumns*>(display->itemDelegate()) == nullptr) {
    // The columns start where the header names them, so the fields stand
    // under their titles whatever the font.
    const QLabel* header = w_.label2_[5];
    const QString title = header->text();
    const QFontMetrics fm(header->font());
    std::vector<int> stops;
    for (const char* name : {"Local address", "Foreign address", "State"}) {
      stops.push_back(fm.horizontalAdvance(title.left(title.indexOf(QLatin1String(name)))));
    }
    delete display->itemDelegate();
    display->setItemDelegate(new TabStopColumns(stops, display));
  }
  w_.list1_[0]->hide();
  w_.list1_[1]->hide();
  display->show();
  display->raise();
  w_.Pump();

  auto connections = sv_.connections ? sv_.connections() : host::ReadHostConnections();
  if (!connections.ok()) {
    w_.busy_ = false;
    QApplication::restoreOverrideCursor();
    w_.ToolMsg(connections.error().message, 0, "");
    watchTimer_.stop();
    w_.sv_.infra.Errors.CancelRequested = true;
    w_.close();
    return false;
  }
  SortConnections(*connections);
  // A watch compares numbers: names could differ between passes for the
  // same connection, and looking them up would slow every pass.
  std::map<std::string, std::string> names;
  if (domainTicked_ && !watchTicked_) {
    std::vector<host::NetEndpoint> endpoints;
    for (const host::NetConnection& c : *connections) {
      endpoints.push_back(c.local);
      if (c.protocol != "UDP") endpoints.push_back(c.foreign);
    }
    names = host::LookUpNames(endpoints, std::chrono::milliseconds(sv_.nameLookupBudgetMs));
  }
  const int n = static_cast<int>(connections->size());
  const int step = n == 0 ? 1 : std::max(1, 49 / n);
  for (const host::NetConnection& c : *connections) {
    const std::string line = NetLineCase(NetStatLine(c, domainTicked_ && !watchTicked_ ? &names : nullptr));
    if (watchTicked_) {
      comparison_.push_back(line);
    } else {
      w_.AddListLine(line, kNameList);
      w_.progressCount_ += step;
      w_.DrawProgress(std::min(w_.progressCount_, 100));
    }
    w_.Pump();
    if (w_.Cancelled()) break;
  }

  if (!watchTicked_) {
    w_.DrawProgress(100);
  } else {
    if (NetStatusChanged(reference_, comparison_)) {
      watchTicked_ = false;
      SyncTicks();
      if (domainTicked_) {
        w_.busy_ = false;
        NetStatus();
        w_.busy_ = true;
      } else {
        display->clear();
        for (const std::string& line : comparison_) w_.AddListLine(line, kNameList);
      }
      Beep();
      Beep();
      ShowError(w_.sv_.infra, kNetChangedText);
      w_.progressCount_ = 99;
    }
    w_.progressCount_ += 1;
    if (w_.progressCount_ > 100) w_.progressCount_ = 0;
    const int count = w_.progressCount_;
    w_.DrawProgress(count);
    w_.progressCount_ = count;
  }
  QApplication::restoreOverrideCursor();
  w_.busy_ = false;
  return true;
}

void StatusViews::ToggleWatch() {
  if (w_.busy_ || watchBusy_) return;
  watchBusy_ = true;
  watchTimer_.stop();
  if (watchTicked_) {
    watchTicked_ = false;
    SyncTicks();
    w_.progressCount_ = 100;
    w_.DrawProgress(100);
    watchBusy_ = false;
    return;
  }
  watchTicked_ = true;
  SyncTicks();
  reference_.clear();
  const bool domain = domainTicked_;
  domainTicked_ = false;
  const bool ok = NetStatus();
  domainTicked_ = domain;
  if (ok && watchTicked_) {
    reference_ = comparison_;
    if (domain) {
      watchTicked_ = false;
      w_.progressCount_ = 0;
      if (!NetStatus()) {
        SyncTicks();
        watchBusy_ = false;
        return;
      }
    } else {
      w_.list1_[kNameList]->clear();
      for (const std::string& line : comparison_) w_.AddListLine(line, kNameList);
    }
    watchTicked_ = true;
    w_.DrawProgress(0);
    if (sv_.netWatchIntervalMs > 0) watchTimer_.start(sv_.netWatchIntervalMs);
  }
  SyncTicks();
  watchBusy_ = false;
}

void StatusViews::WatchTick() {
  watchTimer_.stop();
  NetStatus();
  if (w_.Cancelled()) {
    w_.close();
    return;
  }
  if (watchTicked_ && sv_.netWatchIntervalMs > 0) watchTimer_.start(sv_.netWatchIntervalMs);
}

void StatusViews::ChooseView(int item) {
  if (w_.busy_ || watchBusy_) {
    Beep();
    return;
  }
  if (item < 2) {
    const bool alreadyTicked = (item == 1) == domainTicked_;
    if (alreadyTicked) return;  // nothing changes, the watch runs on
  }
  if (w_.mode_ != kModeNetStatus) {
    // Active windows and Open tasks: Refresh runs the builder again.
    if (w_.mode_ == kModeActiveWindows) ListWindows();
    if (w_.mode_ == kModeOpenTasks) ListTasks();
    return;
  }
  watchTimer_.stop();
  if (item < 2) domainTicked_ = item == 1;
  SyncTicks();
  if (watchTicked_) {
    watchTicked_ = false;
    ToggleWatch();
  } else {
    w_.progressCount_ = 0;
    NetStatus();
  }
}

}  // namespace zarnix::tools
