#include "infra/DriveFilesService.h"

#include <cctype>
#include <cerrno>

#include "infra/TextRoutines.h"
#include "platform/files/WinNames.h"
#include "platform/machine/DriveBacking.h"

namespace zarnix {
namespace {

namespace files = platform::files;

constexpr std::int32_t kErrorFileNotFound = 2;
constexpr std::int32_t kErrorPathNotFound = 3;
constexpr std::int32_t kErrorAccessDenied = 5;
constexpr std::int32_t kErrorInvalidDrive = 15;
constexpr std::int32_t kErrorNotSameDevice = 17;

// Folder part ("D:\A") and last component ("*.TMP") of a path.
std::pair<std::string, std::string> SplitLast(const std::string& path) {
  const auto cut = path.find_last_of("\\/");
  if (cut == std::string::npos) return {path.substr(0, 2), path.size() > 2 ? path.substr(2) : ""};
  return {path.substr(0, cut + 1), path.substr(cut + 1)};
}

}  // namespace

std::int32_t DriveFilesService::Win32ErrorOf(files::FileStatus status) {
  switch (status) {
    case 0: return 0;
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return kErrorAccessDenied;
    case EBUSY: return 32;         // ERROR_SHARING_VIOLATION
    case EEXIST: return 80;        // ERROR_FILE_EXISTS
    case ENOSPC: return 112;       // ERROR_DISK_FULL
    case ENOTEMPTY: return 145;    // ERROR_DIR_NOT_EMPTY
    case ENAMETOOLONG: return 206; // ERROR_FILENAME_EXCED_RANGE
    case EINVAL: return 123;       // ERROR_INVALID_NAME
    default: return 31;            // ERROR_GEN_FAILURE
  }
}

files::DriveFiles* DriveFilesService::DriveOf(const std::string& path) const {
  if (path.size() < 2 || path[1] != ':' || !lookup_) return nullptr;
  const char letter = platform::ParseDriveLetter(path.substr(0, 2));
  return letter == 0 ? nullptr : lookup_(letter);
}

std::vector<FoundEntry> DriveFilesService::Find(const std::string& pattern) {
  std::vector<FoundEntry> found;
  files::DriveFiles* drive = DriveOf(pattern);
  if (drive == nullptr) return found;
  const auto [folder, mask] = SplitLast(pattern);
  if (mask.empty()) return found;
  if (mask.find_first_of("*?") == std::string::npos) {
    files::FileInfo info;
    if (drive->Stat(pattern, info) == 0) found.push_back({info.name, info.isFolder, info.attributes});
    return found;
  }
  std::vector<files::FileInfo> entries;
  if (drive->List(folder, entries) != 0) return found;
  for (const files::FileInfo& e : entries) {
    if (WildcardMatch(mask, e.name) || WildcardMatch(mask, e.shortName)) {
      found.push_back({e.name, e.isFolder, e.attributes});
    }
  }
  return found;
}

std::int32_t DriveFilesService::SetAttributes(const std::string& path, std::uint32_t attributes) {
  files::DriveFiles* drive = DriveOf(path);
  if (drive == nullptr) return kErrorInvalidDrive;
  return Win32ErrorOf(drive->SetAttributes(path, attributes & files::kSettableAttrs));
}

std::int32_t DriveFilesService::ProbeReadWrite(const std::string& path) {
  files::DriveFiles* drive = DriveOf(path);
  if (drive == nullptr) return kErrorInvalidDrive;
  files::FileInfo info;
  if (const files::FileStatus st = drive->Stat(path, info); st != 0) return Win32ErrorOf(st);
  // Opening a folder or a read-only file for writing is refused.
  if (info.isFolder || (info.attributes & files::kAttrReadOnly) != 0) return kErrorAccessDenied;
  return 0;
}

std::int32_t DriveFilesService::DeleteFile(const std::string& path) {
  files::DriveFiles* drive = DriveOf(path);
  if (drive == nullptr) return kErrorInvalidDrive;
  return Win32ErrorOf(drive->Delete(path));
}

std::int32_t DriveFilesService::RemoveFolder(const std::string& path) {
  files::DriveFiles* drive = DriveOf(path);
  if (drive == nullptr) return kErrorInvalidDrive;
  return Win32ErrorOf(drive->RemoveFolder(path));
}

std::int32_t DriveFilesService::CreateEmpty(const std::string& path, bool mustExist) {
  files::DriveFiles* drive = DriveOf(path);
  if (drive == nullptr) return kErrorInvalidDrive;
  if (mustExist) {
    files::FileInfo info;
    if (const files::FileStatus st = drive->Stat(path, info); st != 0) return Win32ErrorOf(st);
    return Win32ErrorOf(drive->Truncate(path, 0));
  }
  return Win32ErrorOf(drive->Create(path, false));
}

std::int32_t DriveFilesService::WriteAll(const std::string& path, const std::string& text) {
  files::DriveFiles* drive = DriveOf(path);
  if (drive == nullptr) return kErrorInvalidDrive;
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  return Win32ErrorOf(files::WriteWholeFile(*drive, path, bytes));
}

std::int32_t DriveFilesService::MakeFolder(const std::string& path) {
  files::DriveFiles* drive = DriveOf(path);
  if (drive == nullptr) return kErrorInvalidDrive;
  files::FileInfo info;
  if (drive->Stat(path, info) == 0) return info.isFolder ? 0 : 183;  // ERROR_ALREADY_EXISTS
  return Win32ErrorOf(drive->MakeFolder(path));
}

std::int32_t DriveFilesService::MoveFile(const std::string& from, const std::string& to) {
  files::DriveFiles* drive = DriveOf(from);
  if (drive == nullptr) return kErrorInvalidDrive;
  // MoveFile across drives copies; nothing here needs that.
  if (to.size() > 1 && to[1] == ':' && std::toupper(static_cast<unsigned char>(to[0])) !=
                                          std::toupper(static_cast<unsigned char>(from[0]))) {
    return kErrorNotSameDevice;
  }
  return Win32ErrorOf(drive->Rename(from, to));
}

std::int32_t DriveFilesService::ReadAll(const std::string& path, std::string& text) {
  files::DriveFiles* drive = DriveOf(path);
  if (drive == nullptr) return kErrorInvalidDrive;
  files::FileInfo info;
  if (const files::FileStatus st = drive->Stat(path, info); st != 0) return Win32ErrorOf(st);
  if (info.isFolder) return kErrorAccessDenied;
  if (info.size > kMaxTextBytes) return 8;  // ERROR_NOT_ENOUGH_MEMORY
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.size));
  std::size_t got = 0;
  if (const files::FileStatus st = drive->Read(path, 0, bytes, got); st != 0) {
    return Win32ErrorOf(st);
  }
  text.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(got));
  return 0;
}

std::optional<std::string> DriveFilesService::PathForm(const std::string& path, bool shortForm) {
  files::DriveFiles* drive = DriveOf(path);
  if (drive == nullptr) return std::nullopt;
  std::vector<std::string> parts;
  if (files::SplitWindowsPath(path, parts) != 0) return std::nullopt;
  std::string out = UpperAscii(path.substr(0, 2));
  std::string walked = out;
  for (const std::string& part : parts) {
    walked += "\\" + part;
    files::FileInfo info;
    if (drive->Stat(walked, info) != 0) return std::nullopt;
    out += "\\" + (shortForm && !info.shortName.empty() ? info.shortName : info.name);
  }
  if (parts.empty()) out += "\\";
  return out;
}

std::optional<std::string> DriveFilesService::ShortPathName(const std::string& path) {
  return PathForm(path, true);
}

std::optional<std::string> DriveFilesService::LongPathName(const std::string& path) {
  return PathForm(path, false);
}

}  // namespace zarnix
