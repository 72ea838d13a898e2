#include "ntfs/ServiceStartups.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace zarnix::ntfs {

using platform::RegRoot;
using platform::RegType;
using platform::RegValue;

namespace {

constexpr RegRoot kHklm = RegRoot::LocalMachine;

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string Join(const std::string& a, const std::string& b) { return a + "\\" + b; }

bool Suspend(platform::Registry& reg, const std::set<std::string>& minimal) {
  for (const std::string& service : reg.SubKeyNames(kHklm, kServicesKey)) {
    const std::string key = Join(kServicesKey, service);
    if (!reg.KeyExists(kHklm, key)) continue;
    const std::optional<RegValue> type = reg.GetValue(kHklm, key, "Type");
    if (!type || type->type != RegType::Dword) continue;
    const std::uint32_t low = type->dword & 0xFFu;
    if (low != 0x10u && low != 0x20u) continue;  // drivers and others are left alone
    if (minimal.count(Upper(service)) != 0) continue;
    const std::optional<RegValue> start = reg.GetValue(kHklm, key, "Start");
    if (!start) continue;
    if (start->type == RegType::Dword && start->dword == 4) continue;  // already disabled
    if (!CopyValueToKey(reg, kServicesSaveKey, service, "Start", *start)) return false;
    if (reg.SetValue(kHklm, key, "Start", RegValue::Dword(4)) != platform::kRegOk) return false;
  }
  return true;
}

// Every recorded start type goes back; a saved entry is removed only once
// its value is back in place, and the save key only once it is empty, so
// a restore that fails part-way loses nothing and can be run again.
void Restore(platform::Registry& reg) {
  for (const std::string& service : reg.SubKeyNames(kHklm, kServicesSaveKey)) {
    const std::string saved = Join(kServicesSaveKey, service);
    const std::optional<RegValue> start = reg.GetValue(kHklm, saved, "Start");
    if (!start) {
      if (reg.ValueNames(kHklm, saved).empty() && reg.SubKeyNames(kHklm, saved).empty()) reg.DeleteKey(kHklm, saved);
      continue;
    }
    if (!CopyValueToKey(reg, kServicesKey, service, "Start", *start)) continue;
    if (reg.DeleteValue(kHklm, saved, "Start") != platform::kRegOk) continue;
    if (reg.ValueNames(kHklm, saved).empty() && reg.SubKeyNames(kHklm, saved).empty()) reg.DeleteKey(kHklm, saved);
  }
}

}  // namespace

bool CopyValueToKey(platform::Registry& reg, const std::string& parent, const std::string& subKey,
                    const std::string& valueName, const RegValue& value) {
  const std::string key = Join(parent, subKey);
  if (reg.CreateKey(kHklm, key) != platform::kRegOk) return false;
  return reg.SetValue(kHklm, key, valueName, value) == platform::kRegOk;
}

bool SetServiceStartups(platform::Registry& reg, bool restore) {
  std::set<std::string> minimal;
  if (!restore) {
    for (const std::string& name : reg.SubKeyNames(kHklm, kSafeBootMinimalKey)) minimal.insert(Upper(name));
    if (minimal.empty()) return false;
  }
  const std::string from = restore ? kServicesSaveKey : kServicesKey;
  if (!reg.KeyExists(kHklm, from)) return true;  // nothing to do
  if (restore) {
    if (!reg.KeyExists(kHklm, kServicesKey) && reg.CreateKey(kHklm, kServicesKey) != platform::kRegOk) return false;
    Restore(reg);
    // The save key goes only when every entry came back.
    if (reg.SubKeyNames(kHklm, kServicesSaveKey).empty() && reg.ValueNames(kHklm, kServicesSaveKey).empty()) {
      reg.DeleteKey(kHklm, kServicesSaveKey);
    }
    return true;
  }
  const bool alreadySuspended = reg.KeyExists(kHklm, kServicesSaveKey);
  if (reg.CreateKey(kHklm, kServicesSaveKey) != platform::kRegOk) return false;
  if (alreadySuspended) return true;  // the first recorded values stay
  return Suspend(reg, minimal);
}

}  // namespace zarnix::ntfs
