#include "tools/MachineToolDrives.h"

#include "platform/machine/MachinePrograms.h"

#include "platform/machine/PagingFilesInUse.h"

#include "platform/machine/LanSessions.h"

#include <cctype>

#include "platform/files/OpenDrive.h"
#include "platform/machine/UserProfile.h"

namespace zarnix::tools {
namespace files = platform::files;

namespace {

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Where Windows keeps its paging and hibernation files, in use whenever
// the machine runs.
bool IsSwapFileName(const std::string& path) {
  const std::string upper = Upper(path);
  const std::string rest = upper.substr(2);
  return rest == "\\PAGEFILE.SYS" || rest == "\\HIBERFIL.SYS" || rest == "\\WINDOWS\\WIN386.SWP";
}

}  // namespace

Result<files::DriveFiles*> MachineToolDrives::Files(char letter, bool writable) {
  letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  auto it = open_.find(letter);
  if (it != open_.end() && (it->second.writable || !writable)) return it->second.files.get();
  const platform::DriveBacking* backing = table_.Backing(letter);
  if (backing == nullptr) return Error::WithCode(ENOENT, std::string("no drive ") + letter + ":");
  // A read-only opening gives way before the writable one takes the lock.
  if (it != open_.end()) open_.erase(it);
  files::DriveOpenOptions options;
  options.writable = writable;
  std::unique_ptr<files::DriveFiles> opened = TRY(files::OpenDriveFiles(access_, *backing, options));
  // The paging files the machine's start-up made are Windows' while it runs.
  opened = platform::HoldPagingFiles(std::move(opened), letter, platform::PagingFilesInUse(table_.GetMachine()));
  files::DriveFiles* raw = opened.get();
  open_[letter] = OpenDrive{std::move(opened), writable};
  return raw;
}

std::int32_t MachineToolDrives::BytesPerSector(char letter) {
  const platform::DriveBacking* backing = table_.Backing(letter);
  if (backing == nullptr || backing->kind == platform::BackingKind::HostFolder) return 0;
  return 512;
}

bool MachineToolDrives::HeldOpen(const std::string& path) {
  if (path.size() < 3 || path[1] != ':') return false;
  if (registry_ != nullptr) {
    const std::string upper = Upper(path);
    for (const std::string& p : platform::PagingFilesOf(*registry_)) {
      if (Upper(p) == upper) return true;
    }
  }
  if (IsSwapFileName(path)) return true;
  auto drive = Files(path[0], false);
  return drive.ok() && (*drive)->HeldOpenElsewhere(path);
}

std::string MachineToolDrives::TempFolder() {
  return registry_ != nullptr ? platform::TempPathOf(*registry_) : std::string();
}

std::string MachineToolDrives::InternetCacheFolder() {
  return registry_ != nullptr ? platform::ShellFolderOf(*registry_, "Cache") : std::string();
}

}  // namespace zarnix::tools

namespace zarnix::tools {

Result<void> MachineToolDrives::DeleteUrlCacheEntry(const std::string& name) {
  const platform::UrlCacheEntry removed = TRY(urlCache_.Remove(name));
  if (removed.file.size() < 4 || removed.file[1] != ':') return Ok();
  // The entry is gone; the file it stood for goes with it (it may have
  // been deleted already, which is no failure of the cache).
  auto drive = TRY(Files(removed.file[0], true));
  const files::FileStatus st = drive->Delete(removed.file);
  if (st != 0 && st != ENOENT) return Error::FromErrno(st, "deleting " + removed.file);
  (void)drive->Flush();
  return Ok();
}

std::optional<platform::LanSessions> MachineToolDrives::LanSessionStore() {
  return platform::LanSessions(platform::LanSessions::FileIn(table_.GetMachine().StateFolder()));
}

std::filesystem::path MachineToolDrives::MachineProgramsFile() {
  return platform::MachinePrograms::FileIn(table_.GetMachine().StateFolder());
}

}  // namespace zarnix::tools
