// The tools window `Zudezi`: one list window opened in one of its modes
// (ToolModes.h). It owns three lists (the sorted work list `List1(0)`, the
// plain display list `List1(1)`, the hidden name store `List1(2)`), the
// column headers, the progress box, the description line, the find box,
// the File and Edit menus with their keys and context menu, and the
// geometry each remembering mode keeps between openings. Each mode family
// fills the lists through the builder calls below; controls carry their
// design names as objectName so tests drive the window by name.
#pragma once

#include <QDialog>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "infra/Infra.h"
#include "tools/AnalysisQuery.h"
#include "tools/FileLines.h"
#include "tools/HostLauncher.h"
#include "tools/ListPrinter.h"
#include "tools/RecycleDelete.h"
#include "tools/ToolMachine.h"
#include "tools/status/StatusSources.h"

class QAction;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QMenuBar;
class QPushButton;
class QToolButton;

namespace zarnix::tools {

class ProgressBox;
class StatusViews;
namespace checkdisk {
class CheckDiskHost;
class ModePanel;
}  // namespace checkdisk

struct ZudeziServices {
  ToolMachine& machine;
  Infra& infra;  // messages, settings ("BigMegs"), error state, run mode
  // The last analysis of the current drive; nullptr when there is none.
  AnalysisQuery* analysis = nullptr;
  // nullptr: Qt's print support on the default printer.
  ListPrinter* printer = nullptr;
  // Asks for the file a list is saved to: a full Windows path on one of
  // the machine's drives, or empty when the user cancels. nullptr: the
  // save dialog over the machine's drives (SaveListDialog).
  std::function<std::string(QWidget* owner)> savePicker;
  // Open and Open With on a host-folder drive's file; nullptr: the
  // desktop's (DesktopLauncher).
  HostLauncher* launcher = nullptr;
  // The File search item's extension list and title (" files" mode).
  std::string findExtensions;
  std::string findTitle;
  // Detail: the first cluster of the clicked map cell; onClose removes
  // its highlight.
  std::int64_t detailFirstCluster = 0;
  std::function<void()> onClose;
  // Check disk and the drive test: the drive they work on; nullptr when
  // the current drive has no volume.
  checkdisk::CheckDiskHost* checkDisk = nullptr;
  bool isNt = true;
  bool unattended = false;
  int TPX = 15;  // layout units per pixel
  int TPY = 15;
  // The status views' sources (the host's unless a test hands others).
  StatusSources status;
};

// Geometry kept between openings (memory only).
struct ToolWindowMemory {
  std::string LastGeometryMode;
  int SavedListHeight = 0, SavedListLeft = 0, SavedListTop = 0, SavedListWidth = 0;
};
ToolWindowMemory& GeometryMemory();
void ResetGeometryMemory();

class Zudezi : public QDialog {
 public:
  Zudezi(ZudeziServices services, std::string mode, QWidget* parent = nullptr);
  ~Zudezi() override;

  const std::string& Mode() const { return mode_; }
  // Runs the activation step (the mode's builder) once; called from the
  // first show, and by tests that drive the window without an event loop.
  void Activate();

  // Builder calls.
  void PrepareList();
  void AddListLine(const std::string& text, int list, std::int64_t itemData = 0);
  void FinishList(int list);
  void ShowDescription(const std::string& text);
  void DrawProgress(int value);
  std::int32_t ToolMsg(const std::string& prompt, std::int32_t style, const std::string& title);
  // Work lines into the sorted list, then display lines into the plain list
  // and the caption with the count.
  void FormatFileLines(const std::vector<WorkLine>& lines, const std::string& caption, std::int32_t bytesPerSector);

  // Commands (menus, keys, context menu).
  void OpenCommand(const std::string& verb);
  void DeleteCommand();
  void PrintList();
  void SaveList();
  void ExitCommand();
  void FindCommand();
  void FindNext();
  void SelectAll();
  void InvertSelection();

  // Mode families.
  void StartLargeFiles(const std::string& thresholdText);
  void ShowTab(int kind);

  // For the mode families that keep a panel of their own (tools/checkdisk).
  ZudeziServices& Services() { return sv_; }
  void SetBusy(bool on) { busy_ = on; }
  void SetCaptionText(const std::string& text) { SetCaption(text); }
  void ProcessEvents() { Pump(); }
  // Gives the drive back and closes the window.
  void CloseToolWindow();
  // The File menu enabled, with Print list and Save list when the list has lines.
  void EnableFileMenuFor(int list);
  // The list scrolls sideways as far as its widest line reaches.
  void FitHorizontalExtent(int list);
  QMenuBar* MenuBar() const { return menuBar_; }

