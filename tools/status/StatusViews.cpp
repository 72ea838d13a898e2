#include "tools/status/StatusViews.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QProgressBar>
#include <QStyledItemDelegate>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>

#include "infra/ErrorState.h"
#include "infra/LogStore.h"
#include "infra/Messages.h"
#include "platform/MessageBoxService.h"
#include "platform/host/MemoryFigures.h"
#include "tools/ToolModes.h"
#include "tools/Zudezi.h"
#include "tools/status/MemoryLabels.h"
#include "tools/status/NetLines.h"
#include "tools/status/WindowLines.h"

namespace zarnix::tools {

namespace host = platform::host;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

constexpr int kNameList = 2;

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

bool StatusViews::Serves(const std::string& mode) {
  for (const char* m : {kModeActiveWindows, kModeOpenTasks, kModeLanUsers, kModeNetStatus, kModeProcessor,
                        kModeMemory, kModeLog}) {
    if (mode == m) return true;
  }
  return false;
}

StatusViews::StatusViews(Zudezi& window, StatusSources sources)
    : w_(window), sv_(std::move(sources)), dynData_(sv_.procStat) {
  watchTimer_.setObjectName("Timer1");
  watchTimer_.setSingleShot(false);
  connect(&watchTimer_, &QTimer::timeout, this, [this] { WatchTick(); });
  connect(&panelTimer_, &QTimer::timeout, this, [this] {
    if (w_.mode_ == kModeMemory) RefreshMemory();
    if (w_.mode_ == kModeProcessor) RefreshProcessor();
  });
}

StatusViews::~StatusViews() = default;

host::ProcessTable& StatusViews::Processes() {
  if (sv_.processes != nullptr) return *sv_.processes;
  if (!hostProcesses_) hostProcesses_ = std::make_unique<host::HostProcessTable>();
  return *hostProcesses_;
}

host::WindowSystem& StatusViews::Windows() {
  if (sv_.windows != nullptr) return *sv_.windows;
  if (!hostWindows_) hostWindows_ = std::make_unique<host::X11WindowSystem>();
  return *hostWindows_;
}

std::string StatusViews::PagingWord() const { return w_.sv_.isNt ? "pagefile" : "swapfile"; }

void StatusViews::Beep() {
  if (sv_.beep) {
    sv_.beep();
  } else {
    QApplication::beep();
  }
}

void StatusViews::WaitWithEvents(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(10);
  }
}

// ---- Load ------------------------------------------------------------------

void StatusViews::Load() {
  const std::string& m = w_.mode_;
  const int tpx = std::max(1, w_.sv_.TPX);
  auto hideEdit234 = [this] {
    for (int i : {2, 3, 4}) w_.editItem_[i]->setVisible(false);
  };
  auto closeVerb = [this] {
    w_.fileItem_[3]->setText("&Close");
    w_.deleteVerb_ = "&Close";
  };
  BuildMenus();
  if (m == kModeActiveWindows || m == kModeOpenTasks) {
    hideEdit234();
    for (int i : {0, 1, 2}) w_.fileItem_[i]->setVisible(false);
    // The host's programs are not files of the machine: there is nothing
    // the machine could show properties of.
    w_.fileItem_[4]->setVisible(false);
    closeVerb();
    // The View menu offers Refresh only.
    w_.viewMenu_->menuAction()->setVisible(true);
    viewItem_[0]->setVisible(false);
    viewItem_[1]->setVisible(false);
  } else if (m == kModeLanUsers) {
    w_.label2_[4]->show();
    for (int i : {0, 1, 2, 4}) w_.fileItem_[i]->setVisible(false);
    closeVerb();
  } else if (m == kModeNetStatus) {
    w_.progressShown_ = true;
    w_.label2_[5]->show();
    w_.label2_[5]->setFont(w_.list1_[kNameList]->font());
    for (int i : {0, 1, 2, 3, 4, 5}) w_.fileItem_[i]->setVisible(false);
    hideEdit234();
    w_.viewMenu_->menuAction()->setVisible(true);
    w_.watchMenu_->menuAction()->setVisible(true);
  } else if (m == kModeProcessor) {
    w_.fileMenu_->menuAction()->setVisible(false);
    w_.editMenu_->menuAction()->setVisible(false);
    w_.minWidth_ = 4260 / tpx;
    BuildProcessorPanel();
    w_.minHeight_ = processorPanel_->height() + 60;
  } else if (m == kModeMemory) {
    w_.fileMenu_->menuAction()->setVisible(false);
    w_.editMenu_->menuAction()->setVisible(false);
    w_.minWidth_ = 4140 / tpx;
    BuildMemoryPanel();
    w_.minHeight_ = memoryPanel_->height();
  } else if (m == kModeLog) {
    hideEdit234();
    for (int i : {0, 1, 2, 4}) w_.fileItem_[i]->setVisible(false);
    w_.fileItem_[3]->setText("&Clear");
    w_.deleteVerb_.clear();
  }
}

