#include "system/PagingFileOfDrive.h"

#include <algorithm>
#include <cctype>

#include "ntfs/PagingFiles.h"
#include "platform/IniDocument.h"
#include "platform/Registry.h"
#include "platform/files/OpenDrive.h"
#include "platform/files/host/HostDriveFiles.h"
#include "platform/machine/DriveTable.h"
#include "platform/machine/Edition.h"
#include "platform/machine/SwapFileSetting.h"

namespace zarnix::system {
namespace {

std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

bool IsFullPathOn(char letter, const std::string& path) {
  return path.size() > 3 && std::toupper(static_cast<unsigned char>(path[0])) == letter && path[1] == ':' &&
         path[2] == '\\';
}

}  // namespace

std::string NtPagingFileOn(char letter, const std::vector<std::string>& pagingFilesLines) {
  std::string found;
  for (const std::string& line : pagingFilesLines) {
    // The registry's own lines start with the upper-case letter.
    if (line.empty() || line[0] != letter) continue;
    const std::size_t blank = line.find(' ');
    if (blank == std::string::npos) continue;
    const std::string path = line.substr(0, blank);
    found = path.size() < 4 ? std::string() : path;
  }
  return found;
}

std::string NtPagingFileOf(platform::Registry* registry, char letter) {
  if (registry == nullptr) return {};
  const auto value = registry->GetValue(platform::RegRoot::LocalMachine, ntfs::kMemoryManagementKey, "PagingFiles");
  if (!value) return {};
  return NtPagingFileOn(letter, value->type == platform::RegType::MultiString ? value->strings
                                                                              : std::vector<std::string>{value->text});
}

std::string SwapFileOn(char letter, const std::string& systemIni, const std::string& windowsDir) {
  const auto swap = platform::ReadSwapFileSetting(platform::IniDocument::Parse(systemIni), windowsDir);
  if (!swap) return {};
  return IsFullPathOn(letter, swap->path) ? swap->path : std::string();
}

std::string PagingFileNameOf(const std::string& path) {
  const std::size_t slash = path.rfind('\\');
  return Upper(slash == std::string::npos ? path : path.substr(slash + 1));
}

std::string MachinePagingFileOn(char letter, platform::Edition edition, platform::DriveTable& table,
                                platform::Registry* registry) {
  if (platform::IsNtEdition(edition)) return NtPagingFileOf(registry, letter);
  const std::string windowsDir = platform::WindowsDirOf(edition);
  return SwapFileOn(letter, ReadMachineSettingsFile(table, windowsDir + "\\SYSTEM.INI"), windowsDir);
}

std::string ReadMachineSettingsFile(platform::DriveTable& table, const std::string& path) {
  if (path.size() < 4 || path[1] != ':') return {};
  const platform::DriveBacking* backing = table.Backing(path[0]);
  if (backing == nullptr) return {};
  platform::files::FileStatus status = 0;
  std::unique_ptr<platform::files::DriveFiles> files;
  if (backing->kind == platform::BackingKind::HostFolder) {
    files = platform::files::OpenHostDrive(backing->hostPath, status);
  } else {
    auto device = table.OpenVolume(path[0], platform::VolumeOpenOptions{false, true});
    platform::files::DriveOpenOptions options;
    options.writable = false;
    if (device) {
      auto opened = platform::files::OpenVolumeFiles(device.release_value(), options);
      if (opened) files = opened.release_value();
    }
  }
  platform::files::FileInfo info;
  std::vector<std::uint8_t> bytes;
  // A settings file of any sensible size; anything larger is not read.
  constexpr std::uint64_t kMaxSettingsFileBytes = 1 << 20;
  if (!files || files->Stat(path.substr(2), info) != 0 || info.isFolder || info.size > kMaxSettingsFileBytes ||
      platform::files::ReadWholeFile(*files, path.substr(2), bytes) != 0) {
    return {};
  }
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace zarnix::system
