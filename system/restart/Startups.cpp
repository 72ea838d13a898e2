#include "system/restart/Startups.h"

namespace zarnix::system::restart {

namespace {

using platform::RegRoot;

}  // namespace

bool SuspendStartups(StartupItems& items, int flags) {
  const bool suspend = (flags & kMoveSuspend) != 0;
  bool ok = MoveRunKeys(items.registry, RegRoot::CurrentUser, items.ntFamily, flags, items.start);
  if (suspend && !ok) return false;
  ok = MoveRunKeys(items.registry, RegRoot::LocalMachine, items.ntFamily, flags, items.start) && ok;
  if (suspend && !ok) return false;
  ok = MoveStartupFolders(items.folders, flags) && ok;
  if (suspend && !ok) return false;
  if (!items.ntFamily && items.winIni != nullptr) {
    ok = MoveWinIniLine(*items.winIni, "load", flags) && ok;
    if (suspend && !ok) return false;
    ok = MoveWinIniLine(*items.winIni, "run", flags) && ok;
  }
  return ok;
}

bool RestoreStartups(StartupItems& items) {
  platform::Registry& r = items.registry;
  r.DeleteValue(RegRoot::CurrentUser, std::string(kCurrentVersionBase) + "RunOnce", "Zarnix");
  if (items.ntFamily && r.KeyExists(RegRoot::LocalMachine, std::string(kServicesKey) + kParkedSuffix)) {
    SuspendStartups(items, 0);
    return true;
  }
  const int flags = kMoveStartNow;
  const auto key = [&](RegRoot root, const char* base, const char* name) {
    MoveRunKey(r, root, base, name, flags, items.start);
  };
  if (items.ntFamily) {
    key(RegRoot::LocalMachine, kPoliciesBase, "Run");
  } else {
    key(RegRoot::LocalMachine, kCurrentVersionBase, "RunServicesOnce");
    key(RegRoot::LocalMachine, kCurrentVersionBase, "RunServices");
  }
  key(RegRoot::LocalMachine, kCurrentVersionBase, "RunOnce");
  key(RegRoot::LocalMachine, kCurrentVersionBase, "RunOnceEx");
  key(RegRoot::LocalMachine, kCurrentVersionBase, "Run");
  key(RegRoot::CurrentUser, kCurrentVersionBase, "Run");
  if (!items.ntFamily && items.winIni != nullptr) {
    MoveWinIniLine(*items.winIni, "load", flags);
    MoveWinIniLine(*items.winIni, "run", flags);
  }
  MoveStartupFolders(items.folders, flags);
  key(RegRoot::CurrentUser, kCurrentVersionBase, "RunOnce");
  key(RegRoot::CurrentUser, kCurrentVersionBase, "RunOnceEx");
  // Keys the order above does not name (the user's RunServices keys on
  // Windows 9x) are put back too, unstarted: Windows starts them itself at
  // the next start, and left parked they would be lost for good.
  MoveRunKeys(r, RegRoot::CurrentUser, items.ntFamily, 0, {});
  MoveRunKeys(r, RegRoot::LocalMachine, items.ntFamily, 0, {});
  return false;
}

}  // namespace zarnix::system::restart

namespace zarnix::system::restart {

bool StartupKeysParked(platform::Registry& registry, bool ntFamily) {
  using platform::RegRoot;
  if (ntFamily && registry.KeyExists(RegRoot::LocalMachine, std::string(kServicesKey) + kParkedSuffix)) return true;
  for (const RegRoot root : {RegRoot::CurrentUser, RegRoot::LocalMachine}) {
    for (const char* name : {"Run", "RunOnce", "RunOnceEx", "RunServices", "RunServicesOnce"}) {
      if (registry.KeyExists(root, std::string(kCurrentVersionBase) + name + kParkedSuffix)) return true;
    }
    if (registry.KeyExists(root, std::string(kPoliciesBase) + "Run" + kParkedSuffix)) return true;
  }
  return false;
}

}  // namespace zarnix::system::restart
