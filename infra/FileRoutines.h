// The former name of infra/MachineFiles.h. It stays only while the virtual
// memory setup (system/vm, app/ZarnVm*) still includes it; new code includes
// infra/MachineFiles.h, and this header goes once those includes switch.
#pragma once

#include "infra/MachineFiles.h"
