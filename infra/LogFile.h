// The diagnostic log "Zarnix.log": diagnostic records, non-fatal error
// records and operation summaries. Every entry is built whole and appended
// in one piece; the writers never report their own failure.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "infra/Infra.h"

namespace zarnix {

// 32 hyphens separated by single blanks (63 characters).
const std::string& LogSeparatorLine();

// Date and time texts of the log. The program uses fixed forms instead of
// the host's regional settings so that records compare across machines:
// "M/d/yyyy" and "h:mm:ss AM" (12-hour clock, no leading zero on the hour).
std::string ShortDateText(const std::tm& local);
std::string ShortTimeText(const std::tm& local);
// The clock's current local time (the epoch when there is no clock).
std::tm LocalNow(Infra& infra);

// "NT4", "Win2000", "WinXP", "WinMe", "Win98SE", "Win98", "Win95 OSR2", "Win95".
std::string SystemName(const SystemState& system);

// The text of a diagnostic record, each line ended by CR LF.
std::string BuildLogRecord(Infra& infra, const std::string& message);

void WriteLogRecord(Infra& infra, const std::string& message);
// An error that does not stop the operation; the twelfth of one operation
// stops it (sets CancelRequested).
void WriteNonFatalRecord(Infra& infra, std::int32_t code, const std::string& text);
// An operation summary: title ("Analyze ", "Defrag ", ...), drive, date and
// time, then the lines of the main window's message list. Nothing is written
// while an unattended restart stage runs.
void WriteOperationLog(Infra& infra, const std::string& title,
                       const std::vector<std::string>& messageLines);
// Detail lines written straight after a diagnostic record (the NTFS engine's
// record dump); each line gets CR LF.
void AppendLogLines(Infra& infra, const std::vector<std::string>& lines);

}  // namespace zarnix
