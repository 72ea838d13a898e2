#include "system/vm/RestoreSystem.h"

#include "infra/Settings.h"
#include "infra/TextRoutines.h"
#include "platform/Registry.h"
#include "system/restart/RunKeys.h"
#include "system/vm/VmStartupBatch.h"

namespace zarnix::system::vm {

std::string PrivateTempDirOf(const std::string& windowsDrive) { return windowsDrive + "\\ZARNIX.___"; }

bool RestartNeededToRestore(Infra& infra, bool ntFamily, const std::string& privateTempDir) {
  bool desktopSuspended = false;
  GetSetting(infra, "Restore", desktopSuspended, false);
  if (desktopSuspended) return true;
  platform::Registry* reg = infra.services.registry;
  if (reg == nullptr) return false;
  if (ntFamily) {
    return reg->KeyExists(platform::RegRoot::LocalMachine, std::string(restart::kServicesKey) + restart::kParkedSuffix);
  }
  const auto tmp = reg->GetValue(platform::RegRoot::LocalMachine, kVmEnvironmentKey, "TMP");
  return tmp && !tmp->text.empty() && UpperAscii(tmp->text) == UpperAscii(privateTempDir);
}

}  // namespace zarnix::system::vm
