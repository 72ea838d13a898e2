// What every page of the Settings dialog works with, and what the opener
// reads back when the dialog has closed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "infra/Infra.h"

namespace zarnix::platform::files {
class DriveFiles;
}

namespace zarnix::prefs {

struct VmPageData;

// The page results the opener reads after the dialog closes.
struct SettingsResults {
  bool CancelRequested = false;
  // "OK" of the clean restart page with "Batch defrag" checked.
  bool CombineWithBatch = false;
  // Drive menu index chosen on the "X free space" page; -1 after Cancel.
  std::int16_t EraseDrive = -1;
  // "Apply" of that page with "Write zeros" checked: the free space gets
  // zeros, which a virtual machine's disk can give back, instead of the
  // pattern.
  bool EraseZero = false;
};

// The dialog fills the hooks; pages never reach past this object.
struct SettingsContext {
  explicit SettingsContext(Infra& owner) : infra(owner) {}

  // Settings, the machine's registry, messages, the error trap, the
  // version flags and the Drive menu's items (infra.System.DriveCaptions
  // and DriveVisible).
  Infra& infra;
  SettingsResults results;
  // Asks the dialog to close (after a page's Apply, OK or Cancel).
  std::function<void()> closeDialog = [] {};
  // The file-system name of a Drive menu drive ("FAT32", "NTFS"); empty for
  // a folder of the host, which holds files but no volume.
  std::function<std::string(int driveIndex)> driveFileSystem = [](int) { return std::string(); };
  // A drive's files, for browsing; nullptr when the drive cannot be read.
  std::function<platform::files::DriveFiles*(char letter)> driveFiles = [](char) {
    return static_cast<platform::files::DriveFiles*>(nullptr);
  };
  // Whether the last analysis of the current drive found the MFT outside
  // its zone (the MFT tuneup page offers its run only then).
  std::function<bool()> mftOutsideZone = [] { return false; };
  // The Virtual memory page's configuration; nullptr: the page cannot open.
  VmPageData* vm = nullptr;
  // Opens an address with the desktop's handler (web and mailto links).
  std::function<bool(const std::string& url)> openUrl = [](const std::string&) { return false; };
};

}  // namespace zarnix::prefs
