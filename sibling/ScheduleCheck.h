// Whether the scheduled defragmentation is due. The program keeps the
// schedule in its settings key: "Interval" (days between runs: 1 daily, 7
// weekly, -1 never), "Date" (the day the last scheduled run started,
// "mm/dd/yyyy", emptied when the schedule is changed) and "AutoDefrag"
// (the drives, "C,D").
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Registry.h"

namespace zarnix::sibling {

struct ScheduleSettings {
  std::int16_t Interval = -1;
  std::string Date;
  std::string AutoDefrag;
};

// Reads the three values from HKLM's settings key, as the program reads
// them: a missing or mistyped "Interval" is -1, a 16-bit value from the
// low half of the DWORD; missing texts are empty. Nothing is written.
ScheduleSettings ReadScheduleSettings(platform::Registry& registry);

// "mm/dd/yyyy" (leading zeros optional) to a calendar day; nullopt for
// anything else, including days that do not exist.
std::optional<std::chrono::year_month_day> ParseScheduleDate(std::string_view text);
std::string FormatScheduleDate(std::chrono::year_month_day day);

struct ScheduleDecision {
  bool due = false;
  std::string reason;  // one line for the user
};

// Due when drives are chosen, a schedule is set, and at least Interval
// days have passed since Date (or Date is empty: never run since the
// schedule was set). A Date that cannot be read or lies after today (the
// clock was set back) does not block the schedule: the run is due, and
// the program writes a fresh Date when it starts.
ScheduleDecision CheckSchedule(const ScheduleSettings& settings, std::chrono::year_month_day today);

}  // namespace zarnix::sibling
