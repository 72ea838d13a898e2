// The preferences of one zarnix-cli pass: what the program saved on the
// machine for a drive letter (the program's defaults for a bare image),
// with --exclude, --size-limit, --tight and --no-strategic on top.
#pragma once

#include "cli/CliOptions.h"
#include "cli/CliSession.h"
#include "platform/Result.h"
#include "system/PassPreferences.h"

namespace zarnix::cli {

// An --exclude entry in the form the pass matches: ".ext" lower-cased, or
// a path beginning with the target's drive letter ("D:\Music\Live"). A
// path from the volume's root ("\Music\Live", "/Music/Live") gets the
// letter; a path on another letter, or any other text, is refused.
Result<std::string> ExclusionEntryFor(const std::string& text, char driveLetter);

Result<system::PassPreferences> PreferencesForTarget(const PreferenceOptions& options, const CliDrive& target);

}  // namespace zarnix::cli
