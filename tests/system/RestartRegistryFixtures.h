// Registry fixtures of the clean-restart tests: an XP machine's startup
// entries in an in-memory registry, a registry whose n-th change fails, and
// a dump of everything a suspend may touch, to compare before and after.
#pragma once

#include <map>
#include <string>

#include "platform/registry/MemoryRegistry.h"
#include "system/restart/RunKeys.h"

namespace zarnix::system::restart::test {

using platform::RegRoot;
using platform::RegValue;
inline const RegRoot kLm = RegRoot::LocalMachine;
inline const RegRoot kCu = RegRoot::CurrentUser;

// Forwards to an in-memory registry; one change of the list (counted from
// the first) fails, as a registry file that cannot be written would.
class FailingRegistry final : public platform::Registry {
 public:
  explicit FailingRegistry(platform::Registry& inner) : inner_(inner) {}
  int failAt = -1;
  int Changes() const { return changes_; }
  bool KeyExists(RegRoot r, const std::string& p) override { return inner_.KeyExists(r, p); }
  platform::RegStatus CreateKey(RegRoot r, const std::string& p) override { return inner_.CreateKey(r, p); }
  platform::RegStatus DeleteKey(RegRoot r, const std::string& p) override { return inner_.DeleteKey(r, p); }
  std::optional<RegValue> GetValue(RegRoot r, const std::string& p, const std::string& n) override {
    return inner_.GetValue(r, p, n);
  }
  platform::RegStatus SetValue(RegRoot r, const std::string& p, const std::string& n, const RegValue& v) override {
    return Counted() ? platform::kRegWriteFault : inner_.SetValue(r, p, n, v);
  }
  platform::RegStatus DeleteValue(RegRoot r, const std::string& p, const std::string& n) override {
    return inner_.DeleteValue(r, p, n);
  }
  std::vector<std::string> ValueNames(RegRoot r, const std::string& p) override { return inner_.ValueNames(r, p); }
  std::vector<std::string> SubKeyNames(RegRoot r, const std::string& p) override { return inner_.SubKeyNames(r, p); }
  platform::RegStatus Apply(RegRoot r, const std::vector<platform::RegEdit>& edits) override {
    return Counted() ? platform::kRegWriteFault : inner_.Apply(r, edits);
  }

 private:
  bool Counted() { return changes_++ == failAt; }
  platform::Registry& inner_;
  int changes_ = 0;
};

using Dump = std::map<std::string, std::map<std::string, RegValue>>;

inline void DumpKey(platform::Registry& r, RegRoot root, const std::string& path, Dump& out, int depth = 0) {
  if (depth > 16) return;
  auto& values = out[std::to_string(static_cast<int>(root)) + ":" + path];
  for (const std::string& n : r.ValueNames(root, path)) values[n] = *r.GetValue(root, path, n);
  for (const std::string& k : r.SubKeyNames(root, path)) DumpKey(r, root, path + "\\" + k, out, depth + 1);
}

inline Dump Everything(platform::Registry& r) {
  Dump d;
  DumpKey(r, kLm, "Software", d);
  DumpKey(r, kLm, "System", d);
  DumpKey(r, kCu, "Software", d);
  DumpKey(r, kCu, "Control Panel", d);
  return d;
}

inline const std::string kRun = std::string(kCurrentVersionBase) + "Run";
inline const std::string kRunOnce = std::string(kCurrentVersionBase) + "RunOnce";
inline const std::string kPolicyRun = std::string(kPoliciesBase) + "Run";

inline std::string Service(const std::string& name) { return std::string(kServicesKey) + "\\" + name; }

// An XP machine's startup entries: values of every type, an anti-virus
// entry, services of each kind, and the safe-boot list.
inline void FillXp(platform::Registry& r) {
  r.CreateKey(kLm, kRun);
  r.SetValue(kLm, kRun, "Tray", RegValue::String("C:\\PROGRA~1\\TRAY\\TRAY.EXE /min"));
  r.SetValue(kLm, kRun, "Guard", RegValue::String("C:\\NPROTECT\\GUARD.EXE"));
  r.SetValue(kLm, kRun, "Expand", RegValue::Expand("%SystemRoot%\\agent.exe"));
  r.SetValue(kLm, kRun, "Blob", RegValue::Binary({1, 2, 3}));
  r.CreateKey(kLm, kPolicyRun);
  r.SetValue(kLm, kPolicyRun, "Policy", RegValue::String("C:\\WINDOWS\\policy.exe"));
  r.CreateKey(kCu, kRun);
  r.SetValue(kCu, kRun, "Mail", RegValue::String("C:\\MAIL\\MAIL.EXE"));
  r.CreateKey(kCu, kRunOnce);
  r.SetValue(kCu, kRunOnce, "Once", RegValue::String("C:\\SETUP\\FINISH.EXE"));
  const struct {
    const char* name;
    std::uint32_t type, start;
  } services[] = {{"Spooler", 16, 2}, {"Themes", 32, 2}, {"Disabled", 16, 4}, {"Tcpip", 1, 1}, {"PlugPlay", 32, 2}};
  for (const auto& s : services) {
    r.CreateKey(kLm, Service(s.name));
    r.SetValue(kLm, Service(s.name), "Type", RegValue::Dword(s.type));
    r.SetValue(kLm, Service(s.name), "Start", RegValue::Dword(s.start));
  }
  r.CreateKey(kLm, std::string(kSafeBootMinimalKey) + "\\PlugPlay");
}


}  // namespace zarnix::system::restart::test
