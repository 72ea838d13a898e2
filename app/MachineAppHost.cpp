#include "app/MachineAppHost.h"

#include "platform/ProcessPriority.h"

#include <QCoreApplication>

#include <cctype>
#include <cstdio>
#include <string_view>

#include "platform/AtomicFile.h"
#include "platform/NoFollow.h"
#include "platform/boot/MachineDown.h"
#include "platform/boot/RestartRequest.h"
#include "platform/host/HostFiles.h"


namespace zarnix::app {
namespace {

// State files live in the machine's state folder, made and written
// without following a link planted in the machine folder.
void WriteStateFile(const platform::Machine& m, const char* name, std::string_view content) {
  if (!platform::OpenFolderBelow(m.Folder(), m.StateFolder(), true)) return;
  if (auto written = platform::ReplaceFileAtomically(m.StateFolder() / name, content, m.Folder()); !written) {
    std::fprintf(stderr, "Zarnix: %s\n", written.error().message.c_str());
  }
}

}  // namespace

MachineAppHost::MachineAppHost(const platform::Machine& machine, bool requireSibling)
    : machine_(machine), requireSibling_(requireSibling) {}

std::string MachineAppHost::SystemDir() {
  return machine_.Version().platformId == platform::PlatformId::WindowsNt ? "C:\\WINDOWS\\system32"
                                                                           : "C:\\WINDOWS\\SYSTEM";
}

std::string MachineAppHost::LogFilePath() {
  const auto folder = machine_.ProgramFolder();
  const std::filesystem::path dir = folder ? *folder : machine_.StateFolder();
  // Made without following links; a link on the way is refused when the
  // log is written (HostLogStore).
  (void)platform::OpenFolderBelow(machine_.Folder(), dir, true);
  return (dir / "Zarnix.log").string();
}

std::string MachineAppHost::SiblingProgramPath() {
  return (QCoreApplication::applicationDirPath() + "/dudozav").toStdString();
}

bool MachineAppHost::SiblingProgramPresent() {
  if (!requireSibling_) return true;
  return platform::host::IsExecutableFile(SiblingProgramPath());
}

void MachineAppHost::RecordRestartRequest(char mode) {
  const auto kind = mode == 's' ? platform::RestartKind::ShutDown : platform::RestartKind::Restart;
  // The machine goes down: its other programs end with it.
  platform::host::HostProcessTable processes;
  if (auto down = platform::TakeMachineDown(machine_, kind, processes); !down) {
    std::fprintf(stderr, "Zarnix: the restart was not recorded: %s\n", down.error().message.c_str());
  }
}

bool MachineAppHost::ScreenSaverActive() {
  auto content = platform::ReadWholeFile(machine_.StateFolder() / "screensaver-active");
  if (!content) return true;  // on, as Windows ships
  std::string_view text = *content;
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text != "0";
}

void MachineAppHost::SetScreenSaverActive(bool active) {
  WriteStateFile(machine_, "screensaver-active", active ? "1\n" : "0\n");
}

void MachineAppHost::LowerOwnPriority() {
  // A priority that cannot be lowered leaves the run as it is: it still
  // works, only less politely.
  (void)platform::LowerOwnPriority();
}

}  // namespace zarnix::app
