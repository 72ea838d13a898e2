// The Tune menu's commands: each opens its tune-up page; the MFT page is
// followed by the tuneup run; every page that was not cancelled ends with
// the restart question, since Windows reads the values at its next start.
#include "app/Zarn.h"
#include "infra/Messages.h"
#include "prefs/tuneup/TuneupPages.h"

namespace zarnix::app {

namespace {
constexpr std::int32_t kYesNo = 4;
constexpr std::int32_t kYes = 6;
}  // namespace

void Zarn::TuneupCommand(const std::string& title) {
  // A cancelled page (its Cancel, Esc, the close box or a failed write)
  // runs nothing and asks nothing.
  if (!sv_.preferences.ShowPreferences(title)) return;
  if (title == prefs::kMftTuneupTitle) {
    // The zone is taken to begin at the MFT for this one run only.
    s_.MftTuneupMode = true;
    RunDefragment();
    s_.MftTuneupMode = false;
    if (err_.CancelRequested || s_.LastRunStopped || s_.Closing) return;
  }
  const std::int32_t answer = ShowMsg(sv_.infra,
                                      "You must restart your computer before the new settings will take effect."
                                      "\r\rDo you want to restart your computer now?",
                                      kYesNo);
  if (answer != kYes) return;
  // The restart is only recorded on the machine; its next start-up
  // (zarnix-machine boot) takes it up.
  ExitProgram();
  if (!s_.Closing) RestartSystem('r');
  EndProgram(kExitOk);
}

}  // namespace zarnix::app
