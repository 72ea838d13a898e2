#include "app/MachineMenuHost.h"

#include <cctype>

#include "platform/DetachedProgram.h"
#include "platform/Registry.h"
#include "platform/files/OpenDrive.h"
#include "platform/files/host/HostPathOf.h"
#include "platform/machine/UserProfile.h"

namespace zarnix::app {
namespace {

// The drive letter of a full Windows path ("C:\..."), or 0.
char LetterOf(const std::string& path) {
  if (path.size() < 3 || path[1] != ':' || (path[2] != '\\' && path[2] != '/')) return 0;
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
  return letter >= 'A' && letter <= 'Z' ? letter : 0;
}

}  // namespace

bool MachineMenuHost::FileExists(const std::string& windowsPath) {
  const char letter = LetterOf(windowsPath);
  const platform::DriveBacking* backing = letter != 0 ? table_.Backing(letter) : nullptr;
  if (backing == nullptr) return false;
  platform::files::DriveOpenOptions options;
  options.writable = false;
  auto files = platform::files::OpenDriveFiles(access_, *backing, options);
  if (!files) return false;
  platform::files::FileInfo info;
  return (*files)->Stat(windowsPath, info) == 0;
}

std::string MachineMenuHost::ShellFolder(const std::string& name) {
  return registry_ != nullptr ? platform::ShellFolderOf(*registry_, name) : std::string();
}

std::string MachineMenuHost::CommonFilesFolder() {
  if (registry_ == nullptr) return {};
  const auto v = registry_->GetValue(platform::RegRoot::LocalMachine, "Software\\Microsoft\\Windows\\CurrentVersion",
                                     "CommonFilesDir");
  return v && v->type == platform::RegType::String ? v->text : std::string();
}

std::string MachineMenuHost::TempFolder() {
  return registry_ != nullptr ? platform::TempPathOf(*registry_) : std::string();
}

std::string MachineMenuHost::MappedProgram(const std::string& windowsName) {
  const auto& tools = machine_.Config().tools;
  const auto it = tools.find(windowsName);
  return it == tools.end() ? std::string() : it->second;
}

std::optional<std::string> MachineMenuHost::HostPathOf(const std::string& windowsPath) {
  const char letter = LetterOf(windowsPath);
  if (letter == 0) return std::nullopt;
  const std::optional<std::filesystem::path> root = table_.HostFolder(letter);
  if (!root) return std::nullopt;
  platform::files::DriveOpenOptions options;
  options.writable = false;
  auto opened = platform::files::OpenDriveFiles(access_, *table_.Backing(letter), options);
  if (!opened) return std::nullopt;
  const std::optional<std::filesystem::path> host = platform::files::HostPathOf(**opened, *root, windowsPath);
  if (!host) return std::nullopt;
  return host->string();
}

Result<void> MachineMenuHost::StartProgram(const std::vector<std::string>& argv) {
  if (programs_ == nullptr) return platform::StartDetachedProgram(argv);
  TRY(platform::StartMachineProgram(*programs_, argv));
  return Ok();
}

}  // namespace zarnix::app