void StatusViews::BuildMenus() {
  if (viewItem_[0] != nullptr) return;
  const char* captions[] = {"IP addresses (fast)", "Domain addresses (slow)", "Refresh"};
  for (int i = 0; i < 3; ++i) {
    if (i == 2) w_.viewMenu_->addSeparator()->setObjectName("View_(2)");
    QAction* a = w_.viewMenu_->addAction(captions[i]);
    a->setObjectName(Q("View_(" + std::to_string(i == 2 ? 3 : i) + ")"));
    a->setCheckable(i < 2);
    connect(a, &QAction::triggered, this, [this, i] {
      SyncTicks();  // the menu ticks follow the view's state, not the click
      ChooseView(i);
    });
    viewItem_[i] = a;
  }
  watchItem_ = w_.watchMenu_->addAction("Watch for change");
  watchItem_->setObjectName("Watch_(0)");
  watchItem_->setCheckable(true);
  connect(watchItem_, &QAction::triggered, this, [this] {
    SyncTicks();
    ToggleWatch();
  });
  SyncTicks();
}

void StatusViews::SyncTicks() {
  if (viewItem_[0] == nullptr) return;
  viewItem_[0]->setChecked(!domainTicked_);
  viewItem_[1]->setChecked(domainTicked_);
  watchItem_->setChecked(watchTicked_);
}

void StatusViews::BuildMemoryPanel() {
  memoryPanel_ = new QFrame(&w_);
  memoryPanel_->setObjectName("Frame1(0)");
  memoryPanel_->setFrameShape(QFrame::Panel);
  auto* layout = new QVBoxLayout(memoryPanel_);
  memoryGauge_ = new QProgressBar(memoryPanel_);
  memoryGauge_->setObjectName("ProgressBar(1)");
  memoryGauge_->setRange(0, 100);
  memoryGauge_->setTextVisible(false);
  for (int i : {0, 1, 2, 3, 4, 12}) {
    auto* l = new QLabel(memoryPanel_);
    l->setObjectName(Q("Label1(" + std::to_string(i) + ")"));
    label1_[i] = l;
  }
  layout->addWidget(label1_[0]);
  layout->addWidget(memoryGauge_);
  for (int i : {1, 2, 3, 4, 12}) layout->addWidget(label1_[i]);
  memoryPanel_->resize(std::max(w_.minWidth_, memoryPanel_->sizeHint().width()), memoryPanel_->sizeHint().height());
  memoryPanel_->show();
}

