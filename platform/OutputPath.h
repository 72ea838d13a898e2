// A file the user names for output (a map picture) is checked before any
// work whose result it would hold: a defragment must not rewrite a whole
// volume and only then find that its picture cannot be saved.
#pragma once

#include <filesystem>

#include "platform/Result.h"

namespace zarnix::platform {

// Whether a file can be written at path the way ReplaceFileAtomically
// writes it: its folder exists and takes new files, and the path is not a
// folder. Nothing is created.
Result<void> CheckOutputPath(const std::filesystem::path& path);

}  // namespace zarnix::platform
