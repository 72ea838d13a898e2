// The file services of a machine's drives during its start-up, opened for
// writing on first use and closed again (flushed) before any program runs,
// so a started program finds every image free.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/Result.h"
#include "platform/files/DriveFiles.h"
#include "platform/machine/Machine.h"
#include "platform/machine/VolumeAccess.h"

namespace zarnix::platform {

class BootDrives {
 public:
  BootDrives(const Machine& machine, HostDevicePaths hostPaths = {})
      : machine_(machine), access_(std::move(hostPaths)) {}
  ~BootDrives() { CloseAll(); }

  // The drive's file service (owned by this object), or why it cannot be
  // opened (no such drive, the image is in use, not a FAT or NTFS volume,
  // ...). A failure is remembered, so one bad drive is reported once per
  // start-up.
  Result<files::DriveFiles*> Get(char letter);
  // Makes a drive's changes durable; errno value or 0.
  files::FileStatus Flush(char letter);
  // Flushes and closes every open drive; the first failure text, or empty.
  std::string CloseAll();

 private:
  const Machine& machine_;
  VolumeAccess access_;
  std::map<char, std::unique_ptr<files::DriveFiles>> open_;
  std::map<char, Error> failed_;

  Result<std::unique_ptr<files::DriveFiles>> OpenForWriting(char letter);
};

// The long form of a Windows path on a drive ("C:\PROGRA~1\ZARNIX" ->
// "C:\Program Files\Zarnix"); the text unchanged when a component is not found.
std::string LongPathOnDrive(files::DriveFiles& drive, const std::string& windowsPath);

}  // namespace zarnix::platform
