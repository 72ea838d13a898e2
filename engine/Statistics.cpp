#include "engine/Statistics.h"

#include <array>
#include <cmath>
#include <cstdio>

#include "engine/EngineStateUi.h"
#include "infra/SizeText.h"
#include "platform/Registry.h"

namespace zarnix::engine {
std::string FormatSectors(std::int64_t n) { return zarnix::FormatSectors(n > 0 ? static_cast<std::uint64_t>(n) : 0); }

std::int64_t ToSectors512(const EngineState& s, std::int64_t sectors) {
  const std::int64_t bps = s.BytesPerSector > 0 ? s.BytesPerSector : 512;
  return sectors * bps / 512;
}

std::string VolumeLine(const EngineState& s) {
  const std::int64_t sectors = static_cast<std::int64_t>(s.SectorsPerCluster) * s.ClusterCount;
  return s.DriveName + " " + s.FileSystemName + " volume = " + FormatSectors(ToSectors512(s, sectors));
}

std::vector<std::string> StatisticsLines(const EngineState& s) {
  std::vector<std::string> lines;
  const std::int64_t freeSectors = static_cast<std::int64_t>(s.FreeClusters) * s.SectorsPerCluster;
  lines.push_back("Free space = " + FormatSectors(ToSectors512(s, freeSectors)));
  if (s.FullAnalysis) {
    lines.push_back("Files = " + std::to_string(s.FileCount) + ", Folders = " + std::to_string(s.FolderCount));
    std::int64_t fragmented = s.FragmentedCount;
    if (s.IsNtfs || !s.IsWinNT) fragmented += s.FragmentedFolders;
    lines.push_back("Fragmented files = " + std::to_string(fragmented));
    if (s.RecycleSectors != 0) lines.push_back("Recycle bin = " + FormatSectors(ToSectors512(s, s.RecycleSectors)));
    if (s.IsWinMe || s.IsWinNT) {
      lines.push_back("System restore = " +
                      FormatSectors(ToSectors512(s, s.RestoreClusters * s.SectorsPerCluster)));
    }
    if (s.TempSectors != 0) lines.push_back("Temp files = " + FormatSectors(ToSectors512(s, s.TempSectors)));
    if (s.ShadowCopyClusters != 0) {
      lines.push_back("Kept in place for shadow copies = " + std::to_string(s.ShadowCopyClusters) + " clusters");
    }
  } else if (!s.IsWinNT) {
    lines.push_back("Files and folders = " + std::to_string(s.ChainCount));
  }
  if (!s.LastDefragText.empty()) lines.push_back("Last defrag = " + s.LastDefragText);
  return lines;
}

void LogVolumeStatistics(EngineState& s) {
  for (const std::string& line : StatisticsLines(s)) UiOf(s).AddLogLine(line);
}

namespace {

constexpr std::array<const char*, 12> kMonths = {"January", "February", "March",     "April",
                                                 "May",     "June",     "July",      "August",
                                                 "September", "October", "November", "December"};

std::uint16_t Word(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

}  // namespace

std::string ReadLastDefrag(platform::Registry& registry, char driveLetter) {
  const auto value = registry.GetValue(platform::RegRoot::LocalMachine, kLastOptimizeKey,
                                       std::string(1, driveLetter));
  if (!value || value->type != platform::RegType::Binary || value->binary.size() < 16) return {};
  // SYSTEMTIME: year, month, day of week, day, ...
  const std::uint16_t year = Word(value->binary, 0);
  const std::uint16_t month = Word(value->binary, 2);
  const std::uint16_t day = Word(value->binary, 6);
  if (month < 1 || month > 12 || day < 1 || day > 31) return {};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s %02u %04u", kMonths[month - 1u], static_cast<unsigned>(day),
                static_cast<unsigned>(year));
  return buf;
}

bool WriteLastDefrag(platform::Registry& registry, char driveLetter, std::time_t now) {
  std::tm local{};
  if (!localtime_r(&now, &local)) return false;
  const std::uint16_t fields[8] = {
      static_cast<std::uint16_t>(local.tm_year + 1900), static_cast<std::uint16_t>(local.tm_mon + 1),
      static_cast<std::uint16_t>(local.tm_wday),        static_cast<std::uint16_t>(local.tm_mday),
      static_cast<std::uint16_t>(local.tm_hour),        static_cast<std::uint16_t>(local.tm_min),
      static_cast<std::uint16_t>(local.tm_sec),         0};
  std::vector<std::uint8_t> bytes;
  for (std::uint16_t f : fields) {
    bytes.push_back(static_cast<std::uint8_t>(f & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(f >> 8));
  }
  if (registry.CreateKey(platform::RegRoot::LocalMachine, kLastOptimizeKey) != platform::kRegOk) return false;
  return registry.SetValue(platform::RegRoot::LocalMachine, kLastOptimizeKey, std::string(1, driveLetter),
                           platform::RegValue::Binary(std::move(bytes))) == platform::kRegOk;
}

}  // namespace zarnix::engine
