// The main window `Zarn`: drive panel, message list and progress panel,
// drive information panel, drive map with legend, status bar and menus.
// Its load step runs the whole start-up; its command driver runs every
// drive operation. Control names follow the window's design so tests and
// help topics can find them.
#pragma once

#include <QMainWindow>
#include <QTimer>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "app/AppHost.h"
#include "app/DriveEngine.h"
#include "app/MenuWindow.h"
#include "app/PassPanel.h"
#include "app/Preferences.h"
#include "app/ZarnServices.h"
#include "app/ZarnState.h"
#include "app/menus/MenuTree.h"
#include "app/menus/SystemControl.h"
#include "app/menus/WindowsTools.h"
#include "infra/DriveSummary.h"
#include "infra/ErrorState.h"
#include "infra/Infra.h"
#include "infra/UiHooks.h"
#include "platform/Clock.h"
#include "platform/MessageBoxService.h"

class QAction;
class QFrame;
class QGroupBox;
class QLabel;
class QListWidget;
class QMenu;
class QToolButton;

namespace zarnix::app {
class VmStagePanel;
}

namespace zarnix::tools {
class ToolsHost;
class Zudezi;
}  // namespace zarnix::tools

namespace zarnix::app {
namespace menus {
class MenuMachine;
}
namespace help {
class HelpWindow;
}

class BusyStrip;
class DriveInfoPanel;
class MapWidget;
class MenuCommands;

// Exit codes of the program.
inline constexpr int kExitOk = 0;
inline constexpr int kExitRunFailed = 1;  // an unattended run failed or was stopped
inline constexpr int kExitFatal = 2;      // start-up could not complete

inline constexpr const char* kCanceledText = "This operation was canceled";

class Zarn : public QMainWindow, public MenuWindow, private PassPanel {
 public:
  explicit Zarn(ZarnServices services, QWidget* parent = nullptr);
  ~Zarn() override;

  // The whole start-up. True when the window stays open for interactive
  // use; false when the program has ended during start-up (ExitCode()).
  bool Load(const std::string& commandLine);
  int ExitCode() const override { return exitCode_; }

  // Command driver and entry points.
  void RunCommand();
  void RunAnalyze() override;
  void RunDefragment() override;
  void SelectAndMap(int driveIndex) override;
  void RunDriveList(const std::string& letters);
  void RunGlobalDefrag() override;
  void BatchDefrag() override;
  // Tools, "&X free space...": overwrites the free space of a drive chosen
  // on the preferences page.
  void EraseFreeSpace();
  bool StopRequest();
  void StopImageClick();
  void CheckInterferingPrograms();
  void PreviousDrive();
  void NextDrive();

  // Window.
  void SelectDriveInList(int driveIndex);
  void ClearDriveDisplay() override;
  void LayoutWindow();
  void EnableMenus(bool on);
  void ShowStatusMessage(const std::string& text) override;
  // The virtual memory setup's stage panel `Text(4)`: shown on a stage
  // (`VmStage` -1, 1, 3, 4) or the Tools menu's first pass, hidden on any
  // other stage (the setup's end).
  void ShowVmStage(int vmStage);
  void ShowVmPreparing();
  void ShowMainWindow(int windowState);
  void ApplyTooltips(bool on) override;

  // Exit paths.
  void ExitProgram();
  void FatalExit(const std::string& message);
  void RestartSystem(char mode);
  void RestoreSystem(bool ask);
  void FreeResources();

  ZarnState& State() override { return s_; }
  PreferencesOpener& Preferences() { return sv_.preferences; }
  ErrorState& Errors() override { return err_; }
  MapWidget* Map() const { return picMap_; }
  const VolumeSummary& LastSummary() const { return summary_; }
  std::vector<std::string> LogLines() const;
  bool IsDriveListed(int driveIndex) const;
  // A listed drive that is a folder of the host: files only, no volume to work.
  bool IsHostFolderDrive(int driveIndex) const { return hostFolderDrives_.count(driveIndex) != 0; }
  // The listed drive's file system ("FAT32", "NTFS"); empty for a host folder or an unlisted drive.
  std::string DriveFileSystem(int driveIndex) const;
  // Takes over the settings a preferences page changed into the window's own copies.
  void FollowSettings();

  // The tools window: modal on a mode key, or the modeless Detail of a map cell.
  void ShowToolWindow(const std::string& mode) override;
  tools::Zudezi* DetailWindow() const { return detail_; }
  // What a click on the map cell does (the Detail of its files).
  void ClickMapCell(int cell);

  // Menus.
  // Shows and hides the menu items for the machine (start-up, after the
  // settings are read).
  void SetUpMenus();
  menus::MenuFacts MenuFactsOfMachine() const;
  menus::SystemControl& SystemEntries() { return systemControl_; }
  // The help on its contents page (the shared ShowHelp routine: during an
  // unattended stage a message says help is not available instead).
  void ShowHelpContents() override;
  // The help window itself, on a topic (help::HelpBook::kContents for the contents).
  void OpenHelpWindow(const std::string& topic);
  help::HelpWindow* HelpWindowShown() const { return helpWindow_; }
  // Ends the program and records a restart of the machine.
  void ExitAndRestart(char mode) override;

