// What the main window hands the tools window when it opens one: the
// machine's drives and files, the last analysis of the current drive as a
// read-only query, and Check disk's host for the current drive.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/AnalysisQuery.h"
#include "tools/ToolMachine.h"
#include "tools/checkdisk/CheckDiskHost.h"

namespace zarnix::tools {

class ToolsHost {
 public:
  virtual ~ToolsHost() = default;
  virtual ToolMachine& Machine() = 0;
  // The query over the last full analysis, with the pass's file list;
  // nullptr when the engine keeps no analysis.
  virtual std::unique_ptr<AnalysisQuery> Analysis(std::vector<ListedFile> listed) = 0;
  // Check disk and the drive test on the drive (entryText: its line in the
  // main window's drive list); onCorrected runs when a correction changed
  // it. nullptr when the drive has no volume.
  virtual std::unique_ptr<checkdisk::CheckDiskHost> CheckDisk(char letter, std::string entryText,
                                                              std::function<void()> onCorrected) {
    (void)letter;
    (void)entryText;
    (void)onCorrected;
    return nullptr;
  }
};

}  // namespace zarnix::tools
