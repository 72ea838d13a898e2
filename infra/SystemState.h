// What the program knows about the Windows it runs on and the drives it can
// work: the version flags (set once at start-up), the Drive menu's items and
// the current drive.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/DriveTypeCode.h"
#include "platform/machine/Edition.h"

namespace zarnix {

// Drive indexes: 0 is A:, 1 is C:, 2 is D: ... 24 is Z: (B: has none).
inline constexpr int kDriveIndexCount = 25;

// The platform's drive types, under their short names here too.
using platform::DriveTypeCode;
using platform::kDriveCdRom;
using platform::kDriveFixed;
using platform::kDriveNoRootDir;
using platform::kDriveRamDisk;
using platform::kDriveRemote;
using platform::kDriveRemovable;
using platform::kDriveUnknown;

struct SystemState {
  // The Windows found at start-up (GetWinVersion); none for one the program
  // does not know. IsWinNT .. IsWinMe follow from it (ApplyEdition).
  std::optional<platform::Edition> DetectedEdition;
  // Version flags, all false until GetWinVersion runs.
  bool IsWinNT = false;
  bool IsNt4 = false;
  bool IsWin2000 = false;
  bool IsWinXP = false;
  bool IsOsr2 = false;
  bool IsWin98 = false;
  bool IsWin98SE = false;
  bool IsWinMe = false;
  bool IsWin9xPreMe = false;
  bool HasNtfsDrive = false;
  std::int16_t MajorVersion = 0;
  std::int16_t MinorVersion = 0;

  // The Drive menu: one item per drive index whose caption carries the
  // letter ("&C: Data"); an item is visible once its drive was identified.
  std::array<std::string, kDriveIndexCount> DriveCaptions = InitialCaptions();
  std::array<bool, kDriveIndexCount> DriveVisible{};
  // The main window's drive list (captions without "&") and, per drive
  // index, the position of its line in that list (-1 = not listed).
  std::vector<std::string> DriveList;
  std::array<int, kDriveIndexCount> DriveListPosition = NotListed();

  // The current drive.
  std::int32_t CurrentDrive = 0;
  std::string DriveName;   // "C:"
  std::string DriveRoot;   // "C:\"
  std::string DriveTitle;  // the drive's caption without "&"

  static char LetterOfIndex(int index) {
    return index == 0 ? 'A' : static_cast<char>('B' + index);
  }

 private:
  static std::array<std::string, kDriveIndexCount> InitialCaptions() {
    std::array<std::string, kDriveIndexCount> c;
    for (int i = 0; i < kDriveIndexCount; ++i) {
      c[static_cast<std::size_t>(i)] = std::string("&") + LetterOfIndex(i) + ":";
    }
    return c;
  }
  static std::array<int, kDriveIndexCount> NotListed() {
    std::array<int, kDriveIndexCount> p;
    p.fill(-1);
    return p;
  }
};

}  // namespace zarnix
