#include "sibling/ScheduleCheck.h"

#include <cstdio>

#include "infra/RegistryAccess.h"

namespace zarnix::sibling {
namespace chr = std::chrono;

ScheduleSettings ReadScheduleSettings(platform::Registry& registry) {
  ScheduleSettings s;
  const auto root = platform::RegRoot::LocalMachine;
  if (auto v = registry.GetValue(root, kSettingsKeyPath, "Interval"); v && v->type == platform::RegType::Dword) {
    s.Interval = static_cast<std::int16_t>(static_cast<std::uint16_t>(v->dword & 0xFFFFu));
  }
  auto text = [&](const char* name) {
    auto v = registry.GetValue(root, kSettingsKeyPath, name);
    if (!v || (v->type != platform::RegType::String && v->type != platform::RegType::ExpandString)) return std::string();
    // The program reads texts up to their first NUL.
    return v->text.substr(0, v->text.find('\0'));
  };
  s.Date = text("Date");
  s.AutoDefrag = text("AutoDefrag");
  return s;
}

std::optional<chr::year_month_day> ParseScheduleDate(std::string_view text) {
  int part[3] = {0, 0, 0};
  int index = 0, digits = 0;
  for (char c : text) {
    if (c == '/') {
      if (digits == 0 || ++index > 2) return std::nullopt;
      digits = 0;
    } else if (c >= '0' && c <= '9') {
      if (++digits > (index == 2 ? 4 : 2)) return std::nullopt;
      part[index] = part[index] * 10 + (c - '0');
    } else {
      return std::nullopt;
    }
  }
  if (index != 2 || digits != 4) return std::nullopt;
  const chr::year_month_day day{chr::year{part[2]}, chr::month{static_cast<unsigned>(part[0])},
                                chr::day{static_cast<unsigned>(part[1])}};
  if (!day.ok()) return std::nullopt;
  return day;
}

std::string FormatScheduleDate(chr::year_month_day day) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02u/%02u/%04d", static_cast<unsigned>(day.month()),
                static_cast<unsigned>(day.day()), static_cast<int>(day.year()));
  return buf;
}

ScheduleDecision CheckSchedule(const ScheduleSettings& s, chr::year_month_day today) {
  if (s.Interval < 0) return {false, "no schedule is set"};
  if (s.AutoDefrag.empty()) return {false, "no drives are chosen for the scheduled defrag"};
  if (s.Date.empty()) return {true, "no scheduled run since the schedule was set"};
  const auto last = ParseScheduleDate(s.Date);
  if (!last) return {true, "the last run date \"" + s.Date + "\" cannot be read"};
  const auto days = (chr::sys_days{today} - chr::sys_days{*last}).count();
  if (days < 0) return {true, "the last run date " + s.Date + " lies after today"};
  if (days >= s.Interval) {
    return {true, "last run " + s.Date + ", " + std::to_string(days) + " day(s) ago"};
  }
  return {false, "last run " + s.Date + ", " + std::to_string(days) + " day(s) ago; next run after " +
                     std::to_string(s.Interval - days) + " more day(s)"};
}

}  // namespace zarnix::sibling
