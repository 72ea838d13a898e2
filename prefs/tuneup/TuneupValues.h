// The Windows values the tune-up pages read and write, without any window:
// registry values of the machine and, on Windows 9x, SYSTEM.INI in its
// Windows folder. The pages turn these readings into their controls and
// hand their choices back here to be written.
//
// Keys of the Internet and display values are opened, never created: a key
// the machine lacks is skipped. Every write that fails is an Error, so the
// page can report it and never close as if the values were saved.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "infra/Infra.h"
#include "platform/Registry.h"
#include "platform/Result.h"

namespace zarnix::prefs {

inline constexpr const char* kAlwaysUnloadDllKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\AlwaysUnloadDll";
inline constexpr const char* kIcsGeneralKey = "System\\CurrentControlSet\\ICSharing\\Settings\\General";
inline constexpr const char* kMstcpParametersKey = "System\\CurrentControlSet\\Services\\VxD\\MSTCPParameters";

// What the pages act on: the machine's registry and files, its Windows
// folder and the version flags that choose the values.
struct TuneupTarget {
  platform::Registry* registry = nullptr;
  Infra* infra = nullptr;  // INI files go through its file service
  std::string windowsDir = "C:\\WINDOWS";
  bool isNt = false;
  bool isWin98 = false;  // 98 or later (the conservative swapfile setting exists)
  bool isWin98SE = false;

  std::string SystemIni() const { return windowsDir + "\\system.ini"; }
};

// The target of the running program: the flags from infra.System, the
// Windows folder from the machine's own registry (SystemRoot).
TuneupTarget TargetOf(Infra& infra);

// ---- System page ----------------------------------------------------------

bool ReadAlwaysUnloadDll(const TuneupTarget& t);
// Creates the key when missing.
Result<void> WriteAlwaysUnloadDll(const TuneupTarget& t, bool on);
// NT family: the stored number, or nothing when it cannot be read.
std::optional<std::uint32_t> ReadDisablePagingExecutive(const TuneupTarget& t);
Result<void> WriteDisablePagingExecutive(const TuneupTarget& t, bool on);
// Windows 9x: system.ini [386Enh] ConservativeSwapfileUsage.
bool ReadConservativeSwapfileUsage(const TuneupTarget& t);
// "1" when on; the key is removed from the section when off.
Result<void> WriteConservativeSwapfileUsage(const TuneupTarget& t, bool on);

// The file-name cache profiles of Windows 9x. Makes sure the "Custom"
// profile exists (its default value "Custom settings") and returns the
// active profile's name (the default value of "FS Templates").
Result<std::string> PrepareCacheProfiles(const TuneupTarget& t);
bool CacheProfileExists(const TuneupTarget& t, const std::string& profile);
// A cache value of a profile: its first (at most) four bytes as one
// little-endian number, missing bytes taken as zero; nothing when the
// profile or the value does not exist.
std::optional<std::uint32_t> ReadCacheNumber(const TuneupTarget& t, const std::string& profile,
                                             const std::string& valueName);
// Writes a 4-byte REG_DWORD into the profile's key (which must exist).
Result<void> WriteCacheNumber(const TuneupTarget& t, const std::string& profile, const std::string& valueName,
                              std::uint32_t number);
Result<void> WriteActiveProfile(const TuneupTarget& t, const std::string& profile);

// ---- Internet page --------------------------------------------------------

// The connection options, by their control index.
enum ConnectionOption : int { kCableDsl = 0, kDslPppoe = 1, kDialUp = 2, kWindowsDefault = 3, kUnknown = 4 };
// The MTU an option writes; 0 for "Windows default " and "Unknown".
std::int32_t MtuOf(int option);
// 0 -> 0, 576 -> 1, 1492 -> 2, 1500 -> 4, any other -> 8.
int ClassifyMtu(std::int32_t mtu);

// The TCP/IP entries of the network transports (Windows 9x).
struct NetTransEntry {
  std::string key;     // sub-key name of Class\NetTrans
  std::int32_t mtu = 0;  // its MaxMTU, 0 when it has none
};
inline constexpr std::size_t kMaxNetTransEntries = 256;
std::vector<NetTransEntry> GetNetTrans(const TuneupTarget& t);

// The connection option the current values stand for (0 to 4).
int ReadConnectionOption(const TuneupTarget& t);
// True when the browser reading says more than two connections.
bool ReadMultipleBrowserConnections(const TuneupTarget& t);
// Writes (options 0 to 2) or removes (option 3) the connection values, and
// leaves them for option 4; then writes or removes the browser values.
Result<void> ApplyInternetTuneup(const TuneupTarget& t, int connectionOption, bool multipleBrowserConnections);

// ---- Display page ---------------------------------------------------------

struct DisplayTuneup {
  bool hideBalloonTips = false;
  bool hideSplash = false;
  bool hideMessenger = false;
  // The mail program's key of the last user's identity; empty when the
  // machine has none, and then the splash setting is not written.
  std::string IdentityKey;
};
DisplayTuneup ReadDisplayTuneup(const TuneupTarget& t);
Result<void> ApplyDisplayTuneup(const TuneupTarget& t, const DisplayTuneup& values);

}  // namespace zarnix::prefs
