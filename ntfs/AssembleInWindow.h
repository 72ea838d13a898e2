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

// Moves the pieces of a file that lie in [start, start + length) to free
// runs at or beyond floor outside that range, range of virtual clusters by
// range (halved when no free run holds one whole). The file keeps its
// other pieces and stays fragmented; its entry follows its runs. For a
// file no free run holds whole that must leave a range all the same.
// False when a piece found no room or a move failed (what moved stays moved).
bool VacateRange(engine::DefragContext& ctx, NtfsState& n, std::int32_t fileIndex, std::int64_t start,
                 std::int64_t length, std::int64_t floor);

// Every fragmented movable file that no free run can hold, largest first.
// NTFS under XP only (moves there free their clusters at once). Returns
// the number of files made whole.
std::int32_t AssembleUnplaceableFiles(engine::DefragContext& ctx, NtfsState& n);

}  // namespace zarnix::ntfs
