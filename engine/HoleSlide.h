#pragma once

#include <cstdint>

#include "engine/Placement.h"

namespace zarnix::engine {

// Packing fills a free run only with files that fit it; a run smaller than
// every movable file above it stays behind the packed files. This closes
// such runs: each one is carried up to the last free run by moving the file
// right after it down into it when the file fits, or else out past the
// packed files first (it comes back into the run at the end, which then has
// exactly its room). A run whose way up is barred by a file that may not
// move (or cannot be moved) stays just below that file. Not used where
// freed runs are held back (NT 4.0 / 2000). `foldersMove`: folders are
// carried like files although NoMoveMask holds Folder. Returns the moves
// made.
std::int32_t SlideFilesOverHoles(DefragContext& ctx, bool foldersMove);

}  // namespace zarnix::engine