void StatusViews::BuildProcessorPanel() {
  processorPanel_ = new QFrame(&w_);
  processorPanel_->setObjectName("Frame1(1)");
  processorPanel_->setFrameShape(QFrame::Panel);
  auto* layout = new QVBoxLayout(processorPanel_);
  processorGauge_ = new QProgressBar(processorPanel_);
  processorGauge_->setObjectName("ProgressBar(2)");
  processorGauge_->setRange(0, 100);
  processorGauge_->setTextVisible(false);
  auto* usage = new QLabel(processorPanel_);
  usage->setObjectName("Label1(5)");
  label1_[5] = usage;
  layout->addWidget(usage);
  layout->addWidget(processorGauge_);
  processorPanel_->resize(std::max(w_.minWidth_, processorPanel_->sizeHint().width()),
                          processorPanel_->sizeHint().height());
  processorPanel_->show();
  whatsRunning_ = new QCheckBox("Click here to see what's running!", &w_);
  whatsRunning_->setObjectName("Check1(0)");
  whatsRunning_->show();
  connect(whatsRunning_, &QCheckBox::clicked, this, [this] { ShowWhatsRunning(); });
}

void StatusViews::Relayout() {
  const int top = w_.menuBar_->sizeHint().height();
  if (memoryPanel_ != nullptr && !memoryPanel_->isHidden()) {
    memoryPanel_->setGeometry(0, top, w_.width(), memoryPanel_->height());
    for (QListWidget* l : w_.list1_) l->hide();
  }
  if (processorPanel_ != nullptr && !processorPanel_->isHidden()) {
    processorPanel_->setGeometry(0, top, w_.width(), processorPanel_->height());
    for (QListWidget* l : w_.list1_) l->hide();
    // The description sits just below the panel, the check box below it.
    const int descTop = top + processorPanel_->height() + 2;
    const int descH = w_.descriptionShown_ ? w_.description_->heightForWidth(w_.width() - 8) : 0;
    w_.description_->setGeometry(4, descTop, w_.width() - 8, std::max(0, descH));
    whatsRunning_->adjustSize();
    whatsRunning_->move(4, descTop + descH + 6);
    const int needed = whatsRunning_->y() + whatsRunning_->height() + 6;
    if (w_.height() < needed) w_.resize(w_.width(), needed);
  }
}

// ---- Builders ----------------------------------------------------------------

void StatusViews::Build() {
  const std::string& m = w_.mode_;
  if (m == kModeActiveWindows) {
    w_.ShowDescription(
        "These windows are currently active, and are listed by window caption. The list may include invisible "
        "windows.");
    ListWindows();
  } else if (m == kModeOpenTasks) {
    w_.ShowDescription(std::string("This window displays the ") +
                       "system's current processes. There may also be hidden processes which are not visible.");
    ListTasks();
  } else if (m == kModeLanUsers) {
    w_.ShowDescription(std::string("This window displays the ") +
                       "Local Area Network users currently connected to your computer.");
    ListLanUsers();
  } else if (m == kModeNetStatus) {
    w_.ShowDescription(std::string("These are ") +
                       "the active internet and/or network processes. \"Local\" addresses should map to this "
                       "computer; if not, someone may be hacking you. \"Foreign\" addresses are the internet or "
                       "network URL you are connected to.");
    NetStatus();
    w_.fileMenu_->setEnabled(true);
  } else if (m == kModeProcessor) {
    w_.ShowDescription(
        "High CPU utilization is often due to too many background applications being started at boot time.");
    Relayout();
    dynData_.Read("PerfStats\\StartStat", "KERNEL\\CPUUsage");
    statsStarted_ = true;
    RefreshProcessor();
    if (sv_.processorIntervalMs > 0) panelTimer_.start(sv_.processorIntervalMs);
  } else if (m == kModeMemory) {
    w_.Pump();
    RefreshMemory();
    if (sv_.memoryIntervalMs > 0) panelTimer_.start(sv_.memoryIntervalMs);
  } else if (m == kModeLog) {
    w_.ShowDescription("This is Zarnix's log file.  You may want to clear this from time to time.");
    ShowLog();
  }
}

void StatusViews::ListWindows() {
  w_.list1_[0]->clear();
  std::vector<WindowLine> lines = ActiveWindowLines(Windows().TopWindows());
  std::stable_sort(lines.begin(), lines.end(), [](const WindowLine& a, const WindowLine& b) { return a.text < b.text; });
  for (const WindowLine& l : lines) w_.AddListLine(l.text, 0, static_cast<std::int64_t>(l.handle));
  w_.list1_[1]->hide();
  w_.FinishList(0);
}

