/*
 * Reads and writes the tune-up settings in the machine's registry and its system ini file through
 * a TuneupTarget made by TargetOf, which carries the registry service, the family flags and the
 * Windows directory. Reads do not fail: a missing registry, key or value gives a default or
 * nullopt. Single writes go through Set and report a Result, while the Internet and Display pages
 * collect their writes in a PageEdits, one batch per root, where keys are opened and never
 * created. Connection options become MTUs through MtuOf and are read back through the window
 * arithmetic, ClassifyMtu and OptionOfBits.
 */
#include "prefs/tuneup/TuneupValues.h"

#include <cctype>

#include "infra/MachineFiles.h"
#include "platform/boot/MachineBoot.h"
#include "platform/machine/WindowsKeys.h"
#include "platform/registry/RegistryTree.h"

namespace zarnix::prefs {
namespace {

using platform::RegRoot;
using platform::RegType;
using platform::RegValue;
constexpr auto kLm = RegRoot::LocalMachine;
constexpr auto kCu = RegRoot::CurrentUser;

std::string KeyName(RegRoot root, const std::string& key) { return std::string(platform::RootName(root)) + "\\" + key; }

// Any status other than kRegOk becomes an EIO error that names the key, the value and the status
// number.
Result<void> Check(platform::RegStatus status, RegRoot root, const std::string& key, const std::string& name) {
  if (status == platform::kRegOk) return Ok();
  return Error::WithCode(EIO, KeyName(root, key) + " \"" + name + "\": registry error " + std::to_string(status));
}

Result<void> NeedRegistry(const TuneupTarget& t) {
  if (t.registry == nullptr) return Error::WithCode(ENOSYS, "the machine's registry is not available");
  return Ok();
}

Result<void> Set(const TuneupTarget& t, RegRoot root, const std::string& key, const std::string& name,
                 const RegValue& value) {
  TRY(NeedRegistry(t));
  return Check(t.registry->SetValue(root, key, name, value), root, key, name);
}

// Returns false without a registry, so every edit for such a target is dropped.
bool KeyOpens(const TuneupTarget& t, RegRoot root, const std::string& key) {
  return t.registry != nullptr && t.registry->KeyExists(root, key);
}

std::optional<RegValue> Get(const TuneupTarget& t, RegRoot root, const std::string& key, const std::string& name) {
  if (t.registry == nullptr) return std::nullopt;
  return t.registry->GetValue(root, key, name);
}

// The number a value holds: a REG_DWORD as it is, a text by its leading
// digits (none gives 0), as Windows' own tools read "1500" or "64240".
std::optional<std::int64_t> NumberOf(const std::optional<RegValue>& v) {
  if (!v) return std::nullopt;
  if (v->type == RegType::Dword) return v->dword;
  if (v->type != RegType::String && v->type != RegType::ExpandString) return std::nullopt;
  // Only spaces are skipped, then one sign and at most 10 digits: "  1500 bytes" gives 1500, "-5"
  // gives -5 and "abc" gives 0. Binary and multi-string values give nullopt, as a missing value
  // does.
  std::size_t i = 0;
  while (i < v->text.size() && v->text[i] == ' ') ++i;
  bool negative = false;
  if (i < v->text.size() && (v->text[i] == '-' || v->text[i] == '+')) negative = v->text[i++] == '-';
  std::int64_t n = 0;
  for (std::size_t digits = 0; i < v->text.size() && std::isdigit(static_cast<unsigned char>(v->text[i])) &&
                               digits < 10;
       ++i, ++digits) {
    n = n * 10 + (v->text[i] - '0');
  }
  return negative ? -n : n;
}

// Only the two string types count as text; any other type reads as missing.
std::optional<std::string> TextOf(const std::optional<RegValue>& v) {
  if (!v || (v->type != RegType::String && v->type != RegType::ExpandString)) return std::nullopt;
  return v->text;
}

// The bytes RegQueryValueEx would hand back for the value.
std::vector<std::uint8_t> RawBytes(const RegValue& v) {
  // A DWORD gives its four bytes low first, so 677 gives 165, 2, 0, 0. A string gains a closing
  // zero, a multi-string ends each entry with a zero and adds one more, and any other type gives
  // its stored bytes.
  switch (v.type) {
    case RegType::Dword:
      return {static_cast<std::uint8_t>(v.dword), static_cast<std::uint8_t>(v.dword >> 8),
              static_cast<std::uint8_t>(v.dword >> 16), static_cast<std::uint8_t>(v.dword >> 24)};
    case RegType::String:
    case RegType::ExpandString: {
      std::vector<std::uint8_t> out(v.text.begin(), v.text.end());
      out.push_back(0);
      return out;
    }
    case RegType::MultiString: {
      std::vector<std::uint8_t> out;
      for (const auto& s : v.strings) {
        out.insert(out.end(), s.begin(), s.end());
        out.push_back(0);
      }
      out.push_back(0);
      return out;
    }
    default:
      return v.binary;
  }
}

std::string ProfileKey(const std::string& profile) { return std::string(platform::kFsTemplatesKey) + "\\" + profile; }

// Non-NT systems have one machine-wide key; the NT family gets the same edits in both the default
// user's key and the current user's key.
std::vector<std::pair<RegRoot, std::string>> BrowserKeys(const TuneupTarget& t) {
  if (!t.isNt) return {{kLm, platform::kInternetSettingsKey}};
  return {{RegRoot::Users, std::string(".DEFAULT\\") + platform::kInternetSettingsKey},
          {kCu, platform::kInternetSettingsKey}};
}

// The edits of one page for each root key, applied as one change per root
// so that a failed write leaves that root as it was. Keys are opened, never
// created: an edit for a key the machine lacks is left out.
class PageEdits {
 public:
  // Holds a reference, so the target must outlive the edits.
  explicit PageEdits(const TuneupTarget& t) : t_(t) {}

