#include "platform/machine/WindowsKeys.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/IniDocument.h"
#include "platform/boot/MachineBoot.h"
#include "platform/registry/RegistryTree.h"

namespace zarnix::platform {
namespace {

constexpr auto kLm = RegRoot::LocalMachine;
constexpr auto kCu = RegRoot::CurrentUser;
// Larger than any SYSTEM.INI Windows writes; a bigger file is left alone.
constexpr std::uint64_t kMaxSystemIniBytes = 1 << 20;

struct Entry {
  RegRoot root;
  std::string key;
  std::string name;  // "" is the key's default value
  RegValue value;
};

std::vector<std::uint8_t> LittleEndian32(std::uint32_t n) {
  return {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n >> 16),
          static_cast<std::uint8_t>(n >> 24)};
}

// Keys that Windows creates without values still have to exist: a tune-up
// page writes into them but never creates them.
struct KeyOnly {
  RegRoot root;
  std::string key;
};

void AddInternetSettings(std::vector<Entry>& e) {
  const std::string defaultUser = std::string(".DEFAULT\\") + kInternetSettingsKey;
  for (const auto& [root, key] : {std::pair{kCu, std::string(kInternetSettingsKey)},
                                  std::pair{RegRoot::Users, defaultUser}}) {
    e.push_back({root, key, "MigrateProxy", RegValue::Dword(1)});
    e.push_back({root, key, "ProxyEnable", RegValue::Dword(0)});
    e.push_back({root, key, "EnableHttp1_1", RegValue::Dword(1)});
  }
  e.push_back({kLm, kInternetSettingsKey, "CodeBaseSearchPath", RegValue::String("CODEBASE")});
}

// The start-up keys a clean restart parks and restores; Windows creates
// them empty.
void AddRunKeys(std::vector<KeyOnly>& keys) {
  for (RegRoot root : {kLm, kCu}) {
    for (const char* name : {"Run", "RunOnce"}) {
      keys.push_back({root, std::string("Software\\Microsoft\\Windows\\CurrentVersion\\") + name});
    }
  }
}

void AddExplorerAndMail(std::vector<Entry>& e, std::vector<KeyOnly>& keys) {
  e.push_back({kCu, kExplorerAdvancedKey, "Hidden", RegValue::Dword(2)});
  e.push_back({kCu, kExplorerAdvancedKey, "HideFileExt", RegValue::Dword(1)});
  e.push_back({kCu, kExplorerAdvancedKey, "ShowInfoTip", RegValue::Dword(1)});

  const std::string id = kMainIdentityId;
  e.push_back({kCu, kIdentitiesKey, "Default User ID", RegValue::String(id)});
  e.push_back({kCu, kIdentitiesKey, "Last User ID", RegValue::String(id)});
  e.push_back({kCu, kIdentitiesKey, "Last Username", RegValue::String("Main Identity")});
  e.push_back({kCu, kIdentitiesKey, "Identity Ordinal", RegValue::Dword(1)});
  const std::string identity = std::string(kIdentitiesKey) + "\\" + id;
  e.push_back({kCu, identity, "Username", RegValue::String("Main Identity")});
  e.push_back({kCu, identity, "User ID", RegValue::String(id)});
  // The mail program keeps its per-identity options in a sub-key per
  // version below the identity.
  keys.push_back({kCu, identity + "\\" + kOutlookExpressKey + "\\5.0"});
  keys.push_back({kCu, kOutlookExpressKey});
}

void AddNtKeys(std::vector<Entry>& e) {
  e.push_back({kLm, kTcpipParametersKey, "Hostname", RegValue::String("ZARNIX")});
  e.push_back({kLm, kTcpipParametersKey, "NV Hostname", RegValue::String("ZARNIX")});
  e.push_back({kLm, kTcpipParametersKey, "Domain", RegValue::String("")});
  e.push_back({kLm, kTcpipParametersKey, "DataBasePath", RegValue::Expand("%SystemRoot%\\System32\\drivers\\etc")});
  e.push_back({kLm, kMemoryManagementKey, "DisablePagingExecutive", RegValue::Dword(0)});
  e.push_back({kLm, kMemoryManagementKey, "LargeSystemCache", RegValue::Dword(0)});
  e.push_back({kLm, kMemoryManagementKey, "ClearPageFileAtShutdown", RegValue::Dword(0)});
}

// The services a clean restart reads: one on the safe-boot list, one in
// its own process, one shared, a driver and one disabled, as an XP
// installation has them. Without the safe-boot list a clean restart must
// refuse to park any service.
void AddNtServices(std::vector<Entry>& e) {
  const std::string services = "SYSTEM\\CurrentControlSet\\Services\\";
  const std::string minimal = "SYSTEM\\CurrentControlSet\\Control\\SafeBoot\\Minimal\\";
  struct Service {
    const char* name;
    std::uint32_t type;  // 1 kernel driver, 16 own process, 32 shared process
    std::uint32_t start;  // 1 system, 2 automatic, 3 on demand, 4 disabled
    const char* image;
    const char* safeBoot;  // its class on the safe-boot list, or nullptr
  };
  const Service list[] = {
      {"EventLog", 32, 2, "%SystemRoot%\\system32\\services.exe", "Service"},
      {"RpcSs", 32, 2, "%SystemRoot%\\system32\\svchost -k rpcss", "Service"},
      {"Schedule", 32, 2, "%SystemRoot%\\System32\\svchost.exe -k netsvcs", nullptr},
      {"Spooler", 16, 2, "%SystemRoot%\\system32\\spoolsv.exe", nullptr},
      {"Messenger", 32, 4, "%SystemRoot%\\System32\\svchost.exe -k netsvcs", nullptr},
      {"Cdrom", 1, 1, "system32\\DRIVERS\\cdrom.sys", nullptr},
  };
  for (const Service& s : list) {
    const std::string key = services + s.name;
    e.push_back({kLm, key, "Type", RegValue::Dword(s.type)});
    e.push_back({kLm, key, "Start", RegValue::Dword(s.start)});
    e.push_back({kLm, key, "ImagePath", RegValue::Expand(s.image)});
    if (s.safeBoot != nullptr) e.push_back({kLm, minimal + s.name, "", RegValue::String(s.safeBoot)});
  }
}

void AddNetTrans(std::vector<Entry>& e, const std::string& number, const std::string& description,
                 const std::string& vxds) {
  const std::string key = std::string(kNetTransKey) + "\\" + number;
  e.push_back({kLm, key, "DriverDesc", RegValue::String(description)});
  e.push_back({kLm, key, "DeviceVxDs", RegValue::String(vxds)});
  if (description == "TCP/IP") {
    e.push_back({kLm, key, "IPAddress", RegValue::String("0.0.0.0")});
    e.push_back({kLm, key, "IPMask", RegValue::String("0.0.0.0")});
    e.push_back({kLm, key, "InfSection", RegValue::String("MSTCP.ndi")});
  }
}

void Add9xKeys(std::vector<Entry>& e) {
  // TCP/IP bound to the dial-up adapter and to a network card, and one
  // other protocol, as a networked PC of the time had them.
  const std::string tcpVxds = "vtdi.386,vip.386,vtcp.386,vdhcp.386,vnbt.386";
  AddNetTrans(e, "0000", "TCP/IP", tcpVxds);
  AddNetTrans(e, "0001", "TCP/IP", tcpVxds);
  AddNetTrans(e, "0002", "IPX/SPX-compatible Protocol", "nwlink.vxd");
  e.push_back({kLm, kMstcpKey, "StaticVxD", RegValue::String("mstcp.386")});
  e.push_back({kLm, kMstcpKey, "EnableDNS", RegValue::String("0")});

  // The file-system cache profiles; "Desktop" is the built-in one and
  // carries no cache values of its own.
  const std::string templates = kFsTemplatesKey;
  e.push_back({kLm, templates, "", RegValue::String("Desktop")});
  e.push_back({kLm, templates + "\\Desktop", "", RegValue::String("Desktop computer")});
  e.push_back({kLm, templates + "\\Mobile", "", RegValue::String("Mobile or docking system")});
  e.push_back({kLm, templates + "\\Mobile", "NameCache", RegValue::Binary(LittleEndian32(337))});
  e.push_back({kLm, templates + "\\Mobile", "PathCache", RegValue::Binary(LittleEndian32(16))});
  e.push_back({kLm, templates + "\\Server", "", RegValue::String("Network server")});
  e.push_back({kLm, templates + "\\Server", "NameCache", RegValue::Binary(LittleEndian32(2729))});
  e.push_back({kLm, templates + "\\Server", "PathCache", RegValue::Binary(LittleEndian32(64))});
}

Result<void> Refused(RegStatus status, RegRoot root, const std::string& key) {
  return Error::WithCode(EIO, std::string("cannot write ") + RootName(root) + "\\" + key + " (registry error " +
                                  std::to_string(status) + ")");
}

// A whole SYSTEM.INI as Setup leaves it, with CRLF line ends.
constexpr const char* kFreshSystemIni =
    "[boot]\r\n"
    "shell=Explorer.exe\r\n"
    "system.drv=system.drv\r\n"
    "drivers=mmsystem.dll power.drv\r\n"
    "\r\n"
    "[boot.description]\r\n"
    "system.drv=Standard PC\r\n"
    "\r\n"
    "[386Enh]\r\n"
    "ebios=*ebios\r\n"
    "woafont=dosapp.fon\r\n"
    "mouse=*vmouse, msmouse.vxd\r\n"
    "device=*vshare\r\n"
    "\r\n"
    "[drivers]\r\n"
    "wave=mmdrv.dll\r\n"
    "timer=timer.drv\r\n";

}  // namespace

