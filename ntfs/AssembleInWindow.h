// Making whole a fragmented file that no free run can hold. Its own pieces
// and the files between them can wall the free space in so that packing
// never opens a run long enough (the file itself is never a filler, being
// larger than every gap). Such a file is assembled in a window of the
// volume instead: the whole files standing in the window are moved out,
// then the file's pieces are moved, range of virtual clusters by range,
// to their places in the window. Every step is an ordinary move of the
// file system, so a crash at any point leaves whole, readable files.
#pragma once

#include <cstdint>

#include "engine/Placement.h"
#include "ntfs/NtfsState.h"

namespace zarnix::ntfs {

// Assembles fileIndex in the window that needs the fewest clusters of
// other files moved out. False when no window will do (unmovable data in
// every one, or too little free space outside it) or a move failed; the
// file's entry follows its runs either way.
bool AssembleInWindow(engine::DefragContext& ctx, NtfsState& n, std::int32_t fileIndex);

// Every fragmented movable file that no free run can hold, largest first.
// NTFS under XP only (moves there free their clusters at once). Returns
// the number of files made whole.
std::int32_t AssembleUnplaceableFiles(engine::DefragContext& ctx, NtfsState& n);

}  // namespace zarnix::ntfs
