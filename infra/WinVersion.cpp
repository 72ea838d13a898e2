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

}  // namespace

std::int16_t GetWinVersion(Infra& infra, const platform::OsVersion& version,
                           std::int16_t& minor) {
  SystemState& s = infra.System;
  const auto major = static_cast<std::int16_t>(version.major & 0x7FFF);
  const auto minorValue = static_cast<std::int16_t>(version.minor & 0x7FFF);
  const std::uint32_t build = version.build & 0xFFFF;
  s.IsOsr2 = build >= 1000;
  minor = minorValue;
  if (version.platformId == platform::PlatformId::Windows9x) {
    if (major > 3) {
      if (minorValue > 9) s.IsWin98 = true;
      if (minorValue >= 90) {
        s.IsWinMe = true;
      } else {
        s.IsWin98SE = build == 2222;
        s.IsWin9xPreMe = true;
      }
    }
  } else {
    if (major == 4) s.IsNt4 = true;
    if (major == 5) {
      if (minorValue == 0) {
        const std::string product = ReadHklmString(infra, kNtCurrentVersionKey, "ProductName");
        if (product == "Microsoft Windows XP") {
          s.IsWinXP = true;
        } else {
          s.IsWin2000 = true;
        }
      } else {
        s.IsWinXP = true;
      }
    }
    if (major == 4 || major == 5) s.IsWinNT = true;
  }
  s.MajorVersion = major;
  s.MinorVersion = minorValue;
  return major;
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