void StatusViews::ListTasks() {
  w_.list1_[0]->clear();
  listedTasks_.clear();
  auto processes = Processes().List();
  if (processes.ok()) {
    std::vector<host::HostProcess>& all = *processes;
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.exe < b.exe; });
    for (const host::HostProcess& p : all) {
      if (static_cast<int>(listedTasks_.size()) >= kLineLimit) break;
      listedTasks_[p.id] = p;
      w_.AddListLine(p.exe, 0, p.id);
    }
  }
  w_.list1_[1]->hide();
  w_.FinishList(0);
}

bool StatusViews::HasNetworkLibrary() {
  const std::string library = platform::NetworkLibraryPath(w_.sv_.isNt);
  auto drive = w_.sv_.machine.Files(library[0], false);
  platform::files::FileInfo info;
  return drive.ok() && (*drive)->Stat(library, info) == 0 && !info.isFolder;
}

void StatusViews::ListLanUsers() {
  w_.list1_[1]->clear();
  w_.list1_[kNameList]->clear();
  listedSessions_.clear();
  w_.list1_[1]->show();
  const std::filesystem::path file = w_.sv_.machine.LanSessionFile();
  if (file.empty() || !HasNetworkLibrary()) return;
  auto sessions = platform::LanSessions(file).List();
  if (!sessions.ok()) {
    ErrTrap(w_.sv_.infra.Errors, "EC", 0);
    if (w_.sv_.infra.Errors.ErrorText.empty()) w_.sv_.infra.Errors.ErrorText = sessions.error().message;
    return;
  }
  listedSessions_ = *sessions;
  for (std::size_t i = 0; i < listedSessions_.size(); ++i) {
    w_.AddListLine(listedSessions_[i].computer + ":  " + listedSessions_[i].user, 1, static_cast<std::int64_t>(i));
  }
  w_.SetCaption(std::string(kModeLanUsers) + " (" + std::to_string(w_.list1_[1]->count()) + ")");
  w_.FinishList(1);
}

void StatusViews::ShowLog() {
  w_.list1_[1]->clear();
  Infra& infra = w_.sv_.infra;
  if (infra.services.logStore != nullptr && !infra.Log.LogFile.empty()) {
    const std::string text = infra.services.logStore->ReadAll(infra.Log.LogFile);
    std::size_t at = 0;
    while (at < text.size() && w_.list1_[1]->count() < kLineLimit) {
      std::size_t eol = text.find('\n', at);
      if (eol == std::string::npos) eol = text.size();
      std::string line = text.substr(at, eol - at);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      w_.AddListLine(line, 1);
      at = eol + 1;
    }
  }
  w_.FinishList(1);
}

// ---- Close and Clear -----------------------------------------------------------

void StatusViews::CloseSelected() {
  const std::string& m = w_.mode_;
  if (m == kModeActiveWindows) {
    CloseWindows();
  } else if (m == kModeOpenTasks) {
    CloseTask();
  } else if (m == kModeLanUsers) {
    DisconnectUsers();
  }
}

void StatusViews::CloseWindows() {
  QListWidget* l = w_.list1_[0];
  std::vector<std::uint32_t> handles;
  for (int i = 0; i < l->count(); ++i) {
    if (l->item(i)->isSelected()) handles.push_back(static_cast<std::uint32_t>(l->item(i)->data(Qt::UserRole).toLongLong()));
  }
  // A window that does not take part in the close protocol is left as it is.
  for (std::uint32_t h : handles) Windows().AskToClose(h);
  w_.Pump();
  ListWindows();
}

void StatusViews::CloseTask() {
  if (w_.ToolMsg(kCloseTaskText, 52, "") != platform::kIdYes) return;
  // Only the current line's process, and only when that line is selected:
  // a line that merely has the focus was not chosen.
  QListWidgetItem* current = w_.list1_[0]->currentItem();
  if (current != nullptr && current->isSelected()) {
    const std::int64_t id = current->data(Qt::UserRole).toLongLong();
    auto it = listedTasks_.find(id);
    // A process that has ended, or whose id now names another, is not
    // signalled; the refreshed list shows what runs now.
    if (it != listedTasks_.end()) (void)Processes().TerminateIfSame(it->second);
  }
  w_.Pump();
  WaitWithEvents(500);
  ListTasks();
}

