// The main window's ways into the tools window: the Tools menu's File
// search and Privacy and cleanup items, the list-files image and a click
// on the drive map (the modeless Detail of one cell).
#include <QAction>
#include <QApplication>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <cctype>

#include "app/CommandLine.h"
#include "app/MapWidget.h"
#include "app/Zarn.h"
#include "infra/Report.h"
#include "tools/ToolModes.h"
#include "tools/ToolsHost.h"
#include "tools/Zudezi.h"

namespace zarnix::app {

namespace {

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

void Zarn::InstallToolEntries() {
  if (sv_.tools == nullptr) return;
  // The menu tree may already hold the entries (hidden until this window
  // can serve them); otherwise they get a Tools menu of their own.
  QMenu* tools = findChild<QMenu*>("Tools");
  if (tools == nullptr) {
    tools = menuBar()->addMenu("&Tools");
    tools->setObjectName("Tools");
    topMenus_.push_back(tools);
  }
  auto entry = [this](QMenu* menu, const char* name, const char* caption) {
    QAction* a = findChild<QAction*>(name);
    if (a == nullptr) {
      a = menu->addAction(caption);
      a->setObjectName(name);
      a->setParent(this);
    }
    a->setVisible(true);
    return a;
  };
  QMenu* search = findChild<QMenu*>("Find_");
  if (search == nullptr) {
    search = tools->addMenu("&File search");
    search->setObjectName("Find_");
    search->menuAction()->setObjectName("Tools1(4)");
  }
  search->menuAction()->setVisible(true);
  connect(entry(search, "Find_(0)", "&Large files..."), &QAction::triggered, this,
          [this] { ShowToolWindow(tools::kModeLargeFiles); });
  search->addSeparator();
  for (const tools::FileSearchItem& item : tools::kFileSearchItems) {
    const std::string name = "Find_(" + std::to_string(item.index) + ")";
    connect(entry(search, name.c_str(), item.caption), &QAction::triggered, this, [this, item] {
      findExtensions_ = item.extensions;
      findTitle_ = tools::FindTitleOf(item.caption);
      ShowToolWindow(tools::kModeTypeFiles);
    });
  }
  QMenu* privacy = findChild<QMenu*>("Security_");
  if (privacy == nullptr) {
    privacy = tools->addMenu("&Privacy and cleanup");
    privacy->setObjectName("Security_");
    privacy->menuAction()->setObjectName("Security_Menu(0)");
  }
  privacy->menuAction()->setVisible(true);
  const std::pair<const char*, std::pair<const char*, const char*>> items[] = {
      {"Security_(0)", {"&Cookies...", tools::kModeCookies}},
      {"Security_(2)", {"&Internet temp files...", tools::kModeInternetTemp}},
      {"Security_(3)", {"&URL cache...", tools::kModeUrlCache}},
      {"Security_(4)", {"&Web content...", tools::kModeWebContent}},
      {"Security_(6)", {"&Temporary files...", tools::kModeTempFiles}},
  };
  for (const auto& [name, what] : items) {
    const std::string mode = what.second;
    connect(entry(privacy, name, what.first), &QAction::triggered, this, [this, mode] { ShowToolWindow(mode); });
  }
  RefreshToolEntries();
}

void Zarn::RefreshToolEntries() {
  if (sv_.tools == nullptr) return;
  tools::ToolMachine& m = sv_.tools->Machine();
  if (QAction* a = findChild<QAction*>("Security_(2)")) a->setEnabled(!m.InternetCacheFolder().empty());
  if (QAction* a = findChild<QAction*>("Security_(6)")) {
    // A temporary folder that is the Windows or system folder, or a drive
    // root, is never offered for cleaning.
    const std::string temp = Upper(m.TempFolder());
    a->setEnabled(temp.size() > 3 && temp != Upper(s_.WindowsDir) && temp != Upper(s_.SystemDir));
  }
}

void Zarn::ShowToolWindow(const std::string& mode) {
  if (sv_.tools == nullptr) return;
  std::vector<tools::ListedFile> listed;
  for (int i = 0; i < lstInuse_->count(); ++i) {
    tools::ListedFile f;
    const QListWidgetItem* it = lstInuse_->item(i);
    if (tools::ParseListedFile(it->text().toStdString(), it->data(Qt::UserRole).toInt(), f)) listed.push_back(f);
  }
  std::unique_ptr<tools::AnalysisQuery> query =
      s_.AnalysisValid ? sv_.tools->Analysis(std::move(listed)) : std::unique_ptr<tools::AnalysisQuery>();
  tools::ZudeziServices services{sv_.tools->Machine(), sv_.infra};
  services.analysis = query.get();
  services.savePicker = [this](QWidget* owner) { return sv_.tools->PickSaveFile(owner); };
  services.findExtensions = findExtensions_;
  services.findTitle = findTitle_;
  services.isNt = IsNtEdition();
  services.unattended = s_.Unattended;
  services.TPX = s_.TPX;
  services.TPY = s_.TPY;
  std::unique_ptr<tools::checkdisk::CheckDiskHost> checkDisk;
  if ((mode == tools::kModeCheckDisk || mode == tools::kModeDriveTest) && s_.CurrentDrive >= 0) {
    const auto row = driveListIndex_.find(s_.CurrentDrive);
    const std::string entry = row != driveListIndex_.end() && list1_->item(row->second) != nullptr
                                  ? list1_->item(row->second)->text().toStdString()
                                  : std::string();
    const int drive = s_.CurrentDrive;
    // A correction changed the drive under the last analysis.
    checkDisk = sv_.tools->CheckDisk(DriveLetterOf(drive), entry, [this, drive] {
      if (s_.CurrentDrive == drive) s_.AnalysisValid = false;
    });
    services.checkDisk = checkDisk.get();
  }
  tools::ShowToolWindow(std::move(services), mode, this);
}

void Zarn::ListFilesImageClick() {
  if (s_.CommandRunning || sv_.tools == nullptr) return;
  if (!s_.AnalysisValid) {
    RunAnalyze();
    if (!s_.AnalysisValid || err_.UserCancel) return;
  }
  ShowToolWindow(tools::kModeFragmented);
  StartupReport();
}

void Zarn::ClickMapCell(int cell) {
  if (s_.Closing || s_.CommandRunning || cell < 0 || summary_.ClustersPerCell <= 0) return;
  const std::int64_t firstCluster = static_cast<std::int64_t>(cell) * summary_.ClustersPerCell;
  if (firstCluster > summary_.LastCluster) {
    StartupReport();
    return;
  }
  OpenCellDetail(cell, firstCluster);
}

void Zarn::OpenCellDetail(int cell, std::int64_t firstCluster) {
  if (sv_.tools == nullptr) return;
  if (!s_.AnalysisValid) {
    RunAnalyze();
    if (!s_.AnalysisValid || err_.UserCancel) {
      StartupReport();
      return;
    }
  }
  if (detail_ != nullptr) detail_->close();
  std::vector<tools::ListedFile> listed;
  // Detail keeps its query for as long as it is open; the engine's tables
  // stay as the analysis left them because no command runs meanwhile.
  std::shared_ptr<tools::AnalysisQuery> query(sv_.tools->Analysis(std::move(listed)).release());
  picMap_->FrameClickedCell(cell);
  repaint();
  tools::ZudeziServices services{sv_.tools->Machine(), sv_.infra};
  services.analysis = query.get();
  services.detailFirstCluster = firstCluster;
  services.isNt = IsNtEdition();
  services.TPX = s_.TPX;
  services.TPY = s_.TPY;
  services.savePicker = [this](QWidget* owner) { return sv_.tools->PickSaveFile(owner); };
  services.onClose = [this, query]() mutable {
    picMap_->FrameClickedCell(-1);
    detail_ = nullptr;
    query.reset();
  };
  detail_ = tools::ShowToolWindow(std::move(services), tools::kModeDetail, this);
}

}  // namespace zarnix::app