  void Set(RegRoot root, const std::string& key, const std::string& name, const RegValue& value) {
    // Whether the key opens is checked when the edit is queued, not when it is applied.
    if (KeyOpens(t_, root, key)) Of(root).push_back(platform::RegEdit::Set(key, name, value));
  }
  void Remove(RegRoot root, const std::string& key, const std::string& name) {
    if (KeyOpens(t_, root, key)) Of(root).push_back(platform::RegEdit::Delete(key, name));
  }
  void SetOrRemove(RegRoot root, const std::string& key, const std::string& name, const RegValue& value,
                   bool write) {
    if (write) {
      Set(root, key, name, value);
    } else {
      Remove(root, key, name);
    }
  }

  // Roots are applied in the order they were first used. The first failing root stops the rest,
  // while earlier roots stay written. The error names the first edit's path and counts the others,
  // so four edits give "and 3 more".
  Result<void> Apply() {
    TRY(NeedRegistry(t_));
    for (const auto& [root, edits] : edits_) {
      if (edits.empty()) continue;
      if (const platform::RegStatus s = t_.registry->Apply(root, edits); s != platform::kRegOk) {
        return Error::WithCode(EIO, std::string(platform::RootName(root)) + " \"" + edits.front().path +
                                        "\" and " + std::to_string(edits.size() - 1) +
                                        " more: registry error " + std::to_string(s));
      }
    }
    return Ok();
  }

 private:
  // A linear search; a root seen for the first time is appended, which fixes the order Apply uses.
  std::vector<platform::RegEdit>& Of(RegRoot root) {
    for (auto& [r, edits] : edits_) {
      if (r == root) return edits;
    }
    edits_.push_back({root, {}});
    return edits_.back().second;
  }

