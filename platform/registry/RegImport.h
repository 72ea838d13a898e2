// A .reg file given to `reg import`, as the registry edits it stands for:
// UTF-8 (with or without its byte-order mark, or "REGEDIT4" ANSI) or
// UTF-16LE with its byte-order mark, which is what Windows' registry editor
// and `reg export` write. The keys may name several roots; each root's
// edits create its keys, parents first, and set their values in the order
// of the file. A file with a line that cannot be read, or one that deletes,
// gives nothing but the error naming the first such line.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/Registry.h"
#include "platform/Result.h"

namespace zarnix::platform {

// Far larger than any registry export worth importing, small enough that
// reading it and the tree it makes stay well inside memory.
inline constexpr std::uint64_t kMaxRegImportBytes = std::uint64_t{64} << 20;

Result<std::vector<RegRootEdits>> ParseRegImport(std::string_view fileBytes);

}  // namespace zarnix::platform
