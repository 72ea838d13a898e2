#include "system/vm/VmUndo.h"

#include "infra/MachineFiles.h"
#include "infra/Settings.h"
#include "infra/TextRoutines.h"
#include "platform/Registry.h"
#include "system/vm/VmStartupBatch.h"

namespace zarnix::system::vm {

void MarkSetupUnderWay(Infra& infra, const std::string& driveRoot) {
  infra.Settings.SSD = driveRoot;
  SaveSetting(infra, "SSD", driveRoot);
}

bool SetupTempFolderInUse(Infra& infra, const VmMachine& m) {
  if (m.IsWinNT || m.PrivateTempDir.empty()) return false;
  if (platform::Registry* reg = infra.services.registry) {
    const auto tmp = reg->GetValue(platform::RegRoot::LocalMachine, kVmEnvironmentKey, "TMP");
    if (tmp && UpperAscii(tmp->text) == UpperAscii(m.PrivateTempDir)) return true;
  }
  if (infra.services.files == nullptr) return false;
  DeleteFilesIn(infra, m.PrivateTempDir, true);
  RemoveFolder(infra, m.PrivateTempDir);
  return false;
}

}  // namespace zarnix::system::vm
