#include "platform/machine/Edition.h"

#include <cstdio>

#include "platform/registry/RegistryTree.h"

namespace zarnix::platform {
namespace {

struct EditionFacts {
  Edition edition;
  const char* name;
  PlatformId platform;
  std::uint32_t major, minor, build;
  const char* csd;
  const char* product;
  std::uint32_t memoryMb;
};

constexpr EditionFacts kFacts[] = {
    {Edition::Win95, "95", PlatformId::Windows9x, 4, 0, 950, "", "Microsoft Windows 95", 32},
    {Edition::Win95Osr2, "95OSR2", PlatformId::Windows9x, 4, 0, 1111, " B", "Microsoft Windows 95", 32},
    {Edition::Win98, "98", PlatformId::Windows9x, 4, 10, 1998, "", "Microsoft Windows 98", 64},
    {Edition::Win98SE, "98SE", PlatformId::Windows9x, 4, 10, 2222, " A ", "Microsoft Windows 98", 128},
    {Edition::WinMe, "Me", PlatformId::Windows9x, 4, 90, 3000, "", "Microsoft Windows ME", 128},
    {Edition::Nt4, "NT4", PlatformId::WindowsNt, 4, 0, 1381, "Service Pack 6", "Microsoft Windows NT", 64},
    {Edition::Win2000, "2000", PlatformId::WindowsNt, 5, 0, 2195, "Service Pack 4", "Microsoft Windows 2000", 256},
    {Edition::WinXP, "XP", PlatformId::WindowsNt, 5, 1, 2600, "Service Pack 2", "Microsoft Windows XP", 512},
};

const EditionFacts& FactsOf(Edition e) {
  for (const auto& f : kFacts) {
    if (f.edition == e) return f;
  }
  return kFacts[sizeof kFacts / sizeof kFacts[0] - 1];
}

}  // namespace

std::optional<Edition> ParseEdition(std::string_view name) {
  for (const auto& f : kFacts) {
    if (EqualsNoCase(name, f.name)) return f.edition;
  }
  return std::nullopt;
}

const char* EditionName(Edition edition) { return FactsOf(edition).name; }

std::string EditionNameList() {
  std::string out;
  for (const auto& f : kFacts) {
    if (!out.empty()) out += ", ";
    out += f.name;
  }
  return out;
}

bool IsNtEdition(Edition edition) { return FactsOf(edition).platform == PlatformId::WindowsNt; }

EditionFlags EditionFlagsOf(std::optional<Edition> edition) {
  if (!edition) return {};
  EditionFlags f;
  f.IsWinNT = IsNtEdition(*edition);
  f.IsNt4 = *edition == Edition::Nt4;
  f.IsWin2000 = *edition == Edition::Win2000;
  f.IsWinXP = *edition == Edition::WinXP;
  f.IsWinMe = *edition == Edition::WinMe;
  return f;
}

OsVersion OsVersionOf(Edition edition) {
  const auto& f = FactsOf(edition);
  OsVersion v;
  v.platformId = f.platform;
  v.major = f.major;
  v.minor = f.minor;
  v.build = f.build;
  v.csdVersion = f.csd;
  return v;
}

std::uint32_t Win32BuildNumber(const OsVersion& version) {
  if (version.platformId == PlatformId::Windows9x) {
    return (version.major & 0xFFu) << 24 | (version.minor & 0xFFu) << 16 | (version.build & 0xFFFFu);
  }
  return version.build;
}

std::string ProductNameOf(Edition edition) { return FactsOf(edition).product; }

std::uint32_t DefaultMemoryMb(Edition edition) { return FactsOf(edition).memoryMb; }

std::string WindowsDirOf(Edition) { return "C:\\WINDOWS"; }

std::string SystemDirOf(Edition edition) {
  return IsNtEdition(edition) ? "C:\\WINDOWS\\SYSTEM32" : "C:\\WINDOWS\\SYSTEM";
}

RegStatus WriteWindowsVersionKeys(Registry& registry, Edition edition) {
  constexpr auto kLm = RegRoot::LocalMachine;
  const OsVersion v = OsVersionOf(edition);
  const std::string windowsKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
  RegStatus s = registry.CreateKey(kLm, windowsKey);
  if (s != kRegOk) return s;
  auto set = [&](const std::string& key, const char* name, RegValue value) {
    if (s == kRegOk) s = registry.SetValue(kLm, key, name, value);
  };
  set(windowsKey, "ProgramFilesDir", RegValue::String("C:\\Program Files"));
  if (IsNtEdition(edition)) {
    const std::string ntKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
    if ((s = registry.CreateKey(kLm, ntKey)) != kRegOk) return s;
    set(ntKey, "ProductName", RegValue::String(ProductNameOf(edition)));
    set(ntKey, "CurrentVersion", RegValue::String(std::to_string(v.major) + "." + std::to_string(v.minor)));
    set(ntKey, "CurrentBuildNumber", RegValue::String(std::to_string(v.build)));
    set(ntKey, "CSDVersion", RegValue::String(v.csdVersion));
    set(ntKey, "SystemRoot", RegValue::String(WindowsDirOf(edition)));
  } else {
    set(windowsKey, "ProductName", RegValue::String(ProductNameOf(edition)));
    char number[32];
    std::snprintf(number, sizeof number, "%u.%02u.%u", v.major, v.minor, v.build);
    set(windowsKey, "VersionNumber", RegValue::String(number));
    set(windowsKey, "SubVersionNumber", RegValue::String(v.csdVersion));
    set(windowsKey, "SystemRoot", RegValue::String(WindowsDirOf(edition)));
  }
  return s;
}

}  // namespace zarnix::platform
