// Waiting with a live window, and the help file.
#pragma once

#include <cstdint>
#include <string>

#include "infra/Infra.h"

namespace zarnix {

// Sleeps in steps of 250 ms, four a second; after each step events are
// pumped, the main window is kept on top during an unattended stage, and
// the busy indicator advances.
void WaitSeconds(Infra& infra, std::int32_t seconds);

// Shows the help file with a help command; during an unattended stage
// "Help is not available at this time" instead.
void ShowHelp(Infra& infra, const std::string& helpFile, std::int32_t command, std::int32_t data);

// The path of a shell folder (CSIDL number), from the machine's registry;
// empty when the machine does not know it.
std::string SpecialFolderPath(Infra& infra, std::int32_t csidl);

}  // namespace zarnix
