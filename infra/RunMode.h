// How the program was started, as far as the shared routines must know:
// message boxes, waits and the log behave differently while an unattended
// restart stage runs. The main window sets these during start-up.
#pragma once

#include <cstdint>

namespace zarnix {

struct RunMode {
  // A restart stage of virtual memory setup runs without a person at the
  // screen: message boxes go topmost and system-modal, the operation summary
  // is not logged, help is not offered.
  bool Unattended = false;
  // 0 for an ordinary pass; -1 and 1 .. 4 for the stages of virtual memory setup.
  std::int32_t VmStage = 0;
};

}  // namespace zarnix
