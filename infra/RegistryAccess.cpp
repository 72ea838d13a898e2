#include "infra/RegistryAccess.h"

namespace zarnix {
namespace {

using platform::RegType;
using platform::RegValue;

platform::Registry* RegistryOf(Infra& infra, const RegKey& key) {
  return key.valid ? infra.services.registry : nullptr;
}

}  // namespace

bool OpenKey(Infra& infra, platform::RegRoot root, const std::string& path, RegKey& key) {
  key = RegKey{root, path, false};
  platform::Registry* reg = infra.services.registry;
  if (reg == nullptr || !reg->KeyExists(root, path)) return false;
  key.valid = true;
  return true;
}

void CloseKey(RegKey& key) { key.valid = false; }

bool OpenSettingsKey(Infra& infra, RegKey& key) {
  if (OpenKey(infra, platform::RegRoot::LocalMachine, kSettingsKeyPath, key)) return true;
  platform::Registry* reg = infra.services.registry;
  if (reg == nullptr ||
      reg->CreateKey(platform::RegRoot::LocalMachine, kSettingsKeyPath) != platform::kRegOk) {
    return false;
  }
  return OpenKey(infra, platform::RegRoot::LocalMachine, kSettingsKeyPath, key);
}

bool ReadStringValue(Infra& infra, const RegKey& key, const std::string& name, std::string& text) {
  platform::Registry* reg = RegistryOf(infra, key);
  if (reg == nullptr) return false;
  const auto value = reg->GetValue(key.root, key.path, name);
  if (!value || (value->type != RegType::String && value->type != RegType::ExpandString)) {
    return false;
  }
  std::string s = value->text.substr(0, value->text.find('\0'));
  if (s.size() > kStringReadBuffer - 1) s.resize(kStringReadBuffer - 1);
  text = s;
  return true;
}

bool WriteStringValue(Infra& infra, const RegKey& key, const std::string& name,
                      const std::string& text) {
  platform::Registry* reg = RegistryOf(infra, key);
  return reg != nullptr &&
         reg->SetValue(key.root, key.path, name, RegValue::String(text)) == platform::kRegOk;
}

bool ReadDwordValue(Infra& infra, const RegKey& key, const std::string& name,
                    std::uint32_t& value) {
  platform::Registry* reg = RegistryOf(infra, key);
  if (reg == nullptr) return false;
  const auto v = reg->GetValue(key.root, key.path, name);
  if (!v || v->type != RegType::Dword) return false;
  value = v->dword;
  return true;
}

bool WriteDwordValue(Infra& infra, const RegKey& key, const std::string& name,
                     std::int32_t value) {
  platform::Registry* reg = RegistryOf(infra, key);
  return reg != nullptr &&
         reg->SetValue(key.root, key.path, name,
                       RegValue::Dword(static_cast<std::uint32_t>(value))) == platform::kRegOk;
}

bool ReadListValue(Infra& infra, const RegKey& key, const std::string& name,
                   std::vector<std::string>& items, std::size_t capacity) {
  platform::Registry* reg = RegistryOf(infra, key);
  if (reg == nullptr) return false;
  const auto v = reg->GetValue(key.root, key.path, name);
  if (!v || v->type != RegType::MultiString) return false;
  items.clear();
  for (const std::string& s : v->strings) {
    if (s.empty() || items.size() >= capacity) break;
    items.push_back(s);
  }
  return true;
}

bool WriteListValue(Infra& infra, const RegKey& key, const std::string& name,
                    const std::vector<std::string>& items) {
  platform::Registry* reg = RegistryOf(infra, key);
  if (reg == nullptr) return false;
  std::vector<std::string> leading;
  for (const std::string& s : items) {
    if (s.empty()) break;
    leading.push_back(s);
  }
  return reg->SetValue(key.root, key.path, name, RegValue::Multi(std::move(leading))) ==
         platform::kRegOk;
}

std::int32_t DeleteValue(Infra& infra, const RegKey& key, const std::string& name) {
  platform::Registry* reg = RegistryOf(infra, key);
  if (reg == nullptr) return platform::kRegInvalidParameter;
  return reg->DeleteValue(key.root, key.path, name);
}

std::string ReadHklmString(Infra& infra, const std::string& keyPath, const std::string& name) {
  RegKey key;
  std::string text;
  if (OpenKey(infra, platform::RegRoot::LocalMachine, keyPath, key)) {
    if (!ReadStringValue(infra, key, name, text)) text.clear();
    CloseKey(key);
  }
  return text;
}

}  // namespace zarnix
