// What the tools window needs of the machine: the drives the main window
// lists, each drive's file service, whether a file is held open, and the
// special folders of the user's profile. The window program hands in the
// machine's own; tests hand in a machine built at test time. Nothing here
// reaches the host outside the machine.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/Result.h"
#include "platform/files/DriveFiles.h"
#include "platform/machine/LanSessions.h"
#include "platform/machine/UrlCacheStore.h"

namespace zarnix::tools {

class ToolMachine {
 public:
  virtual ~ToolMachine() = default;

  // Letters of the drives shown in the main window's drive list, C: to Z:.
  virtual std::vector<char> ListedDrives() = 0;
  // The drive's file service, opened read-only for listing or writable
  // for the recycle folder. EBUSY when another program is writing the
  // drive. The service stays valid until Release.
  virtual Result<platform::files::DriveFiles*> Files(char letter, bool writable) = 0;
  // Gives every opened drive back (the engine may then work them).
  virtual void Release() = 0;
  // Bytes per sector of the drive's volume; 0 for a host folder.
  virtual std::int32_t BytesPerSector(char letter) = 0;
  // The host folder behind a host-folder drive; nullopt for a drive whose
  // files lie inside a volume image (or a letter not in use). The window
  // starts host programs only on the files of such a folder.
  virtual std::optional<std::filesystem::path> HostFolder(char letter) {
    (void)letter;
    return std::nullopt;
  }
  // True when another program has the file open, or when it is the
  // machine's paging or hibernation file. path is a full Windows path.
  virtual bool HeldOpen(const std::string& path) = 0;

  // Folders of the user's profile, full Windows paths without a trailing
  // backslash; empty when the machine has none.
  virtual std::string TempFolder() = 0;
  virtual std::string InternetCacheFolder() = 0;
  virtual std::string WindowsFolder() = 0;
  // The program's start, seconds since 1970 UTC: temporary files are aged against it.
  virtual std::int64_t StartTime() = 0;

  // The machine's Internet URL cache, entries as the system reports them.
  virtual Result<std::vector<platform::UrlCacheEntry>> UrlCacheEntries() = 0;
  // Removes the entry and deletes the file on C: it stands for.
  virtual Result<void> DeleteUrlCacheEntry(const std::string& name) = 0;

  // The machine's simulated LAN sessions; none when the machine keeps none.
  virtual std::optional<platform::LanSessions> LanSessionStore() { return std::nullopt; }

  // Where the machine records the host processes it started itself
  // (MachinePrograms); empty when the machine keeps no such record.
  virtual std::filesystem::path MachineProgramsFile() { return {}; }
};

}  // namespace zarnix::tools