  bool Busy() const { return busy_; }
  int ActiveList() const;
  QListWidget* List(int i) const { return list1_[i]; }
  std::vector<std::string> Lines(int list) const;
  // The lines as Save list and Print list write them: in the " files"
  // mode each name the list shows shortened is given back whole.
  std::vector<std::string> FullLines(int list) const;
  std::string Caption() const { return caption_; }
  // The status views of a status mode; nullptr in other modes.
  StatusViews* Status() const { return status_.get(); }

 protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* e) override;
  void done(int r) override;

 private:
  friend class StatusViews;
  void BuildControls();
  void BuildMenus();
  void LoadLayout();
  void Relayout();
  void SetCaption(const std::string& text);
  bool Cancelled() const;
  void Pump();
  std::vector<int> SelectedRows(int list) const;
  void ContextMenu(int list, const QPoint& pos);
  // Open ("open") or Open With ("openwith") of a file of the machine.
  void OpenOnHost(const std::string& verb, const std::string& target);
  void SaveGeometryMemory();
  void EnableEdit(bool on);

  // Builders.
  void RunBuilder();
  void ListLargeFiles(const std::string& caption);
  void FindDuplicates();
  void ListEngineFiles(int kind, const std::string& caption);
  void ListClusterDetail();
  void ListFolderFiles(int kind, const std::string& folder, const std::string& caption);
  void ListUrlCache();
  void ListRecycleBin();
  // Delete actions.
  void DeleteSelectedFiles(const std::string& caption);
  void DeleteDuplicates();
  void DeleteTempFiles();
  void RestoreSelected();
  void DeleteUrls(int count);
  bool ConfirmDelete(const std::vector<std::string>& paths);
  // Asks ConfirmDelete, then sends the paths to the recycle folders; No
  // leaves them all, each counted as not deleted.
  DeleteResult ConfirmedDelete(const std::vector<std::string>& paths);
  // The time recorded with what a delete recycles (seconds since 1970).
  std::int64_t DeleteTime() const;

  ZudeziServices sv_;
  std::string mode_;
  std::string caption_;
  bool busy_ = false;
  bool activated_ = false;
  bool wasActive_ = false;
  bool suppressClick_ = false;
  bool rememberGeometry_ = false;
  bool progressShown_ = false;
  bool descriptionShown_ = false;
  int findPosition_ = -1;
  int lastFound_ = -1;
  int progressCount_ = 0;
  int progressValue_ = 0;
  int widestLine_ = 0;
  int minWidth_ = 0;   // pixels
  int minHeight_ = 0;  // pixels
  int listTop_ = 0;
  int tabKind_ = 0;
  std::string deleteVerb_ = "&Delete";
  // Recycle Bin: the items behind the display lines, line for line.
  std::vector<RecycledLine> recycled_;
  std::int32_t bytesPerSector_ = 0;  // of the list's drive (0 = 512-byte units)
  std::int64_t largeFileBytes_ = 0;

  QMenuBar* menuBar_ = nullptr;
  QMenu* fileMenu_ = nullptr;
  QMenu* editMenu_ = nullptr;
  QMenu* viewMenu_ = nullptr;
  QMenu* watchMenu_ = nullptr;
  std::map<int, QAction*> fileItem_;
  std::map<int, QAction*> editItem_;
  QListWidget* list1_[3] = {nullptr, nullptr, nullptr};
  std::map<int, QLabel*> label2_;
  ProgressBox* progressBox_ = nullptr;
  QLabel* description_ = nullptr;
  QFrame* findBox_ = nullptr;
  QLineEdit* findText_ = nullptr;
  QPushButton* findCmd_[2] = {nullptr, nullptr};
  QFrame* tooltip_ = nullptr;
  QLabel* tooltipLabel_ = nullptr;
  QFrame* threshold_ = nullptr;
  QLineEdit* thresholdText_ = nullptr;
  QFrame* tabRow_ = nullptr;
  std::map<int, QToolButton*> tabs_;
  std::unique_ptr<StatusViews> status_;
  std::unique_ptr<checkdisk::ModePanel> panel_;
};

// The size a file list opens at on a screen with `available` room: wide
// enough for the columns and a path a few folders deep, within the screen,
// never below the window's minimum.
QSize ListWindowSize(const QSize& available, int minWidth, int minHeight);

// Opens the window: modal for every mode but "Detail", which is shown
// modelessly and returned (it deletes itself on close). Returns nullptr
// for modal modes, after the window has closed.
Zudezi* ShowToolWindow(ZudeziServices services, const std::string& mode, QWidget* parent);

}  // namespace zarnix::tools
