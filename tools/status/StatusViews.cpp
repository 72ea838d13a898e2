/*
 * Carries out the status views that the tools window hands over by mode. The window calls Load
 * first (menus, sizes, panels), then Relayout, then Build, which fills the lists and starts the
 * timers. CloseSelected and ClearLog answer the File command, and Stop ends both timers and the
 * processor statistics. listedTasks_ and listedSessions_ record what the lists show, so Close and
 * Disconnect resolve each selected line through its item data: a process id, or an index into the
 * sessions. Host process and window sources are made on first use, and only when StatusSources
 * supplies none.
 */
#include "tools/status/StatusViews.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QThread>
#include <algorithm>

#include "infra/ErrorState.h"
#include "infra/LogStore.h"
#include "infra/Messages.h"
#include "platform/MessageBoxService.h"
#include "platform/host/ProcessExecutables.h"
#include "tools/status/StatusLines.h"
#include "tools/ToolModes.h"
#include "tools/Zudezi.h"
#include "tools/status/WindowLines.h"

namespace zarnix::tools {

namespace host = platform::host;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The list the LAN users view clears alongside list 1, and whose font the Net status header
// copies.
constexpr int kNameList = 2;

}  // namespace

// Compares the mode's text against each of the seven mode constants; any other mode is not served
// here.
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
  // The watch timer repeats; its interval is not set here.
  watchTimer_.setSingleShot(false);
  connect(&watchTimer_, &QTimer::timeout, this, [this] { WatchTick(); });
  // A single timer drives both panels, and the current mode picks which refresh runs, so a tick in
  // any other mode does nothing.
  connect(&panelTimer_, &QTimer::timeout, this, [this] {
    if (w_.mode_ == kModeMemory) RefreshMemory();
    if (w_.mode_ == kModeProcessor) RefreshProcessor();
  });
}

StatusViews::~StatusViews() = default;

// An injected table wins; otherwise a host table is created on the first call and kept in
// hostProcesses_ for the object's lifetime.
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

// The word is passed to MemoryPanel: "pagefile" when isNt is set, "swapfile" otherwise.
std::string StatusViews::PagingWord() const { return w_.sv_.isNt ? "pagefile" : "swapfile"; }

void StatusViews::Beep() {
  if (sv_.beep) {
    sv_.beep();
  } else {
    QApplication::beep();
  }
}

// Waits about ms milliseconds while still handling events, so the window keeps painting; each pass
// handles up to 20 ms of events and then sleeps 10 ms. When ms is 0 or less it returns at once.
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
  // Clamped to at least 1 so the minimum-width divisions below cannot divide by zero.
  const int tpx = std::max(1, w_.sv_.TPX);
  auto hideEdit234 = [this] {
    for (int i : {2, 3, 4}) w_.editItem_[i]->setVisible(false);
  };
  auto closeVerb = [this] {
    w_.fileItem_[3]->setText("&Close");
    w_.deleteVerb_ = "&Close";
  };
  // Runs before the branches because they hide View items that BuildMenus creates.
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
    // Hides both address choices and leaves Refresh (item 2) as the only View entry.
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
    // Set before the panel is built, because BuildProcessorPanel uses minWidth_ as the floor for
    // the panel's width.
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
    // Unlike the Close modes, which set the verb to "&Close", the log leaves deleteVerb_ empty.
    w_.deleteVerb_.clear();
  }
}

