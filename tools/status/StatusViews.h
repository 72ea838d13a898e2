// The status views of the tools window: Active windows, Open tasks, LAN
// users, Net status (with its watch), Processor usage, Memory usage and
// the Zarnix log. The window hands its mode here when the mode is one of
// these; the views fill the window's lists and panels and answer its
// Close (or Clear) command.
#pragma once

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/DynData.h"
#include "platform/host/HostProcesses.h"
#include "platform/host/TopWindows.h"
#include "platform/machine/LanSessions.h"
#include "tools/status/StatusSources.h"
#include "tools/status/TaskLines.h"

class QAction;
class QCheckBox;
class QFrame;
class QLabel;
class QProgressBar;

namespace zarnix::tools {

class Zudezi;

inline constexpr const char* kNetChangedText = "Net status has changed.\rWatch canceled.";
inline constexpr const char* kCloseTaskText =
    "Closing critical tasks may cause your system to stop\rresponding.Are you sure you want to continue?";
// The Close question of Open tasks: the process it will end, named as its
// line names it, then the warning.
std::string CloseTaskQuestion(const std::string& processName);

class StatusViews final : public QObject {
 public:
  StatusViews(Zudezi& window, StatusSources sources);
  ~StatusViews() override;

  static bool Serves(const std::string& mode);

  // The window's load step for the mode: menus, headers, panels, sizes.
  void Load();
  // Places the panels after the window laid itself out.
  void Relayout();
  // The mode's builder (the activation step).
  void Build();
  // File › Close on the selected lines (Active windows, Open tasks, LAN users).
  void CloseSelected();
  // File › Clear in the log.
  void ClearLog();
  // The window closes: timers stop, the statistics end.
  void Stop();

  // Net status.
  bool NetStatus();
  void ToggleWatch();
  void WatchTick();
  // View menu: 0 "IP addresses (fast)", 1 "Domain addresses (slow)", 2 "Refresh".
  void ChooseView(int item);
  bool Watching() const { return watchTicked_; }
  bool DomainNames() const { return domainTicked_; }
  bool WatchTimerActive() const { return watchTimer_.isActive(); }
  const std::vector<std::string>& ReferenceLines() const { return reference_; }

  // Panels.
  void RefreshMemory();
  void RefreshProcessor();
  void ShowWhatsRunning();

 private:
  void BuildMenus();
  void BuildMemoryPanel();
  void BuildProcessorPanel();
  void ListWindows();
  void ListTasks();
  void ListLanUsers();
  void ShowLog();
  void CloseWindows();
  void CloseTask();
  void DisconnectUsers();
  void SyncTicks();
  void Beep();
  void WaitWithEvents(int ms);
  std::string PagingWord() const;
  platform::host::ProcessTable& Processes();
  platform::host::WindowSystem& Windows();

  Zudezi& w_;
  StatusSources sv_;
  std::unique_ptr<platform::host::ProcessTable> hostProcesses_;
  std::unique_ptr<platform::host::WindowSystem> hostWindows_;
  platform::host::DynDataRoot dynData_;

  std::map<std::int64_t, TaskLine> listedTasks_;
  std::vector<platform::LanSession> listedSessions_;

  // Net status: the comparison list of a watch pass and the reference the
  // watch compares against (both hidden), and the menu ticks.
  std::vector<std::string> comparison_;
  std::vector<std::string> reference_;
  bool watchTicked_ = false;
  bool domainTicked_ = false;
  bool watchBusy_ = false;
  QTimer watchTimer_;
  QTimer panelTimer_;
  bool statsStarted_ = false;

  QAction* viewItem_[3] = {nullptr, nullptr, nullptr};
  QAction* watchItem_ = nullptr;
  QFrame* memoryPanel_ = nullptr;
  QFrame* processorPanel_ = nullptr;
  QProgressBar* memoryGauge_ = nullptr;
  QProgressBar* processorGauge_ = nullptr;
  std::map<int, QLabel*> label1_;
  QCheckBox* whatsRunning_ = nullptr;
};

}  // namespace zarnix::tools
