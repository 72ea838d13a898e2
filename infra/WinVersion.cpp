#include "infra/WinVersion.h"

#include <cstdlib>

#include "infra/RegistryAccess.h"
#include "infra/TextRoutines.h"

namespace zarnix {
namespace {

// The service-pack number of a "Service Pack n" text: the part after its
// first 13 characters, when the text is longer than "Service Pack" plus 2.
std::int16_t ServicePackOf(const std::string& stored) {
  const std::string text = TrimAtNul(stored);
  const std::size_t kPrefix = std::string("Service Pack").size();
  // The stored length counts the terminating NUL.
  if (text.size() + 1 <= kPrefix + 2) return 0;
  const std::string number = MidPart(text, 14, 0);
  const long n = std::strtol(number.c_str(), nullptr, 10);
  if (n < 0 || n > 0x7FFF) return 0;
  return static_cast<std::int16_t>(n);
}

// The edition a version number stands for; none for a Windows older than
// 95 or NT 4, or newer than the NT 5 family.
std::optional<platform::Edition> EditionOfVersion(Infra& infra, platform::PlatformId platform,
                                                  std::int16_t major, std::int16_t minor,
                                                  std::uint32_t build) {
  using platform::Edition;
  if (platform == platform::PlatformId::Windows9x) {
    if (major <= 3) return std::nullopt;
    if (minor >= 90) return Edition::WinMe;
    if (minor > 9) return build == 2222 ? Edition::Win98SE : Edition::Win98;
    return build >= 1000 ? Edition::Win95Osr2 : Edition::Win95;
  }
  if (major == 4) return Edition::Nt4;
  if (major != 5) return std::nullopt;
  if (minor != 0) return Edition::WinXP;
  const std::string product = ReadHklmString(infra, kNtCurrentVersionKey, "ProductName");
  return product == "Microsoft Windows XP" ? Edition::WinXP : Edition::Win2000;
}

}  // namespace

std::int16_t GetWinVersion(Infra& infra, const platform::OsVersion& version,
                           std::int16_t& minor) {
  SystemState& s = infra.System;
  const auto major = static_cast<std::int16_t>(version.major & 0x7FFF);
  const auto minorValue = static_cast<std::int16_t>(version.minor & 0x7FFF);
  const std::uint32_t build = version.build & 0xFFFF;
  minor = minorValue;
  // The 9x release details come from the version itself: they tell apart
  // builds that share an edition's flags. IsOsr2 is only the build number,
  // whatever the platform.
  const bool win9x = version.platformId == platform::PlatformId::Windows9x && major > 3;
  s.IsOsr2 = build >= 1000;
  s.IsWin98 = win9x && minorValue > 9;
  s.IsWin98SE = win9x && minorValue < 90 && build == 2222;
  s.IsWin9xPreMe = win9x && minorValue < 90;
  ApplyEdition(s, EditionOfVersion(infra, version.platformId, major, minorValue, build));
  s.MajorVersion = major;
  s.MinorVersion = minorValue;
  return major;
}

void ApplyEdition(SystemState& system, std::optional<platform::Edition> edition) {
  const platform::EditionFlags f = platform::EditionFlagsOf(edition);
  system.DetectedEdition = edition;
  system.IsWinNT = f.IsWinNT;
  system.IsNt4 = f.IsNt4;
  system.IsWin2000 = f.IsWin2000;
  system.IsWinXP = f.IsWinXP;
  system.IsWinMe = f.IsWinMe;
}

std::int16_t GetServicePack(Infra& infra, const platform::OsVersion& version) {
  RegKey key;
  std::string text;
  bool found = false;
  if (OpenKey(infra, platform::RegRoot::LocalMachine, kNtCurrentVersionKey, key)) {
    found = ReadStringValue(infra, key, "CSDVersion", text);
    CloseKey(key);
  }
  if (!found) text = version.csdVersion;
  // The value is read through an 81-byte buffer.
  if (text.size() > 80) text.resize(80);
  return ServicePackOf(text);
}

std::string CheckSystemRequirements(Infra& infra, const platform::OsVersion& version) {
  const SystemState& s = infra.System;
  if (s.MajorVersion <= 3) return "Windows 9X/Me, 2000, or XP required";
  if (version.platformId == platform::PlatformId::WindowsNt) {
    const std::int16_t sp = GetServicePack(infra, version);
    if (s.MajorVersion == 4 && sp < 4) return "Service Pack 4 (SP4) or above required";
    if (s.MajorVersion == 5 && s.MinorVersion == 0 && sp < 2) {
      return "Service Pack 2 (SP2) or above required";
    }
  }
  return {};
}

}  // namespace zarnix