 protected:
  void closeEvent(QCloseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void PlaceStagePanel();
  // What a running pass shows (PassPanel).
  void DrawMapCell(int cell, engine::CellKind kind) override;
  void ClearMapCells() override;
  void SetStatusPath(const std::string& path) override;
  void SetProgressCaption(const std::string& caption) override;
  void SetProgressPair(int pair, const std::string& name, const std::string& value) override;
  void AddLogLine(const std::string& line) override;
  void DrawFragmentationBar(const engine::FragmentationBar& bar) override;
  void ListFileInUse(char tag, const std::string& path, std::int32_t fileIndex) override;
  void PulseBusyIndicator(std::uint64_t nowMs) override;

  void BuildControls();
  void BuildMenus();
  void ComputeLayoutMetrics();
  void ApplyDisplayDepth();
  void ListDrives();
  void ReadStartupSettings(bool startedWithoutArguments);
  void SizeWindow(int heightUnits, int widthUnits);
  bool RunModes();
  void ShowCleanEnvironmentNotice();
  void InteractiveStart(bool batchAsked, bool scheduleAsked);
  bool PrepareUnattendedRun();
  bool StartupsLeftSuspended();
  void Timer1Tick();
  // After the box changed size: the last analysis' map at the new scale
  // (from the cells drawn before), or a quick map when there is none.
  void RemapAfterResize(const std::vector<CellKind>& previousCells, std::int64_t previousClustersPerCell);
  void MapClick(int x, int y);
  void StartupReport() override;
  void SwapCommandImages(bool enabled);
  void ResetProgressPanel();
  // The steps of RunCommand.
  struct PassWindowHold;
  void PrepareWindowForPass(bool full, bool restartStage, PassWindowHold& hold);
  void RestoreWindowAfterPass(bool restartStage, const PassWindowHold& hold);
  PassRequest PassRequestFor(bool full, bool defrag);
  void RunPassAndShowIt(bool full, bool defrag);
  void AfterPass(bool full, bool defrag);
  void ReportAfterCommand();
  // The steps of Load; each false when it ended the program.
  bool LoadResources();
  bool LoadFolders();
  bool CheckSystemAndPaths();
  void SetMemoryLimits();
  bool TakeCommandLine(const std::string& commandLine, bool& interactive);
  void PrepareWindow(bool startedWithoutArguments, bool interactive);
  bool FinishEarlierWork();
  void LoadErrorHandler(std::int32_t errorNumber);
  bool HandleKey(int key, Qt::KeyboardModifiers mods);
  void EndProgram(int code) override;
  bool IsNtEdition() const;
  std::string TodayText();
  void CommandImageClicked(int index);
  void ListFilesImageClick();
  void OpenCellDetail(int cell, std::int64_t firstCluster);
  void ApplyMenuStates(const std::vector<menus::MenuItemState>& states);
  void SetWhatsThisTopics();
  // The menu commands' view of the window.
  void ClearStatusLine() override;
  void SetFileSearch(const std::string& extensions, const std::string& title) override;
  void ShowNetStatus() override;
  void CloseWindow() override;

  class WindowHooks;
  class DriveFacts;

  ZarnServices sv_;
  ZarnState s_;
  ErrorState& err_;
  std::unique_ptr<WindowHooks> hooks_;
  std::unique_ptr<DriveFacts> facts_;
  VolumeSummary summary_;
  int exitCode_ = kExitOk;
  bool unattendedRunFailed_ = false;
  bool suppressListClick_ = false;
  bool resourcesHeld_ = false;
  bool hasNtfsDrive_ = false;
  std::map<int, int> driveListIndex_;  // drive index -> row of List1
  std::map<int, std::string> driveFileSystem_;  // drive index -> "FAT32", "NTFS", ...
  std::set<int> hostFolderDrives_;              // listed drives the engine cannot work
  QSize savedSize_;

  // Controls.
  QFrame* text1_ = nullptr;
  QListWidget* list1_ = nullptr;
  std::map<int, QToolButton*> image1_;
  QListWidget* txtLog_ = nullptr;
  QFrame* text0_ = nullptr;
  QGroupBox* progress_ = nullptr;
  std::map<int, QLabel*> label_;  // the progress panel's captions and figures, by index
  QLabel* messageBox_ = nullptr;    // "Label(13)": a message over the log panel
  QLabel* statusLine_ = nullptr;    // "Label(14)": the status line along the bottom
  BusyStrip* text3_ = nullptr;
  QFrame* text4_ = nullptr;
  std::unique_ptr<VmStagePanel> stagePanel_;
  DriveInfoPanel* text2_ = nullptr;
  MapWidget* picMap_ = nullptr;
  QListWidget* lstInuse_ = nullptr;
  QTimer timer1_;
  std::map<std::string, QAction*> actions_;
  std::map<std::string, QMenu*> menus_;  // object name -> menu, submenus included
  std::vector<QMenu*> topMenus_;
  menus::SystemControl systemControl_;
  std::unique_ptr<MenuCommands> menuCommands_;  // what the menu items do
  help::HelpWindow* helpWindow_ = nullptr;
  std::map<int, QString> imageTips_;
  tools::Zudezi* detail_ = nullptr;
  std::string findExtensions_;
  std::string findTitle_;
};

}  // namespace zarnix::app
