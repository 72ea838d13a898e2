// What a volume pass takes from the program's saved preferences, gathered
// in one place so the window, its unattended runs and the command line on a
// machine's drive hand every pass the same thing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/EngineState.h"

namespace zarnix {
struct Infra;
}

namespace zarnix::platform {
class Registry;
}

namespace zarnix::system {

struct PassPreferences {
  bool StrategicPlacement = true;  // "TB"
  bool PlannedPlacement = false;   // "FastPlace"
  bool NoHugeDefrag = false;       // "NoHugeDefrag": files above DefragLim MB stay in place
  std::int32_t DefragLim = 0;      // "DefragLim", MB
  std::string Tight;               // "Tight": NTFS drives packed tight on Windows XP ("D,E")
  // "BlockWrites": on Windows 9x the pass's level-1 lock makes other
  // programs' writes to the drive fail.
  bool BlockWrites = false;
  std::vector<std::string> ExclusionList;  // the "Excluded" sub-key, as stored
  // Not a setting: set for the defragment the MFT tuneup runs, which takes
  // the MFT zone to begin at the MFT itself.
  bool MftTuneupMode = false;
};

// The settings as the program holds them now (infra.Settings: read at
// start-up, changed by the preferences dialog since) and the exclusion
// list as it is stored at this moment, read again for every pass.
PassPreferences PassPreferencesOf(Infra& infra);

// What the program saved on a machine, for a pass run from outside it
// (the command line on the machine's drive): its settings as they are
// stored, with the defaults for those never saved, read without storing
// anything. "BlockWrites" counts on Windows 9x only, as in the program.
PassPreferences PassPreferencesOnMachine(platform::Registry& registry, bool windows9x);

// The engine's part: strategic placement, the size exclusion, the drives
// packed tight and the exclusion list. The lock and the MFT tuneup are the
// drive session's (DriveRequest).
void ApplyPassPreferences(const PassPreferences& preferences, engine::EngineState& s);

}  // namespace zarnix::system
