#include "infra/Settings.h"

#include "infra/RegistryAccess.h"

namespace zarnix {
namespace {

// The 4-byte read shared by the number and flag settings: the stored
// value, or the default (stored as a 32-bit value) when it is missing.
bool ReadNumber(Infra& infra, const std::string& name, std::int32_t defaultValue,
                std::uint32_t& buffer) {
  RegKey key;
  if (!OpenSettingsKey(infra, key)) {
    infra.Errors.CancelRequested = true;
    return false;
  }
  if (!ReadDwordValue(infra, key, name, buffer)) {
    buffer = static_cast<std::uint32_t>(defaultValue);
    SaveSetting(infra, name, defaultValue);
  }
  CloseKey(key);
  return true;
}

template <typename Write>
void Save(Infra& infra, Write write) {
  RegKey key;
  if (!OpenSettingsKey(infra, key)) return;
  write(key);
  CloseKey(key);
}

}  // namespace

void GetSetting(Infra& infra, const std::string& name, std::int16_t& variable,
                std::int16_t defaultValue) {
  std::uint32_t buffer = 0;
  if (ReadNumber(infra, name, defaultValue, buffer)) {
    variable = static_cast<std::int16_t>(static_cast<std::uint16_t>(buffer & 0xFFFFu));
  }
}

void GetSetting(Infra& infra, const std::string& name, std::int32_t& variable,
                std::int32_t defaultValue) {
  std::uint32_t buffer = 0;
  if (ReadNumber(infra, name, defaultValue, buffer)) variable = static_cast<std::int32_t>(buffer);
}

void GetSetting(Infra& infra, const std::string& name, bool& variable, bool defaultValue) {
  std::uint32_t buffer = 0;
  // Flags are -1 for true, so a stored default reads FFFFFFFFh.
  if (ReadNumber(infra, name, defaultValue ? -1 : 0, buffer)) variable = buffer != 0;
}

void GetSetting(Infra& infra, const std::string& name, std::string& variable,
                const std::string& defaultValue) {
  RegKey key;
  if (!OpenSettingsKey(infra, key)) {
    infra.Errors.CancelRequested = true;
    return;
  }
  std::string text;
  if (ReadStringValue(infra, key, name, text)) {
    variable = text;
  } else {
    variable = defaultValue;
    SaveSetting(infra, name, defaultValue);
  }
  CloseKey(key);
}

void SaveSetting(Infra& infra, const std::string& name, std::int16_t value) {
  SaveSetting(infra, name, static_cast<std::int32_t>(value));
}

void SaveSetting(Infra& infra, const std::string& name, std::int32_t value) {
  Save(infra, [&](const RegKey& key) { WriteDwordValue(infra, key, name, value); });
}

void SaveSetting(Infra& infra, const std::string& name, bool value) {
  Save(infra, [&](const RegKey& key) { WriteDwordValue(infra, key, name, value ? 1 : 0); });
}

void SaveSetting(Infra& infra, const std::string& name, const std::string& value) {
  Save(infra, [&](const RegKey& key) { WriteStringValue(infra, key, name, value); });
}

void SaveSetting(Infra& infra, const std::string& name, const char* value) {
  SaveSetting(infra, name, std::string(value != nullptr ? value : ""));
}

void SaveListSetting(Infra& infra, const std::string& name, const std::vector<std::string>& items) {
  Save(infra, [&](const RegKey& key) { WriteListValue(infra, key, name, items); });
}

bool ReadPagingSetting(Infra& infra, const std::string& name, std::vector<std::string>& table) {
  RegKey key;
  if (!OpenSettingsKey(infra, key)) {
    SetRegistryFault(infra.Errors, "GPO");
    return false;
  }
  const bool ok = ReadListValue(infra, key, name, table);
  CloseKey(key);
  return ok;
}

void ReadStartupSettings(Infra& infra, bool startedWithoutArguments) {
  SettingsState& s = infra.Settings;
  const SystemState& sys = infra.System;
  GetSetting(infra, "Height", s.Height, 0);
  GetSetting(infra, "Width", s.Width, 0);
  GetSetting(infra, "BigMegs", s.BigMegs, 5);
  GetSetting(infra, "NoHugeDefrag", s.NoHugeDefrag, false);
  GetSetting(infra, "DefragLim", s.DefragLim, 0);
  GetSetting(infra, "FU", s.FU, true);
  // On a first start under NT 4 or 2000 strategic placement is switched on.
  if (s.FU && (sys.IsNt4 || sys.IsWin2000)) SaveSetting(infra, "TB", true);
  GetSetting(infra, "SR", s.SR, "");
  GetSetting(infra, "TB", s.TB, true);
  GetSetting(infra, "FastPlace", s.FastPlace, false);
  if ((infra.Mode.VmStage & 3) != 0) {
    // A restart stage of virtual memory setup: no schedule this run.
    s.Interval = -1;
  } else {
    GetSetting(infra, "AutoDefrag", s.AutoDefrag, "");
    GetSetting(infra, "BatchDefrag", s.BatchDefrag, "");
    GetSetting(infra, "BatchOff", s.BatchOff, false);
    GetSetting(infra, "HiberState", s.HiberState, false);
    GetSetting(infra, "Interval", s.Interval, -1);
    GetSetting(infra, "Restart", s.Restart, false);
    // "Restart" acts for one start only.
    SaveSetting(infra, "Restart", false);
    GetSetting(infra, "SSD", s.SSD, "");
    GetSetting(infra, "Tight", s.Tight, "");
    GetSetting(infra, "Tips", s.Tips, true);
    GetSetting(infra, "WindowType", s.WindowType, 0);
  }
  if (!sys.IsWinNT && (startedWithoutArguments || !infra.Mode.Unattended)) {
    GetSetting(infra, "BlockWrites", s.BlockWrites, false);
  }
  GetSetting(infra, "Restore", s.Restore, false);
  GetSetting(infra, "Ver", s.Ver, "");
  if (s.Ver != infra.Log.ProductTitle) {
    s.Ver = infra.Log.ProductTitle;
    SaveSetting(infra, "Ver", s.Ver);
  }
}

void ReadPassSettings(Infra& infra) {
  SettingsState& s = infra.Settings;
  s.TB = true;
  s.FastPlace = false;
  s.NoHugeDefrag = false;
  s.DefragLim = 0;
  s.Tight.clear();
  s.BlockWrites = false;
  RegKey key;
  if (!OpenKey(infra, platform::RegRoot::LocalMachine, kSettingsKeyPath, key)) return;
  std::uint32_t number = 0;
  if (ReadDwordValue(infra, key, "TB", number)) s.TB = number != 0;
  if (ReadDwordValue(infra, key, "FastPlace", number)) s.FastPlace = number != 0;
  if (ReadDwordValue(infra, key, "NoHugeDefrag", number)) s.NoHugeDefrag = number != 0;
  if (ReadDwordValue(infra, key, "DefragLim", number)) s.DefragLim = static_cast<std::int32_t>(number);
  if (ReadDwordValue(infra, key, "BlockWrites", number)) s.BlockWrites = number != 0;
  ReadStringValue(infra, key, "Tight", s.Tight);
  CloseKey(key);
}

std::vector<std::string> LoadExclusionList(Infra& infra) {
  std::vector<std::string> list;
  RegKey key;
  const std::string path = std::string(kSettingsKeyPath) + "\\" + kExcludedKeyName;
  if (!OpenKey(infra, platform::RegRoot::LocalMachine, path, key)) return list;
  for (const std::string& name : infra.services.registry->ValueNames(key.root, key.path)) {
    std::string text;
    if (!ReadStringValue(infra, key, name, text)) continue;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    if (!text.empty()) list.push_back(text);
  }
  CloseKey(key);
  return list;
}

void SaveWindowSize(Infra& infra, std::int32_t height, std::int32_t width) {
  if (infra.Mode.Unattended) return;
  if (height != 0) SaveSetting(infra, "Height", height);
  if (width != 0) SaveSetting(infra, "Width", width);
}

}  // namespace zarnix
