// Every value of the settings key, in memory, named as the key names them.
// Read once at start-up (ReadStartupSettings), written when they change.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zarnix {

struct SettingsState {
  std::int32_t Height = 0;        // main window height in 1/1440 inch; 0 = design size
  std::int32_t Width = 0;         // main window width, as Height
  std::int32_t BigMegs = 5;       // threshold in MB of the large-file finder
  bool NoHugeDefrag = false;      // do not move files larger than DefragLim MB
  std::int32_t DefragLim = 0;     // size limit in MB for NoHugeDefrag (0 .. 999)
  bool FU = true;                 // first use: defragment preferences not confirmed yet
  bool TB = true;                 // allow strategic file placement
  bool FastPlace = false;         // planned placement: the final layout first, each file moved about once
  std::string SR;                 // drive whose System Restore monitoring must be switched on again
  std::string AutoDefrag;         // drives of the scheduled defragmentation
  std::string BatchDefrag;        // drives of the batch defragmentation
  bool BatchOff = false;          // shut down after a batch defragmentation
  bool HiberState = false;        // hibernation was switched off for a pass
  std::int16_t Interval = -1;     // days between scheduled runs: 1, 7, or -1 never
  std::string Date;               // "mm/dd/yyyy" of the last scheduled start
  bool Restart = false;           // as read at this start: restore and restart after the batch run
  std::string SSD;                // drive root of a virtual memory setup in progress
  std::string Tight;              // NTFS drives to pack tight
  bool Tips = true;               // show tooltips
  std::int32_t WindowType = 0;    // 0 normal, 2 maximized (1 only from the "-" argument)
  bool BlockWrites = false;       // Windows 9x: others may not write to the drive being worked
  bool Restore = false;           // a clean restart suspended settings that must be restored
  std::string Ver;                // product title of the version that last ran
  std::string TMP;                // Windows 9x: TMP saved before virtual memory setup
  std::vector<std::string> PagingIn;   // paging-file table to install
  std::vector<std::string> PagingOut;  // paging-file table before setup
  bool VN = false;                // Windows 9x: network StaticVxD value parked by a clean restart

  // What the engine reads.
  bool StrategicPlacement() const { return TB; }
  bool PlannedPlacement() const { return FastPlace; }
  // Files of at least this many sectors are excluded from moves.
  std::int64_t LargeFileLimit(std::int32_t bytesPerSector) const {
    if (!NoHugeDefrag || bytesPerSector <= 0) return 0x7FFFFFFF;
    return static_cast<std::int64_t>(1048576 / bytesPerSector) * DefragLim;
  }
};

}  // namespace zarnix
