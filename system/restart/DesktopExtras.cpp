#include "system/restart/DesktopExtras.h"

#include <string>

#include "infra/RegistryAccess.h"

namespace zarnix::system::restart {

namespace {

using platform::RegEdit;
using platform::RegRoot;
using platform::RegValue;

constexpr const char* kDesktopKey = "Control Panel\\Desktop";
constexpr const char* kComponentsBase = "Software\\Microsoft\\Internet Explorer\\Desktop\\Components\\";
constexpr const char* kSoundKey = "AppEvents\\Schemes\\Apps\\.Default\\SystemStart\\.Current";
constexpr const char* kVnetsupKey = "System\\CurrentControlSet\\Services\\VxD\\VNETSUP";

class Desktop {
 public:
  explicit Desktop(platform::Registry& r) : r_(r) {}

  std::string Text(RegRoot root, const std::string& path, const std::string& name) {
    const std::optional<RegValue> v = r_.GetValue(root, path, name);
    return v && (v->type == platform::RegType::String || v->type == platform::RegType::ExpandString) ? v->text : "";
  }
  std::optional<std::uint32_t> Number(RegRoot root, const std::string& path, const std::string& name) {
    const std::optional<RegValue> v = r_.GetValue(root, path, name);
    if (!v || v->type != platform::RegType::Dword) return std::nullopt;
    return v->dword;
  }
  bool Set(RegRoot root, const std::string& path, const std::string& name, const RegValue& value) {
    return Check(r_.Apply(root, {RegEdit::Set(path, name, value)}));
  }
  bool SetSetting(const std::string& name, const RegValue& value) {
    return Set(RegRoot::LocalMachine, kSettingsKeyPath, name, value);
  }
  bool Flag(const char* name) { return Number(RegRoot::LocalMachine, kSettingsKeyPath, name).value_or(0) != 0; }

  // A text value of the user's: saved in the setting first, then emptied.
  void SuspendText(const std::string& path, const std::string& name, const std::string& setting) {
    const std::string value = Text(RegRoot::CurrentUser, path, name);
    if (!SetSetting(setting, RegValue::String(value)) || value.empty() || !MarkSuspended()) return;
    Set(RegRoot::CurrentUser, path, name, RegValue::String(""));
  }
  void RestoreText(const std::string& path, const std::string& name, const std::string& setting) {
    const std::string saved = Text(RegRoot::LocalMachine, kSettingsKeyPath, setting);
    if (!saved.empty()) Set(RegRoot::CurrentUser, path, name, RegValue::String(saved));
  }

  void SuspendComponent(const std::string& number) {
    const std::string path = kComponentsBase + number;
    const std::optional<std::uint32_t> flags = Number(RegRoot::CurrentUser, path, "Flags");
    if (!flags || !SetSetting(number + "Flags", RegValue::Dword(*flags)) || *flags <= 3 || !MarkSuspended()) return;
    Set(RegRoot::CurrentUser, path, "Flags", RegValue::Dword(*flags & 3));
  }
  void RestoreComponent(const std::string& number) {
    const std::optional<std::uint32_t> saved = Number(RegRoot::LocalMachine, kSettingsKeyPath, number + "Flags");
    if (saved && *saved > 3) Set(RegRoot::CurrentUser, kComponentsBase + number, "Flags", RegValue::Dword(*saved));
  }

  // The network driver list moves to a sibling value in one change.
  void MoveStaticVxd(bool suspend) {
    if (!r_.KeyExists(RegRoot::LocalMachine, kVnetsupKey)) return;
    const std::string from = suspend ? "StaticVxD" : "StaticVxD-";
    const std::string to = suspend ? "StaticVxD-" : "StaticVxD";
    if (!suspend && !Flag("VN")) return;
    const std::optional<RegValue> value = r_.GetValue(RegRoot::LocalMachine, kVnetsupKey, from);
    if (suspend && (!value || (value->type == platform::RegType::String && value->text.empty()))) return;
    // Suspending, "VN" is set before the move, so a restore finds it.
    if (suspend && (!MarkSuspended() || !SetSetting("VN", RegValue::Dword(1)))) return;
    if (value &&
        !Check(r_.Apply(RegRoot::LocalMachine, {RegEdit::Set(kVnetsupKey, to, *value), RegEdit::Delete(kVnetsupKey, from)}))) {
      return;
    }
    if (!suspend) SetSetting("VN", RegValue::Dword(0));
  }

  // "Restore" is set before the first value is switched off, so a write
  // that fails after it leaves a suspend the next restore can undo.
  bool MarkSuspended() {
    if (!suspended) suspended = SetSetting("Restore", RegValue::Dword(1));
    return suspended;
  }

  bool suspended = false;
  bool ok = true;

 private:
  bool Check(platform::RegStatus s) {
    if (s != platform::kRegOk) ok = false;
    return s == platform::kRegOk;
  }
  platform::Registry& r_;
};

}  // namespace

bool SuspendDesktop(platform::Registry& registry, bool restore) {
  Desktop d(registry);
  const bool parked = d.Flag("Restore");
  if (restore) {
    if (!parked) return true;
    d.RestoreText(kDesktopKey, "Wallpaper", "Wallpaper");
    d.RestoreText(kDesktopKey, "Pattern", "Pattern");
    d.RestoreComponent("1");
    d.RestoreComponent("0");
    d.RestoreText(kSoundKey, "", "Sound");
    d.MoveStaticVxd(false);
    // Kept set after a failed write, so the next start tries again.
    if (d.ok) d.SetSetting("Restore", RegValue::Dword(0));
    return d.ok;
  }
  // Parked values are the user's; a second suspend would park the emptied ones over them.
  if (parked) return true;
  d.SuspendText(kDesktopKey, "Wallpaper", "Wallpaper");
  d.SuspendText(kDesktopKey, "Pattern", "Pattern");
  d.SuspendComponent("1");
  d.SuspendComponent("0");
  d.SuspendText(kSoundKey, "", "Sound");
  d.MoveStaticVxd(true);
  return d.ok;
}

}  // namespace zarnix::system::restart
