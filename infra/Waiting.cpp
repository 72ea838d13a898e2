#include "infra/Waiting.h"

#include <array>

#include "infra/Messages.h"
#include "infra/RegistryAccess.h"
#include "infra/TextRoutines.h"
#include "infra/UiHooks.h"
#include "platform/Clock.h"

namespace zarnix {
namespace {

constexpr std::uint32_t kWaitStepMs = 250;

struct ShellFolder {
  std::int32_t csidl;
  platform::RegRoot root;
  const char* key;
  const char* value;
};

constexpr const char* kUserShellFolders =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
constexpr const char* kCurrentVersion = "Software\\Microsoft\\Windows\\CurrentVersion";

// Where Windows records each shell folder's path.
constexpr std::array<ShellFolder, 20> kShellFolders{{
    {0x02, platform::RegRoot::CurrentUser, kUserShellFolders, "Programs"},
    {0x05, platform::RegRoot::CurrentUser, kUserShellFolders, "Personal"},
    {0x06, platform::RegRoot::CurrentUser, kUserShellFolders, "Favorites"},
    {0x07, platform::RegRoot::CurrentUser, kUserShellFolders, "Startup"},
    {0x08, platform::RegRoot::CurrentUser, kUserShellFolders, "Recent"},
    {0x09, platform::RegRoot::CurrentUser, kUserShellFolders, "SendTo"},
    {0x0B, platform::RegRoot::CurrentUser, kUserShellFolders, "Start Menu"},
    {0x10, platform::RegRoot::CurrentUser, kUserShellFolders, "Desktop"},
    {0x14, platform::RegRoot::CurrentUser, kUserShellFolders, "Fonts"},
    {0x15, platform::RegRoot::CurrentUser, kUserShellFolders, "Templates"},
    {0x18, platform::RegRoot::LocalMachine, kUserShellFolders, "Common Startup"},
    {0x1A, platform::RegRoot::CurrentUser, kUserShellFolders, "AppData"},
    {0x1C, platform::RegRoot::CurrentUser, kUserShellFolders, "Local AppData"},
    {0x1D, platform::RegRoot::CurrentUser, kUserShellFolders, "AltStartup"},
    {0x1E, platform::RegRoot::LocalMachine, kUserShellFolders, "Common AltStartup"},
    {0x20, platform::RegRoot::CurrentUser, kUserShellFolders, "Cache"},
    {0x21, platform::RegRoot::CurrentUser, kUserShellFolders, "Cookies"},
    {0x22, platform::RegRoot::CurrentUser, kUserShellFolders, "History"},
    {0x26, platform::RegRoot::LocalMachine, kCurrentVersion, "ProgramFilesDir"},
    {0x2B, platform::RegRoot::LocalMachine, kCurrentVersion, "CommonFilesDir"},
}};

}  // namespace

void WaitSeconds(Infra& infra, std::int32_t seconds) {
  UiHooks& ui = UiOf(infra);
  const std::int32_t steps = seconds > 0 ? seconds * 4 : 0;
  for (std::int32_t i = 0; i < steps; ++i) {
    if (infra.services.clock != nullptr) infra.services.clock->SleepMs(kWaitStepMs);
    ui.PumpEvents();
    if (infra.Mode.Unattended) ui.KeepMainWindowOnTop();
    ui.PulseBusyIndicator();
  }
}

void ShowHelp(Infra& infra, const std::string& helpFile, std::int32_t command, std::int32_t data) {
  if (infra.Mode.Unattended) {
    ShowMsg(infra, "Help is not available at this time");
    return;
  }
  UiOf(infra).ShowHelp(helpFile, command, data);
}

std::string SpecialFolderPath(Infra& infra, std::int32_t csidl) {
  for (const ShellFolder& f : kShellFolders) {
    if (f.csidl != csidl) continue;
    RegKey key;
    std::string path;
    if (OpenKey(infra, f.root, f.key, key)) {
      if (!ReadStringValue(infra, key, f.value, path)) path.clear();
      CloseKey(key);
    }
    return TrimAtNul(path);
  }
  return {};
}

}  // namespace zarnix
