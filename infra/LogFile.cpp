#include "infra/LogFile.h"

#include <ctime>

#include "infra/DriveSummary.h"
#include "infra/LogStore.h"
#include "infra/SizeText.h"
#include "infra/SystemErrorText.h"
#include "platform/Clock.h"

namespace zarnix {
namespace {

constexpr const char* kCrLf = "\r\n";
constexpr std::int16_t kNonFatalLimit = 12;

void Line(std::string& out, const std::string& text) {
  out += text;
  out += kCrLf;
}

void Append(Infra& infra, const std::string& text) {
  if (infra.services.logStore == nullptr) return;
  // The logger never reports its own failure: a log that cannot be written
  // is skipped.
  (void)infra.services.logStore->Append(infra.Log.LogFile, text);
}

std::string DateAndTime(Infra& infra, const char* between) {
  const std::tm now = LocalNow(infra);
  return ShortDateText(now) + between + ShortTimeText(now);
}

}  // namespace

const std::string& LogSeparatorLine() {
  static const std::string line = [] {
    std::string s = "-";
    for (int i = 1; i < 32; ++i) s += " -";
    return s;
  }();
  return line;
}

std::string ShortDateText(const std::tm& local) {
  return std::to_string(local.tm_mon + 1) + "/" + std::to_string(local.tm_mday) + "/" +
         std::to_string(local.tm_year + 1900);
}

std::string ShortTimeText(const std::tm& local) {
  int hour = local.tm_hour % 12;
  if (hour == 0) hour = 12;
  auto two = [](int v) { return (v < 10 ? "0" : "") + std::to_string(v); };
  return std::to_string(hour) + ":" + two(local.tm_min) + ":" + two(local.tm_sec) +
         (local.tm_hour < 12 ? " AM" : " PM");
}

std::tm LocalNow(Infra& infra) {
  const std::time_t t = infra.services.clock != nullptr ? infra.services.clock->Now() : 0;
  std::tm local{};
  localtime_r(&t, &local);
  return local;
}

std::string SystemName(const SystemState& s) {
  if (s.IsWinNT) {
    if (s.IsNt4) return "NT4";
    if (s.IsWin2000) return "Win2000";
    return "WinXP";
  }
  if (s.IsWinMe) return "WinMe";
  if (s.IsWin98SE) return "Win98SE";
  if (s.IsWin98) return "Win98";
  if (s.IsOsr2) return "Win95 OSR2";
  return "Win95";
}

std::string BuildLogRecord(Infra& infra, const std::string& message) {
  const ErrorState& e = infra.Errors;
  const DriveSummary drive = infra.services.driveSummary != nullptr
                                 ? infra.services.driveSummary->CurrentDriveSummary()
                                 : DriveSummary{};
  std::string r;
  Line(r, LogSeparatorLine());
  Line(r, infra.Log.ProductTitle);
  Line(r, "Date=" + DateAndTime(infra, "  "));
  Line(r, "");
  Line(r, message);
  Line(r, "");
  if (!e.ErrorText.empty()) Line(r, "Err=" + e.ErrorText);
  if (!e.ErrorSource.empty()) Line(r, "Source=" + e.ErrorSource);
  Line(r, "");
  Line(r, "Sys=" + SystemName(infra.System));
  Line(r, "Drive=" + drive.DriveRoot);
  Line(r, "Type=" + drive.FileSystemName);
  Line(r, "Size=" + FormatSectors(drive.SizeSectors));
  if (drive.FileCount != 0) {
    Line(r, "Files = " + std::to_string(drive.FileCount) +
                ", Folders = " + std::to_string(drive.FolderCount));
  } else {
    Line(r, "Chains = " + std::to_string(drive.ChainCount));
  }
  Line(r, "Frags = " + std::to_string(drive.FragmentedCount + drive.FragmentedFolders));
  Line(r, "");
  Line(r, LogSeparatorLine());
  Line(r, "");
  return r;
}

void WriteLogRecord(Infra& infra, const std::string& message) {
  Append(infra, BuildLogRecord(infra, message));
}

void WriteNonFatalRecord(Infra& infra, std::int32_t code, const std::string& text) {
  ErrorState& e = infra.Errors;
  e.NonFatalLogged = true;
  std::string r;
  Line(r, LogSeparatorLine());
  Line(r, SystemErrorText(code));
  Line(r, text);
  Line(r, LogSeparatorLine());
  Line(r, "");
  Append(infra, r);
  if (e.NonFatalCount < kNonFatalLimit) ++e.NonFatalCount;
  if (e.NonFatalCount >= kNonFatalLimit) e.CancelRequested = true;
}

void WriteOperationLog(Infra& infra, const std::string& title,
                       const std::vector<std::string>& messageLines) {
  if (infra.Mode.Unattended) return;
  std::string r;
  Line(r, title + infra.System.DriveName + "  " + DateAndTime(infra, " "));
  for (const std::string& line : messageLines) Line(r, line);
  if (infra.Errors.CancelRequested) Line(r, "This operation was canceled");
  Line(r, "");
  Append(infra, r);
}

void AppendLogLines(Infra& infra, const std::vector<std::string>& lines) {
  std::string r;
  for (const std::string& line : lines) Line(r, line);
  Append(infra, r);
}

}  // namespace zarnix
