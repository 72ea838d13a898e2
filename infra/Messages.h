// Message boxes owned by the main window.
#pragma once

#include <cstdint>
#include <string>

#include "infra/Infra.h"

namespace zarnix {

// Style of ShowError's stop box: stop icon, system modal.
inline constexpr std::int32_t kStyleStop = 4112;

// Shows prompt with caption (or "Zarnix" when empty) and returns the button
// pressed (1 OK, 2 Cancel, 6 Yes, 7 No). During an unattended stage the box
// is topmost and system-modal. Without a message-box service the safe
// answer is returned: No, Cancel, or OK for a box with only OK.
std::int32_t ShowMsg(Infra& infra, const std::string& prompt, std::int32_t style = 0,
                     const std::string& caption = "");

// Gives the drive back, restores the default pointer and shows a stop box.
void ShowError(Infra& infra, const std::string& message);

}  // namespace zarnix
