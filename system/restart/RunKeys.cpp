#include "system/restart/RunKeys.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace zarnix::system::restart {

namespace {

using platform::RegEdit;
using platform::RegRoot;
using platform::RegValue;

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Anti-virus start-up entries of this kind come back on their own; starting
// them a second time from here would only fail.
bool StartedAnyway(const RegValue& value) {
  return value.type != platform::RegType::String && value.type != platform::RegType::ExpandString
             ? true
             : Lower(value.text).find("nprotect") != std::string::npos;
}

bool Empty(platform::Registry& registry, RegRoot root, const std::string& path) {
  return registry.ValueNames(root, path).empty() && registry.SubKeyNames(root, path).empty();
}

}  // namespace

bool MoveRunKey(platform::Registry& registry, RegRoot root, const std::string& base, const std::string& keyName,
                int flags, const StartCommand& start) {
  const bool suspend = (flags & kMoveSuspend) != 0;
  const std::string parked = base + keyName + kParkedSuffix;
  const std::string source = suspend ? base + keyName : parked;
  const std::string target = suspend ? parked : base + keyName;
  if (!registry.KeyExists(root, source)) return true;
  if (registry.CreateKey(root, target) != platform::kRegOk) return false;
  // A snapshot of the names: each move takes its value out of the source.
  for (const std::string& name : registry.ValueNames(root, source)) {
    const std::optional<RegValue> value = registry.GetValue(root, source, name);
    if (!value) continue;
    std::vector<RegEdit> edits;
    if ((flags & kMoveDiscard) == 0) edits.push_back(RegEdit::Set(target, name, *value));
    edits.push_back(RegEdit::Delete(source, name));
    if (registry.Apply(root, edits) != platform::kRegOk) return false;
    if (!suspend && (flags & kMoveStartNow) != 0 && start && !StartedAnyway(*value)) start(value->text);
  }
  // The parked key goes only once nothing is left in it.
  if (!suspend && Empty(registry, root, parked)) registry.DeleteKey(root, parked);
  return true;
}

bool MoveServices(platform::Registry& registry, bool suspend) {
  const RegRoot hklm = RegRoot::LocalMachine;
  const std::string parkKey = std::string(kServicesKey) + kParkedSuffix;
  if (!suspend) {
    bool ok = true;
    for (const std::string& service : registry.SubKeyNames(hklm, parkKey)) {
      const std::string parked = parkKey + "\\" + service;
      const std::optional<RegValue> start = registry.GetValue(hklm, parked, "Start");
      if (start) {
        const std::vector<RegEdit> edits{RegEdit::Set(std::string(kServicesKey) + "\\" + service, "Start", *start),
                                         RegEdit::Delete(parked, "Start")};
        if (registry.Apply(hklm, edits) != platform::kRegOk) {
          ok = false;  // left parked for the next start to bring back
          continue;
        }
      }
      if (Empty(registry, hklm, parked)) registry.DeleteKey(hklm, parked);
    }
    if (registry.KeyExists(hklm, parkKey) && Empty(registry, hklm, parkKey)) registry.DeleteKey(hklm, parkKey);
    return ok;
  }
  if (!registry.KeyExists(hklm, kSafeBootMinimalKey)) return false;
  std::set<std::string> needed;
  for (const std::string& name : registry.SubKeyNames(hklm, kSafeBootMinimalKey)) needed.insert(Lower(name));
  for (const std::string& service : registry.SubKeyNames(hklm, kServicesKey)) {
    if (needed.count(Lower(service)) != 0) continue;
    const std::string key = std::string(kServicesKey) + "\\" + service;
    const std::optional<RegValue> type = registry.GetValue(hklm, key, "Type");
    const std::optional<RegValue> start = registry.GetValue(hklm, key, "Start");
    if (!type || type->type != platform::RegType::Dword || (type->dword != 16 && type->dword != 32)) continue;
    // Already disabled: nothing to bring back, and a second suspend must
    // not park the disabled value over the one parked first.
    if (!start || (start->type == platform::RegType::Dword && start->dword == 4)) continue;
    const std::vector<RegEdit> edits{RegEdit::Set(parkKey + "\\" + service, "Start", *start),
                                     RegEdit::Set(key, "Start", RegValue::Dword(4))};
    if (registry.Apply(hklm, edits) != platform::kRegOk) return false;
  }
  return true;
}

bool MoveRunKeys(platform::Registry& registry, RegRoot root, bool ntFamily, int flags, const StartCommand& start) {
  const bool suspend = (flags & kMoveSuspend) != 0;
  bool ok = true;
  // A suspend stops at the first key that cannot be parked; a restore
  // brings back what it can.
  const auto step = [&](bool moved) {
    ok = ok && moved;
    return suspend && !moved;
  };
  if (step(MoveRunKey(registry, root, kCurrentVersionBase, "Run", flags, start))) return false;
  if (step(MoveRunKey(registry, root, kCurrentVersionBase, "RunOnce", flags, start))) return false;
  if (ntFamily) {
    if (root != RegRoot::LocalMachine) return ok;
    if (step(MoveRunKey(registry, root, kPoliciesBase, "Run", flags, start))) return false;
    if (step(MoveServices(registry, suspend))) return false;
    return ok;
  }
  for (const char* key : {"RunOnceEx", "RunServices", "RunServicesOnce"}) {
    if (step(MoveRunKey(registry, root, kCurrentVersionBase, key, flags, start))) return false;
  }
  return ok;
}

}  // namespace zarnix::system::restart