  const TuneupTarget& t_;
  std::vector<std::pair<RegRoot, std::vector<platform::RegEdit>>> edits_;
};

// The NT family's connection values, with what options 0 to 2 write.
void NtConnectionEdits(PageEdits& edits, std::int32_t mtu) {
  // The window is the segment (MTU less 40) times 88: 1500 gives 1460 times 88 = 128480, 1492
  // gives 127776 and 576 gives 47168. With an MTU of 0 it is 0, but the values are then removed
  // instead of written.
  const std::uint32_t window = mtu > 0 ? static_cast<std::uint32_t>(mtu - 40) * 88 : 0;
  const std::pair<const char*, std::uint32_t> values[] = {
      {"GlobalMaxTcpWindowSize", window}, {"TcpWindowSize", window}, {"EnablePMTUDiscovery", 1},
      {"EnablePMTUBHDetect", 0},         {"Tcp1323Opts", 1},        {"SackOpts", 1},
      {"TcpMaxDupAcks", 2},
  };
  for (const auto& [name, number] : values) {
    // An MTU above 0 writes all seven values; 0, the Windows default, removes them.
    edits.SetOrRemove(kLm, platform::kTcpipParametersKey, name, RegValue::Dword(number), mtu > 0);
  }
}

// Each TCP/IP transport entry gets the MTU as text in MaxMTU, and the ICS value is touched only on
// 98 SE. MaxDupAcks is a DWORD, while the other values are strings.
void Win9xConnectionEdits(const TuneupTarget& t, PageEdits& edits, std::int32_t mtu) {
  const bool write = mtu > 0;
  const RegValue mtuText = RegValue::String(std::to_string(mtu));
  for (const NetTransEntry& entry : GetNetTrans(t)) {
    edits.SetOrRemove(kLm, std::string(platform::kNetTransKey) + "\\" + entry.key, "MaxMTU", mtuText, write);
  }
  if (t.isWin98SE) edits.SetOrRemove(kLm, kIcsGeneralKey, "internetMTU", mtuText, write);
  // The receive window is the segment times 44: 1500 gives 1460 times 44 = 64240, 1492 gives 63888
  // and 576 gives 23584. When the values are removed, the empty text is never written.
  const std::pair<const char*, std::string> mstcp[] = {
      {"DefaultRcvWindow", write ? std::to_string((mtu - 40) * 44) : std::string()},
      {"DefaultTTL", "64"},
      {"PMTUDiscovery", "1"},
      {"PMTUBlackHoleDetect", "0"},
      {"Tcp1323Opts", "1"},
      {"SackOpts", "1"},
  };
  for (const auto& [name, text] : mstcp) edits.SetOrRemove(kLm, platform::kMstcpKey, name, RegValue::String(text), write);
  edits.SetOrRemove(kLm, kMstcpParametersKey, "MaxDupAcks", RegValue::Dword(2), write);
}

// bits is the OR of ClassifyMtu results, so only a single kind of MTU maps to an option. MTUs of
// 1500 and 0 give 4, Cable/DSL, while 576 and 1500 give 5, and any set that includes 8 gives
// Unknown.
int OptionOfBits(int bits) {
  switch (bits) {
    case 0: return kWindowsDefault;
    case 1: return kDialUp;
    case 2: return kDslPppoe;
    case 4: return kCableDsl;
    default: return kUnknown;
  }
}

// Follows the "Last User ID" text to that identity's kOutlookExpressKey subkey and returns the
// path only if it opens; a missing or empty id gives an empty string.
std::string IdentityKeyOf(const TuneupTarget& t) {
  const auto id = TextOf(Get(t, kCu, platform::kIdentitiesKey, "Last User ID"));
  if (!id || id->empty()) return {};
  const std::string key = std::string(platform::kIdentitiesKey) + "\\" + *id + "\\" + platform::kOutlookExpressKey;
  return KeyOpens(t, kCu, key) ? key : std::string();
}

}  // namespace

// windowsDir is taken from SystemRoot only when that has at least three characters. Trailing
// backslashes are cut while the path is longer than three characters, so a drive root keeps its
// backslash while a folder path loses it.
TuneupTarget TargetOf(Infra& infra) {
  TuneupTarget t;
  t.registry = infra.services.registry;
  t.infra = &infra;
  t.isNt = infra.System.IsWinNT;
  t.isWin98 = infra.System.IsWin98;
  t.isWin98SE = infra.System.IsWin98SE;
  const char* versionKey =
      t.isNt ? "Software\\Microsoft\\Windows NT\\CurrentVersion" : "Software\\Microsoft\\Windows\\CurrentVersion";
  if (auto root = TextOf(Get(t, kLm, versionKey, "SystemRoot")); root && root->size() >= 3) t.windowsDir = *root;
  while (t.windowsDir.size() > 3 && t.windowsDir.back() == '\\') t.windowsDir.pop_back();
  return t;
}

bool ReadAlwaysUnloadDll(const TuneupTarget& t) {
  // The empty name is the key's default value. Only the text "1" reads as on, so a DWORD 1 reads
  // as off.
  return TextOf(Get(t, kLm, kAlwaysUnloadDllKey, "")) == "1";
}

Result<void> WriteAlwaysUnloadDll(const TuneupTarget& t, bool on) {
  TRY(NeedRegistry(t));
  // The key is created first, unlike in PageEdits, so the write also works where the key is
  // missing.
  TRY(Check(t.registry->CreateKey(kLm, kAlwaysUnloadDllKey), kLm, kAlwaysUnloadDllKey, ""));
  return Set(t, kLm, kAlwaysUnloadDllKey, "", RegValue::String(on ? "1" : "0"));
}

std::optional<std::uint32_t> ReadDisablePagingExecutive(const TuneupTarget& t) {
  const auto v = Get(t, kLm, platform::kMemoryManagementKey, "DisablePagingExecutive");
  // A non-DWORD value reads as missing, and the caller then leaves its box alone.
  if (!v || v->type != RegType::Dword) return std::nullopt;
  return v->dword;
}

Result<void> WriteDisablePagingExecutive(const TuneupTarget& t, bool on) {
  return Set(t, kLm, platform::kMemoryManagementKey, "DisablePagingExecutive", RegValue::Dword(on ? 1 : 0));
}

bool ReadConservativeSwapfileUsage(const TuneupTarget& t) {
  // Without infra there are no machine files, and the option reads as off.
  return t.infra != nullptr && ReadIniString(*t.infra, t.SystemIni(), "386Enh", "ConservativeSwapfileUsage") == "1";
}

Result<void> WriteConservativeSwapfileUsage(const TuneupTarget& t, bool on) {
  if (t.infra == nullptr) return Error::WithCode(ENOSYS, t.SystemIni() + ": the machine's files are not available");
  // Turning the option off removes the entry instead of writing "0".
  return WriteIniString(*t.infra, t.SystemIni(), "386Enh", "ConservativeSwapfileUsage",
                        on ? std::optional<std::string>("1") : std::nullopt);
}

// Ensures the Custom profile key exists with a description as its default value, then returns the
// active profile's name from the templates key's default value, or an empty string when that value
// is not text.
Result<std::string> PrepareCacheProfiles(const TuneupTarget& t) {
  TRY(NeedRegistry(t));
  const std::string custom = ProfileKey("Custom");
  TRY(Check(t.registry->CreateKey(kLm, custom), kLm, custom, ""));
  TRY(Set(t, kLm, custom, "", RegValue::String("Custom settings")));
  if (!KeyOpens(t, kLm, platform::kFsTemplatesKey)) {
    return Error::WithCode(ENOENT, KeyName(kLm, platform::kFsTemplatesKey) + " does not open");
  }
  return TextOf(Get(t, kLm, platform::kFsTemplatesKey, "")).value_or("");
}

bool CacheProfileExists(const TuneupTarget& t, const std::string& profile) {
  return KeyOpens(t, kLm, ProfileKey(profile));
}

std::optional<std::uint32_t> ReadCacheNumber(const TuneupTarget& t, const std::string& profile,
                                             const std::string& valueName) {
  // Any value type is read through its raw bytes, low byte first. A value of fewer than four bytes
  // leaves the high bytes zero, so a two-byte binary value of 165, 2 also gives 677.
  const auto v = Get(t, kLm, ProfileKey(profile), valueName);
  if (!v) return std::nullopt;
  // Only the first four bytes make the number, however long the value is.
  const std::vector<std::uint8_t> raw = RawBytes(*v);
  std::uint32_t n = 0;
  for (std::size_t i = 0; i < raw.size() && i < 4; ++i) n |= static_cast<std::uint32_t>(raw[i]) << (8 * i);
  return n;
}

Result<void> WriteCacheNumber(const TuneupTarget& t, const std::string& profile, const std::string& valueName,
                              std::uint32_t number) {
  return Set(t, kLm, ProfileKey(profile), valueName, RegValue::Dword(number));
}

Result<void> WriteActiveProfile(const TuneupTarget& t, const std::string& profile) {
  return Set(t, kLm, platform::kFsTemplatesKey, "", RegValue::String(profile));
}

// Every option other than these three gives 0, which the edit builders take as "remove the
// values".
std::int32_t MtuOf(int option) {
  switch (option) {
    case kCableDsl: return 1500;
    case kDslPppoe: return 1492;
    case kDialUp: return 576;
    default: return 0;
  }
}

// One bit per known MTU and 8 for any other, so results can be ORed across entries and read back
// by OptionOfBits.
int ClassifyMtu(std::int32_t mtu) {
  switch (mtu) {
    case 0: return 0;
    case 576: return 1;
    case 1492: return 2;
    case 1500: return 4;
    default: return 8;
  }
}

// Keeps at most kMaxNetTransEntries entries, checking the limit before each subkey, and skips any
// subkey whose DriverDesc is not "TCP/IP"; a missing MaxMTU reads as 0.
std::vector<NetTransEntry> GetNetTrans(const TuneupTarget& t) {
  std::vector<NetTransEntry> out;
  if (t.registry == nullptr) return out;
  for (const std::string& sub : t.registry->SubKeyNames(kLm, platform::kNetTransKey)) {
    if (out.size() >= kMaxNetTransEntries) break;
    const std::string key = std::string(platform::kNetTransKey) + "\\" + sub;
    if (TextOf(Get(t, kLm, key, "DriverDesc")) != "TCP/IP") continue;
    const auto mtu = NumberOf(Get(t, kLm, key, "MaxMTU")).value_or(0);
    out.push_back({sub, static_cast<std::int32_t>(mtu)});
  }
  return out;
}

int ReadConnectionOption(const TuneupTarget& t) {
  if (t.isNt) {
    const auto v = Get(t, kLm, platform::kTcpipParametersKey, "GlobalMaxTcpWindowSize");
    if (!v || v->type != RegType::Dword) return kWindowsDefault;
    // Reverses the window arithmetic with integer division: 128480 / 88 = 1460, plus 40 gives 1500
    // for Cable/DSL, while a window of 65535 gives 744 + 40 = 784 and so Unknown. A missing or
    // non-DWORD value reads as the Windows default.
    const std::int64_t w = v->dword / 88 + 40;
    if (w == 1500) return kCableDsl;
    if (w == 1492) return kDslPppoe;
    if (w == 576) return kDialUp;
    return kUnknown;
  }
  const std::vector<NetTransEntry> entries = GetNetTrans(t);
  int bits = 0;
  for (const NetTransEntry& e : entries) bits |= ClassifyMtu(e.mtu);
  if (t.isWin98SE) {
    bits |= ClassifyMtu(static_cast<std::int32_t>(NumberOf(Get(t, kLm, kIcsGeneralKey, "internetMTU")).value_or(0)));
  }
  // The receive window must be a whole multiple of the first entry's
  // segment size. Without an entry, or with an MTU that leaves no segment,
  // a window is there that no MTU accounts for: someone tuned it, so the
  // reading is not Windows' default (which Apply would carry out by
  // deleting the user's values) but unknown.
  if (bits <= 2) {
    if (const auto window = NumberOf(Get(t, kLm, platform::kMstcpKey, "DefaultRcvWindow"))) {
      // With a first entry of 576 the segment is 536, so a window of 23584 (44 segments) passes,
      // while 8192 does not and makes the reading unknown.
      const std::int64_t segment = entries.empty() ? 0 : std::int64_t{entries.front().mtu} - 40;
      if (segment <= 0 || *window % segment != 0) bits = 8;
    }
  }
  return OptionOfBits(bits);
}

// NT reads the current user's per-server value. Other systems read the per-1.0-server value and,
// when it is above 2, take the per-server value instead if one is stored. So 16 and 8 give 8,
// which is on, while a missing value gives 0, which is off.
bool ReadMultipleBrowserConnections(const TuneupTarget& t) {
  std::int64_t reading = 0;
  if (t.isNt) {
    reading = NumberOf(Get(t, kCu, platform::kInternetSettingsKey, "MaxConnectionsPerServer")).value_or(0);
  } else {
    reading = NumberOf(Get(t, kLm, platform::kInternetSettingsKey, "MaxConnectionsPer1_0Server")).value_or(0);
    if (reading > 2) {
      if (auto perServer = NumberOf(Get(t, kLm, platform::kInternetSettingsKey, "MaxConnectionsPerServer"))) {
        reading = *perServer;
      }
    }
  }
  return reading >= 3;
}

Result<void> ApplyInternetTuneup(const TuneupTarget& t, int connectionOption, bool multipleBrowserConnections) {
  PageEdits edits(t);
  // Connection values are written or removed only for options from kCableDsl to kWindowsDefault.
  // Browser values go in the same batch: 16 and 8 when multiple connections are chosen, removed
  // otherwise.
  if (connectionOption >= kCableDsl && connectionOption <= kWindowsDefault) {
    const std::int32_t mtu = MtuOf(connectionOption);
    if (t.isNt) {
      NtConnectionEdits(edits, mtu);
    } else {
      Win9xConnectionEdits(t, edits, mtu);
    }
  }
  for (const auto& [root, key] : BrowserKeys(t)) {
    for (const auto& [name, number] : {std::pair{"MaxConnectionsPer1_0Server", 16u},
                                       std::pair{"MaxConnectionsPerServer", 8u}}) {
      edits.SetOrRemove(root, key, name, RegValue::Dword(number), multipleBrowserConnections);
    }
  }
  return edits.Apply();
}

DisplayTuneup ReadDisplayTuneup(const TuneupTarget& t) {
  DisplayTuneup d;
  const auto balloons = Get(t, kCu, platform::kExplorerAdvancedKey, "EnableBalloonTips");
  // Balloon tips count as hidden only for a DWORD 0; a missing value means they are shown.
  d.hideBalloonTips = balloons && balloons->type == RegType::Dword && balloons->dword == 0;
  d.IdentityKey = IdentityKeyOf(t);
  // IdentityKey is non-empty only when its key opened, which needs a registry, so the registry
  // pointer is set inside this branch.
  if (!d.IdentityKey.empty()) {
    // Every identity version is visited; the last one read wins.
    for (const std::string& sub : t.registry->SubKeyNames(kCu, d.IdentityKey)) {
      const auto v = Get(t, kCu, d.IdentityKey + "\\" + sub, "NoSplash");
      if (v && v->type == RegType::Dword) d.hideSplash = v->dword != 0;
    }
  }
  const auto messenger = Get(t, kCu, platform::kOutlookExpressKey, "Hide Messenger");
  // Messenger counts as hidden only for a DWORD 2.
  d.hideMessenger = messenger && messenger->type == RegType::Dword && messenger->dword == 2;
  return d;
}

Result<void> ApplyDisplayTuneup(const TuneupTarget& t, const DisplayTuneup& values) {
  TRY(NeedRegistry(t));
  PageEdits edits(t);
  // Hiding writes 0 and showing writes 1, the inverse of the box.
  edits.Set(kCu, platform::kExplorerAdvancedKey, "EnableBalloonTips", RegValue::Dword(values.hideBalloonTips ? 0 : 1));
  if (!values.IdentityKey.empty()) {
    // The identity's subkeys are listed again at apply time, and each one that opens gets the same
    // NoSplash value.
    for (const std::string& sub : t.registry->SubKeyNames(kCu, values.IdentityKey)) {
      edits.Set(kCu, values.IdentityKey + "\\" + sub, "NoSplash", RegValue::Dword(values.hideSplash ? 1 : 0));
    }
  }
  edits.Set(kCu, platform::kOutlookExpressKey, "Hide Messenger", RegValue::Dword(values.hideMessenger ? 2 : 0));
  return edits.Apply();
}

}  // namespace zarnix::prefs
