// The registry routines every module uses, over the machine's registry.
// A RegKey stands for an opened key handle.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "infra/Infra.h"
#include "platform/Registry.h"

namespace zarnix {

inline constexpr const char* kSettingsKeyPath = "Software\\Halvorn\\Zarnix\\Settings";
// Texts are read through a buffer of this many bytes (terminating NUL included).
inline constexpr std::size_t kStringReadBuffer = 300;

struct RegKey {
  platform::RegRoot root = platform::RegRoot::LocalMachine;
  std::string path;
  bool valid = false;
};

bool OpenKey(Infra& infra, platform::RegRoot root, const std::string& path, RegKey& key);
void CloseKey(RegKey& key);
// Opens the settings key, creating it when it does not exist yet (a first
// start on a new machine).
bool OpenSettingsKey(Infra& infra, RegKey& key);

// A text value (REG_SZ or REG_EXPAND_SZ). A text longer than the read
// buffer is cut to 299 characters, never refused.
bool ReadStringValue(Infra& infra, const RegKey& key, const std::string& name, std::string& text);
bool WriteStringValue(Infra& infra, const RegKey& key, const std::string& name,
                      const std::string& text);
// A REG_DWORD value; any other type counts as missing.
bool ReadDwordValue(Infra& infra, const RegKey& key, const std::string& name,
                    std::uint32_t& value);
bool WriteDwordValue(Infra& infra, const RegKey& key, const std::string& name,
                     std::int32_t value);
// A REG_MULTI_SZ into consecutive elements, stopping at the first empty
// string or after capacity elements.
bool ReadListValue(Infra& infra, const RegKey& key, const std::string& name,
                   std::vector<std::string>& items,
                   std::size_t capacity = std::numeric_limits<std::size_t>::max());
// The non-empty leading elements as REG_MULTI_SZ.
bool WriteListValue(Infra& infra, const RegKey& key, const std::string& name,
                    const std::vector<std::string>& items);
// The registry's status (0 on success, 2 when the value does not exist).
std::int32_t DeleteValue(Infra& infra, const RegKey& key, const std::string& name);

// A text value under HKEY_LOCAL_MACHINE, or empty.
std::string ReadHklmString(Infra& infra, const std::string& keyPath, const std::string& name);

}  // namespace zarnix
