// The tools window's machine: the drives of the machine's drive table
// opened through their file services (read-only for the lists, writable
// only for the recycle folder), the held-open rule, and the profile
// folders the machine's registry names.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "platform/machine/DriveTable.h"
#include "platform/machine/VolumeAccess.h"
#include "tools/ToolMachine.h"

namespace zarnix::platform {
class Registry;
}

namespace zarnix::tools {

class MachineToolDrives final : public ToolMachine {
 public:
  // listed: the drive letters the main window shows, C: to Z:.
  // urlCacheFile: the machine's URL cache (UrlCacheStore).
  MachineToolDrives(platform::DriveTable& table, platform::VolumeAccess& access, platform::Registry* registry,
                    std::filesystem::path urlCacheFile, std::vector<char> listed, std::int64_t startTime)
      : table_(table),
        access_(access),
        registry_(registry),
        urlCache_(std::move(urlCacheFile)),
        listed_(std::move(listed)),
        startTime_(startTime) {}

  std::vector<char> ListedDrives() override { return listed_; }
  Result<platform::files::DriveFiles*> Files(char letter, bool writable) override;
  void Release() override { open_.clear(); }
  std::int32_t BytesPerSector(char letter) override;
  std::optional<std::filesystem::path> HostFolder(char letter) override { return table_.HostFolder(letter); }
  bool HeldOpen(const std::string& path) override;
  std::string TempFolder() override;
  std::string InternetCacheFolder() override;
  std::string WindowsFolder() override { return "C:\\WINDOWS"; }
  std::int64_t StartTime() override { return startTime_; }
  Result<std::vector<platform::UrlCacheEntry>> UrlCacheEntries() override { return urlCache_.Entries(); }
  Result<void> DeleteUrlCacheEntry(const std::string& name) override;
  std::optional<platform::LanSessions> LanSessionStore() override;
  std::filesystem::path MachineProgramsFile() override;

 private:
  struct OpenDrive {
    std::unique_ptr<platform::files::DriveFiles> files;
    bool writable = false;
  };
  platform::DriveTable& table_;
  platform::VolumeAccess& access_;
  platform::Registry* registry_;
  platform::UrlCacheStore urlCache_;
  std::vector<char> listed_;
  std::int64_t startTime_;
  std::map<char, OpenDrive> open_;
};

}  // namespace zarnix::tools
