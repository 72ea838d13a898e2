// The undo, at a start of the program, of what an unfinished virtual memory
// setup or clean restart left behind, and the restart it may take.
#include "app/CommandLine.h"
#include "app/Zarn.h"
#include "infra/Messages.h"
#include "infra/Processes.h"
#include "platform/MessageBoxService.h"
#include "platform/Registry.h"
#include "system/vm/RestoreSystem.h"

namespace zarnix::app {

void Zarn::RestoreSystem(bool ask) {
  // No restart stage is left to run at the next start.
  if (platform::Registry* reg = sv_.infra.services.registry) {
    for (const platform::RegRoot root : {platform::RegRoot::LocalMachine, platform::RegRoot::CurrentUser}) {
      reg->DeleteValue(root, "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce", "Zarnix");
    }
  }
  // Judged before the undo, which brings the desktop settings back.
  const bool restart =
      s_.RestartToRestore ||
      system::vm::RestartNeededToRestore(sv_.infra, IsNtEdition(), system::vm::PrivateTempDirOf(s_.WindowsDrive));
  s_.RestartToRestore = false;
  if (restart) {
    // The 9x state manager would record the undo's changes as a new
    // system state; it goes before anything is put back.
    StopStateManager(sv_.infra);
    // The question and the notice that follow must be seen, also when a
    // hidden run (a schedule, or the start before the window opens) gets here.
    if (!isVisible()) {
      s_.RunHidden = false;
      show();
    }
  }
  // A setup left over from an earlier run is undone by its own module, on
  // the drive it worked on.
  if (!s_.SetupDrive.empty()) {
    const int drive = DriveIndexOf(s_.SetupDrive[0]);
    if (drive >= 0) s_.CurrentDrive = drive;
    if (systemControl_.UndoVmSetup) systemControl_.UndoVmSetup();
    s_.SetupDrive.clear();
  }
  if (!restart) return;
  if (ask && ShowMsg(sv_.infra, system::vm::kRestoreRestartQuestion, platform::kMbOkCancel) != platform::kIdOk) {
    s_.QuitRequested = true;
    return;
  }
  ShowMsg(sv_.infra, system::vm::kRestoreRestartNotice);
  if (systemControl_.RestartToRestore) {
    systemControl_.RestartToRestore();
  } else {
    RestartSystem('r');
  }
  s_.QuitRequested = !s_.Closing;
}

}  // namespace zarnix::app
