// The end-of-operation report and the operation summary of the log, as the
// command driver uses them. Kept behind small functions so the window does
// not depend on how the log lines are assembled.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "infra/ErrorState.h"
#include "platform/MessageBoxService.h"

namespace zarnix::app {

class AppHost;

inline constexpr const char* kProductTitle = "Zarnix version 7.22";
inline constexpr const char* kCanceledText = "This operation was canceled";

struct ReportContext {
  AppHost& host;
  platform::MessageBoxService& messages;
  std::time_t now = 0;
  std::string driveRoot;       // "C:\"
  std::string fileSystemName;  // "FAT32"
  std::string systemName;      // "WinXP", "Win98SE", ...
  int VmStage = 0;
};

// Appends title & drive & date & time, the message lines and, when the
// operation was stopped, "This operation was canceled", then a blank line.
void WriteOperationLog(AppHost& host, const std::string& title, const std::string& driveName,
                       const std::vector<std::string>& messageLines, bool canceled,
                       std::time_t now);

// A diagnostic record: separator, product title, date, message, the error
// text and source, the system and drive lines.
void WriteLogRecord(const ReportContext& ctx, const ErrorState& err, const std::string& message);

// Turns the error state into at most one message and one log record, then
// clears it. Returns the message shown (empty when none), for callers
// that need to know whether the operation failed.
std::string ReportErrors(const ReportContext& ctx, ErrorState& err, bool show);

// Shows a stop message (style 4112) with the default caption.
void ShowError(platform::MessageBoxService& messages, const std::string& message);

std::string FormatDate(std::time_t t);
std::string FormatTime(std::time_t t);

}  // namespace zarnix::app