void StatusViews::BuildMenus() {
  // Builds the items only once. Load runs again when ShowWhatsRunning switches mode, and a second
  // pass would otherwise add duplicate items.
  if (viewItem_[0] != nullptr) return;
  const char* captions[] = {"IP addresses (fast)", "Domain addresses (slow)", "Refresh"};
  for (int i = 0; i < 3; ++i) {
    // The separator takes the name View_(2), so Refresh is named View_(3) while staying at index 2
    // of viewItem_.
    if (i == 2) w_.viewMenu_->addSeparator()->setObjectName("View_(2)");
    QAction* a = w_.viewMenu_->addAction(captions[i]);
    a->setObjectName(Q("View_(" + std::to_string(i == 2 ? 3 : i) + ")"));
    // Only the two address choices are checkable; Refresh is a plain action.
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
  // The two address items are exclusive: exactly one of them is ticked, following domainTicked_.
  viewItem_[0]->setChecked(!domainTicked_);
  viewItem_[1]->setChecked(domainTicked_);
  watchItem_->setChecked(watchTicked_);
}



void StatusViews::Relayout() {
  const int top = w_.menuBar_->sizeHint().height();
  // A visible panel takes the area below the menu bar, and every list is hidden behind it.
  if (memoryPanel_ != nullptr && !memoryPanel_->isHidden()) {
    memoryPanel_->setGeometry(0, top, w_.width(), memoryPanel_->height());
    for (QListWidget* l : w_.list1_) l->hide();
  }
  if (processorPanel_ != nullptr && !processorPanel_->isHidden()) {
    processorPanel_->setGeometry(0, top, w_.width(), processorPanel_->height());
    for (QListWidget* l : w_.list1_) l->hide();
    // The description sits just below the panel, the check box below it.
    const int descTop = top + processorPanel_->height() + 2;
    // A hidden description takes no height, which moves the check box up to just below the panel.
    const int descH = w_.descriptionShown_ ? w_.description_->heightForWidth(w_.width() - 8) : 0;
    w_.description_->setGeometry(4, descTop, w_.width() - 8, std::max(0, descH));
    whatsRunning_->adjustSize();
    whatsRunning_->move(4, descTop + descH + 6);
    const int needed = whatsRunning_->y() + whatsRunning_->height() + 6;
    // The window is only ever enlarged here, never shrunk.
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
    // Reading StartStat begins the statistics. statsStarted_ lets RefreshProcessor read and makes
    // Stop send StopStat, and the immediate refresh fills the gauge before the first tick.
    dynData_.Read("PerfStats\\StartStat", "KERNEL\\CPUUsage");
    statsStarted_ = true;
    RefreshProcessor();
    // An interval of 0 leaves the timer stopped.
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
  // A stable sort keeps windows with the same caption in the order the host listed them.
  std::stable_sort(lines.begin(), lines.end(), [](const WindowLine& a, const WindowLine& b) { return a.text < b.text; });
  for (const WindowLine& l : lines) w_.AddListLine(l.text, 0, static_cast<std::int64_t>(l.handle));
  w_.list1_[1]->hide();
  w_.FinishList(0);
}

void StatusViews::ListTasks() {
  w_.list1_[0]->clear();
  listedTasks_.clear();
  // If the table cannot be read, the list stays empty. Each shown line is stored in listedTasks_
  // under its process id, the same value the item carries for CloseTask, and lines past kLineLimit
  // are dropped.
  auto lines = OpenTasks(Processes(), w_.sv_.machine.MachineProgramsFile());
  if (lines.ok()) {
    for (TaskLine& line : *lines) {
      if (static_cast<int>(listedTasks_.size()) >= kLineLimit) break;
      const std::int64_t id = line.process.id;
      w_.AddListLine(line.text, 0, id);
      listedTasks_[id] = std::move(line);
    }
  }
  w_.list1_[1]->hide();
  w_.FinishList(0);
}

void StatusViews::ListLanUsers() {
  w_.list1_[1]->clear();
  w_.list1_[kNameList]->clear();
  listedSessions_.clear();
  w_.list1_[1]->show();
  // When the view is not served, the list stays cleared and shown and the caption is left
  // unchanged.
  if (!LanUsersServed(w_.sv_.machine, w_.sv_.isNt)) return;
  auto sessions = LanUsers(w_.sv_.machine, w_.sv_.isNt);
  if (!sessions.ok()) {
    // A failure is trapped, and the sessions' message is used only when the trap leaves ErrorText
    // empty.
    ErrTrap(w_.sv_.infra.Errors, "EC", 0);
    if (w_.sv_.infra.Errors.ErrorText.empty()) w_.sv_.infra.Errors.ErrorText = sessions.error().message;
    return;
  }
  // The sessions are kept so that DisconnectUsers can turn an item's stored index back into the
  // session it shows.
  listedSessions_ = *sessions;
  for (std::size_t i = 0; i < listedSessions_.size(); ++i) {
    w_.AddListLine(listedSessions_[i].computer + ":  " + listedSessions_[i].user, 1, static_cast<std::int64_t>(i));
  }
  // The caption is the mode name followed by the line count in parentheses.
  w_.SetCaption(std::string(kModeLanUsers) + " (" + std::to_string(w_.list1_[1]->count()) + ")");
  w_.FinishList(1);
}

void StatusViews::ShowLog() {
  w_.list1_[1]->clear();
  Infra& infra = w_.sv_.infra;
  if (infra.services.logStore != nullptr && !infra.Log.LogFile.empty()) {
    const std::string text = infra.services.logStore->ReadAll(infra.Log.LogFile);
    std::size_t at = 0;
    // Splits the log text at '\n' and drops a trailing '\r', so "a\r\nb\n" gives the lines "a" and
    // "b". A final newline adds no empty line because the loop stops once at reaches the text's
    // end, and reading stops at kLineLimit lines.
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
    // All selected handles are collected before any window is asked to close.
    if (l->item(i)->isSelected()) handles.push_back(static_cast<std::uint32_t>(l->item(i)->data(Qt::UserRole).toLongLong()));
  }
  // A window that does not take part in the close protocol is left as it is.
  for (std::uint32_t h : handles) Windows().AskToClose(h);
  w_.Pump();
  // The list is rebuilt after pumping events, so it shows only the windows that remain.
  ListWindows();
}

std::string CloseTaskQuestion(const std::string& processName) {
  return "Close " + processName + "?\r\r" + kCloseTaskText;
}

void StatusViews::CloseTask() {
  // Only the current line's process, and only when that line is selected:
  // a line that merely has the focus was not chosen. With nothing chosen
  // there is nothing to ask about.
  QListWidgetItem* current = w_.list1_[0]->currentItem();
  if (current == nullptr || !current->isSelected()) return;
  const auto it = listedTasks_.find(current->data(Qt::UserRole).toLongLong());
  // A line whose id is no longer recorded is ignored, and this program's own process is never
  // offered for closing.
  if (it == listedTasks_.end() || it->second.process.id == host::OwnProcessId()) return;
  const host::HostProcess chosen = it->second.process;
  // The process is ended only when the user answers Yes to the question.
  if (w_.ToolMsg(CloseTaskQuestion(it->second.name), 52, "") != platform::kIdYes) return;
  // The identity (id, start time, executable) is checked again just before
  // the signal: a process that has ended, or whose id now names another,
  // is not signalled; the refreshed list shows what runs now.
  (void)Processes().TerminateIfSame(chosen);
  w_.Pump();
  // Allows half a second for the process to end before the list is read again.
  WaitWithEvents(500);
  ListTasks();
}

void StatusViews::DisconnectUsers() {
  // The store is fetched once. Without a store, every selected line is skipped and the list is
  // simply refreshed.
  std::optional<platform::LanSessions> store = w_.sv_.machine.LanSessionStore();
  QListWidget* l = w_.list1_[1];
  for (int i = l->count() - 1; i >= 0; --i) {
    if (!l->item(i)->isSelected()) continue;
    // The item data is an index into listedSessions_; an index outside it is skipped.
    const std::size_t at = static_cast<std::size_t>(l->item(i)->data(Qt::UserRole).toLongLong());
    if (at >= listedSessions_.size() || !store) continue;
    const platform::LanSession& s = listedSessions_[at];
    // Errors are ignored: a session that is already gone is what was wanted.
    if (w_.sv_.isNt) {
      (void)store->Remove("\\\\" + s.computer, s.user);
    } else {
      (void)store->RemoveByKey(s.computer, s.key);
    }
  }
  // The list is reread, so sessions that are really gone disappear from it.
  ListLanUsers();
}

void StatusViews::ClearLog() {
  Infra& infra = w_.sv_.infra;
  if (infra.services.logStore != nullptr && !infra.Log.LogFile.empty()) {
    // The log file is removed only when a store and a file name exist; the list is cleared either
    // way.
    infra.services.logStore->Remove(infra.Log.LogFile);
  }
  w_.list1_[1]->clear();
  // After the log is cleared, File items 3, 6 and 7 are disabled.
  for (int i : {3, 6, 7}) w_.fileItem_[i]->setEnabled(false);
}

void StatusViews::Stop() {
  watchTimer_.stop();
  panelTimer_.stop();
  // StopStat is sent once for each StartStat. Clearing the flag keeps a second Stop from repeating
  // it and stops RefreshProcessor from reading.
  if (statsStarted_) {
    dynData_.Read("PerfStats\\StopStat", "KERNEL\\CPUUsage");
    statsStarted_ = false;
  }
}

}  // namespace zarnix::tools