void StatusViews::DisconnectUsers() {
  const std::filesystem::path file = w_.sv_.machine.LanSessionFile();
  QListWidget* l = w_.list1_[1];
  platform::LanSessions store(file);
  for (int i = l->count() - 1; i >= 0; --i) {
    if (!l->item(i)->isSelected()) continue;
    const std::size_t at = static_cast<std::size_t>(l->item(i)->data(Qt::UserRole).toLongLong());
    if (at >= listedSessions_.size() || file.empty()) continue;
    const platform::LanSession& s = listedSessions_[at];
    // Errors are ignored: a session that is already gone is what was wanted.
    if (w_.sv_.isNt) {
      (void)store.Remove("\\\\" + s.computer, s.user);
    } else {
      (void)store.RemoveByKey(s.computer, s.key);
    }
  }
  ListLanUsers();
}

void StatusViews::ClearLog() {
  Infra& infra = w_.sv_.infra;
  if (infra.services.logStore != nullptr && !infra.Log.LogFile.empty()) {
    infra.services.logStore->Remove(infra.Log.LogFile);
  }
  w_.list1_[1]->clear();
  for (int i : {3, 6, 7}) w_.fileItem_[i]->setEnabled(false);
}

void StatusViews::Stop() {
  watchTimer_.stop();
  panelTimer_.stop();
  if (statsStarted_) {
    dynData_.Read("PerfStats\\StopStat", "KERNEL\\CPUUsage");
    statsStarted_ = false;
  }
}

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

// ---- Panels -------------------------------------------------------------------

void StatusViews::RefreshMemory() {
  if (memoryPanel_ == nullptr) return;
  auto text = sv_.meminfo ? sv_.meminfo() : host::ReadProcText("/proc/meminfo");
  host::MemoryFigures figures;
  if (text.ok()) {
    auto parsed = host::ParseMeminfo(*text);
    if (parsed.ok()) figures = *parsed;
  }
  const MemoryLabels labels = MakeMemoryLabels(figures, PagingWord());
  memoryGauge_->setValue(labels.drawn ? labels.usedPercent : 0);
  label1_[0]->setText(Q(labels.freePercent));
  label1_[1]->setText(Q(labels.totalPhysical));
  label1_[2]->setText(Q(labels.freePhysical));
  label1_[3]->setText(Q(labels.pagingMaximum));
  label1_[4]->setText(Q(labels.pagingCurrent));
  label1_[12]->setText(Q(labels.fileCache));
}

void StatusViews::RefreshProcessor() {
  if (processorPanel_ == nullptr || !statsStarted_) return;
  const std::optional<std::uint32_t> v = dynData_.Read("PerfStats\\StatData", "KERNEL\\CPUUsage");
  const std::int64_t usage = v ? static_cast<std::int64_t>(*v) : -1;
  processorGauge_->setValue(usage > 0 ? static_cast<int>(std::min<std::int64_t>(usage, 100)) : 0);
  label1_[5]->setText(Q(std::to_string(usage) + "% usage"));
}

void StatusViews::ShowWhatsRunning() {
  Stop();
  w_.Pump();
  whatsRunning_->hide();
  processorPanel_->hide();
  w_.fileMenu_->menuAction()->setVisible(true);
  w_.editMenu_->menuAction()->setVisible(true);
  // The same window becomes the Open tasks list.
  w_.mode_ = kModeOpenTasks;
  Load();
  w_.minHeight_ = 4272 / std::max(1, w_.sv_.TPY) + w_.menuBar_->sizeHint().height();
  w_.activated_ = false;
  w_.Relayout();
  w_.Activate();
}

}  // namespace zarnix::tools
