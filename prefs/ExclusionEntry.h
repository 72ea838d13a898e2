// The exclusion list as the defrag page shows it and as it is stored. A
// stored entry is a full path of a file or folder as typed, or an extension
// entry: "." and the extension in lower case. The page shows an extension
// entry as the extension between double quotes ("mp3").
#pragma once

#include <string>

#include "infra/Infra.h"
#include "platform/Result.h"

namespace zarnix::prefs {

// The line "Add" puts in the list for the typed text, or why it is refused
// (the error's message is the text to show). A quoted extension needs its
// closing quote and loses a leading period and its capitals; a path must
// name an existing file or folder on the machine and may hold no wildcard.
Result<std::string> ExclusionLine(Infra& infra, const std::string& typed);

// A shown line as stored: "\"mp3\"" gives ".mp3"; a path is kept as it is.
std::string StoredExclusion(const std::string& line);
// A stored entry as shown: ".MP3" gives "\"mp3\""; a path is kept as it is.
std::string ShownExclusion(const std::string& stored);

}  // namespace zarnix::prefs
