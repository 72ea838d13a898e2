// The main window's ways into the tools window: a mode key from the menus,
// the list-files image and a click on the drive map (the modeless Detail
// of one cell).
#include <QApplication>
#include <QListWidget>

#include "app/CommandLine.h"
#include "app/MapWidget.h"
#include "app/Zarn.h"
#include "infra/Report.h"
#include "tools/ToolModes.h"
#include "tools/ToolsHost.h"
#include "tools/Zudezi.h"

namespace zarnix::app {

// Builds the tool window's services from the window's state. Each entry of the in-use list that
// ParseListedFile accepts goes to an analysis query, which is made only while the last analysis is
// still valid; otherwise the tool window gets a null analysis. Only the check-disk and drive-test
// modes, and only with a drive selected, also get a check-disk host. Without a tools service
// nothing opens.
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
  services.findExtensions = findExtensions_;
  services.findTitle = findTitle_;
  services.isNt = IsNtEdition();
  services.unattended = s_.Unattended;
  services.TPX = s_.TPX;
  services.TPY = s_.TPY;
  services.status.machineMemoryMb = sv_.host.MemoryMB();
  std::unique_ptr<tools::checkdisk::CheckDiskHost> checkDisk;
  if ((mode == tools::kModeCheckDisk || mode == tools::kModeDriveTest) && s_.CurrentDrive >= 0) {
    const auto row = driveListIndex_.find(s_.CurrentDrive);
    // The entry is the drive list's text for the row that driveListIndex_ maps CurrentDrive to. It
    // stays empty when the drive has no row or the row has no item.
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

// A missing analysis is run first. A cancel, or an analysis that is still not valid afterwards,
// ends the click before any window opens.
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
  // Cells begin at cell × ClustersPerCell. For example, with 8 clusters per cell, cell 5 starts at
  // cluster 40; if LastCluster is 39, the click fell past the volume's end and only the report
  // runs. A non-positive ClustersPerCell is refused, because every cell would start at cluster 0.
  if (s_.Closing || s_.CommandRunning || cell < 0 || summary_.ClustersPerCell <= 0) return;
  const std::int64_t firstCluster = static_cast<std::int64_t>(cell) * summary_.ClustersPerCell;
  if (firstCluster > summary_.LastCluster) {
    StartupReport();
    return;
  }
  OpenCellDetail(cell, firstCluster);
}

// Only one Detail is open at a time: a previous one is closed before the new one opens. Unlike
// ShowToolWindow, a failed or cancelled analysis here still ends with the report.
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
  // The Detail query is given no listed files; it starts from the first cluster alone.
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
  // The lambda holds a share of the query, so the query outlives this call until the window
  // closes. It is mutable so that reset can drop the captured copy. It also clears the cell frame
  // and detail_, so the next click opens a fresh Detail.
  services.onClose = [this, query]() mutable {
    picMap_->FrameClickedCell(-1);
    detail_ = nullptr;
    query.reset();
  };
  detail_ = tools::ShowToolWindow(std::move(services), tools::kModeDetail, this);
}

}  // namespace zarnix::app
