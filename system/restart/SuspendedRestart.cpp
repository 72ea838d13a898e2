#include "system/restart/SuspendedRestart.h"

#include "system/restart/DesktopExtras.h"

namespace zarnix::system::restart {

namespace {

using platform::RegRoot;

std::string RunOnceKey() { return std::string(kCurrentVersionBase) + "RunOnce"; }

void RemoveRunOnce(platform::Registry& registry, RegRoot root) {
  registry.DeleteValue(root, RunOnceKey(), kRunOnceValueName);
}

// Puts back whatever was parked, starting nothing: the user stays in the
// running session, where the programs still run.
void PutBack(SuspendedRestart& r) {
  RemoveRunOnce(r.items.registry, r.runOnceRoot);
  SuspendStartups(r.items, 0);
  SuspendDesktop(r.items.registry, true);
}

bool WriteRunOnce(SuspendedRestart& r) {
  platform::Registry& reg = r.items.registry;
  return reg.Apply(r.runOnceRoot, {platform::RegEdit::Set(RunOnceKey(), kRunOnceValueName,
                                                          platform::RegValue::String(r.runOnceCommand))}) ==
         platform::kRegOk;
}

}  // namespace

SuspendedRestartOutcome PrepareSuspendedRestart(SuspendedRestart& r) {
  const bool allClosed = r.closing == nullptr || CloseApplications(*r.closing, true);
  if (!allClosed && !r.askYesNo("Continue shutdown?")) return SuspendedRestartOutcome::GivenUp;
  // A schedule check left for the next start would run before the program.
  RemoveRunOnce(r.items.registry, RegRoot::LocalMachine);
  // With a program still open its startup entries stay where they are: it
  // may rewrite them as it ends.
  if (allClosed) {
    const bool parked = SuspendStartups(r.items, kMoveSuspend) && SuspendDesktop(r.items.registry, false);
    if (!parked || !WriteRunOnce(r)) {
      PutBack(r);
      r.showError("Error accessing registry");
      return SuspendedRestartOutcome::RegistryFailed;
    }
  } else if (!WriteRunOnce(r)) {
    RemoveRunOnce(r.items.registry, r.runOnceRoot);
    r.showError("Error accessing registry");
    return SuspendedRestartOutcome::RegistryFailed;
  }
  bool quit = false;
  if (!DisconnectLanUsers(r.lan, false, quit)) {
    PutBack(r);
    return SuspendedRestartOutcome::GivenUp;
  }
  return SuspendedRestartOutcome::Restart;
}

}  // namespace zarnix::system::restart