Result<void> InstallWindowsKeys(Registry& registry, Edition edition) {
  std::vector<Entry> entries;
  std::vector<KeyOnly> keys;
  if (IsNtEdition(edition)) {
    AddNtKeys(entries);
    AddNtServices(entries);
  }
  AddInternetSettings(entries);
  AddRunKeys(keys);
  AddExplorerAndMail(entries, keys);
  if (!IsNtEdition(edition)) Add9xKeys(entries);

  for (const KeyOnly& k : keys) {
    if (registry.KeyExists(k.root, k.key)) continue;
    if (RegStatus s = registry.CreateKey(k.root, k.key); s != kRegOk) return Refused(s, k.root, k.key);
  }
  for (const Entry& e : entries) {
    if (registry.GetValue(e.root, e.key, e.name)) continue;
    if (!registry.KeyExists(e.root, e.key)) {
      if (RegStatus s = registry.CreateKey(e.root, e.key); s != kRegOk) return Refused(s, e.root, e.key);
    }
    if (RegStatus s = registry.SetValue(e.root, e.key, e.name, e.value); s != kRegOk) {
      return Refused(s, e.root, e.key);
    }
  }
  return Ok();
}

Result<void> InstallSystemIni(files::DriveFiles& windowsDrive, Edition edition) {
  if (IsNtEdition(edition)) return Ok();
  const std::string windowsPath = WindowsDirOf(edition) + "\\SYSTEM.INI";
  const std::string onDrive = windowsPath.substr(2);
  files::FileInfo info;
  const files::FileStatus found = windowsDrive.Stat(onDrive, info);
  if (found == ENOENT) {
    const std::string text = kFreshSystemIni;
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    if (files::FileStatus st = files::WriteWholeFile(windowsDrive, onDrive, bytes)) {
      return Error::FromErrno(st, windowsPath);
    }
    return Ok();
  }
  if (found != 0) return Error::FromErrno(found, windowsPath);
  if (info.isFolder || info.size > kMaxSystemIniBytes) {
    return Error::Invalid(windowsPath + " is not an INI file; left as it is");
  }
  std::vector<std::uint8_t> bytes;
  if (files::FileStatus st = files::ReadWholeFile(windowsDrive, onDrive, bytes)) {
    return Error::FromErrno(st, windowsPath);
  }
  std::string text(bytes.begin(), bytes.end());
  const auto sections = IniDocument::Parse(text).Sections();
  if (std::any_of(sections.begin(), sections.end(), [](const std::string& s) { return EqualsNoCase(s, "386Enh"); })) {
    return Ok();
  }
  // The section goes at the end; what is there keeps every byte.
  const std::string ending = text.find("\r\n") != std::string::npos || text.empty() ? "\r\n" : "\n";
  if (!text.empty() && text.back() != '\n') text += ending;
  if (!text.empty()) text += ending;
  text += "[386Enh]" + ending;
  bytes.assign(text.begin(), text.end());
  if (files::FileStatus st = files::WriteWholeFile(windowsDrive, onDrive, bytes)) {
    return Error::FromErrno(st, windowsPath);
  }
  return Ok();
}

}  // namespace zarnix::platform
