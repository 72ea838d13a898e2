#include "app/ZarnRestart.h"

#include <QApplication>
#include <QCursor>

#include "infra/Messages.h"
#include "infra/Waiting.h"
#include "platform/host/TopWindows.h"
#include "system/restart/CloseApplications.h"

namespace zarnix::app {

void InstallCloseApps(Zarn& window, Infra& infra, platform::MachinePrograms& programs) {
  window.SystemEntries().CloseApplications = [&window, &infra, &programs] {
    platform::host::X11WindowSystem windows;
    system::restart::ClosingServices services{
        windows, programs, [&infra](int seconds) { WaitSeconds(infra, seconds); },
        [&infra](const std::string& text) { ShowMsg(infra, text); },
        [&window](const std::string& text) { window.ShowStatusMessage(text); }};
    // Esc and closing the window only ask for a stop while programs close.
    window.State().RunHidden = true;
    QApplication::setOverrideCursor(Qt::BusyCursor);
    if (!window.State().Unattended) window.lower();
    system::restart::CloseApplications(services, true);
    QApplication::restoreOverrideCursor();
    window.State().RunHidden = false;
  };
}

}  // namespace zarnix::app
