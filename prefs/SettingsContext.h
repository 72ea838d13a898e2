// What every page of the Settings dialog works with, and what the opener
// reads back when the dialog has closed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "infra/Infra.h"

namespace zarnix::prefs {

// The page results the opener reads after the dialog closes.
struct SettingsResults {
  bool CancelRequested = false;
  // "OK" of the clean restart page with "Batch defrag" checked.
  bool CombineWithBatch = false;
  // Drive menu index chosen on the "X free space" page; -1 after Cancel.
  std::int16_t EraseDrive = -1;
};

// The dialog fills the hooks; pages never reach past this object.
struct SettingsContext {
  explicit SettingsContext(Infra& machineInfra) : infra(machineInfra) {}

  // Settings, the machine's registry, messages, the error trap, the
  // version flags and the Drive menu's items.
  Infra& infra;
  SettingsResults results;
  // Asks the dialog to close (after a page's Apply, OK or Cancel).
  std::function<void()> closeDialog = [] {};
};

}  // namespace zarnix::prefs
