#include "app/OperationReport.h"

#include "app/AppHost.h"

namespace zarnix::app {
namespace {

constexpr const char* kCrLf = "\r\n";

std::string SeparatorLine() {
  std::string s;
  for (int i = 0; i < 32; ++i) {
    if (i > 0) s += ' ';
    s += '-';
  }
  return s;
}

std::string Format(std::time_t t, const char* pattern) {
  std::tm parts{};
  localtime_r(&t, &parts);
  char buf[64];
  const std::size_t n = std::strftime(buf, sizeof buf, pattern, &parts);
  return std::string(buf, n);
}

struct Condition {
  bool ErrorState::*flag;
  const char* message;
  bool detailed;
};

constexpr Condition kConditions[] = {
    {&ErrorState::DriveFault, "An error has ocurred while attempting to access this drive.", true},
    {&ErrorState::OutOfMemory,
     "There is insufficient memory to run this application\rClose one or more other applications and try again.",
     false},
    {&ErrorState::NoSpace, "There is insufficient free space on this\r\ndrive to complete this operation.", false},
    {&ErrorState::ProcessFault, "Process error", true},
    {&ErrorState::RegistryFault, "Error accessing registry", false},
    {&ErrorState::DriveBusy,
     "The drive is busy. Another application has locked it\ror is accessing it intensively.\r\rShutdown your other "
     "applications or try again later.",
     false},
    {&ErrorState::StructureError, "Structural errors have been detected on this drive.", true},
    {&ErrorState::LostFragments, "Analyze found lost file fragments on this drive.", true},
    {&ErrorState::ClusterTooLarge, "This drive has a cluster size which\rwill not permit defragfmenting.", false},
};

}  // namespace

std::string FormatDate(std::time_t t) { return Format(t, "%m/%d/%Y"); }
std::string FormatTime(std::time_t t) { return Format(t, "%H:%M:%S"); }

void WriteOperationLog(AppHost& host, const std::string& title, const std::string& driveName,
                       const std::vector<std::string>& messageLines, bool canceled,
                       std::time_t now) {
  std::string entry = title + driveName + "  " + FormatDate(now) + " " + FormatTime(now) + kCrLf;
  for (const auto& line : messageLines) entry += line + kCrLf;
  if (canceled) entry += std::string(kCanceledText) + kCrLf;
  entry += kCrLf;
  host.AppendLog(entry);
}

void WriteLogRecord(const ReportContext& ctx, const ErrorState& err, const std::string& message) {
  const std::string sep = SeparatorLine();
  std::string r;
  r += sep + kCrLf;
  r += std::string(kProductTitle) + kCrLf;
  r += "Date=" + FormatDate(ctx.now) + "  " + FormatTime(ctx.now) + kCrLf;
  r += kCrLf;
  r += message + kCrLf;
  r += kCrLf;
  if (!err.ErrorText.empty()) r += "Err=" + err.ErrorText + kCrLf;
  if (!err.ErrorSource.empty()) r += "Source=" + err.ErrorSource + kCrLf;
  r += kCrLf;
  r += "Sys=" + ctx.systemName + kCrLf;
  r += "Drive=" + ctx.driveRoot + kCrLf;
  r += "Type=" + ctx.fileSystemName + kCrLf;
  r += kCrLf + sep + kCrLf + kCrLf;
  ctx.host.AppendLog(r);
}

void ShowError(platform::MessageBoxService& messages, const std::string& message) {
  messages.Show(message, "Zarnix", platform::kMbIconStop | platform::kMbSystemModal);
}

std::string ReportErrors(const ReportContext& ctx, ErrorState& err, bool show) {
  std::string shown;
  for (const Condition& c : kConditions) {
    if (!(err.*(c.flag))) continue;
    WriteLogRecord(ctx, err, c.message);
    std::string text = c.message;
    if (c.detailed) {
      text += "\r\n\r\n";
      if (!err.ErrorText.empty()) text += "Err=" + err.ErrorText;
      if (!err.ErrorSource.empty()) {
        if (!err.ErrorText.empty()) text += "\r";
        text += "Source=" + err.ErrorSource;
      }
    }
    if (show) {
      ShowError(ctx.messages, text);
      shown = text;
    }
    ClearErrors(err);
    return shown;
  }
  if (err.NonFatalLogged && show && (ctx.VmStage == 0 || ctx.VmStage == 4)) {
    shown = "One or more non-fatal error(s) were detected.\rError description(s) were appended to the log.";
    ShowError(ctx.messages, shown);
  }
  ClearErrors(err);
  return shown;
}

}  // namespace zarnix::app
