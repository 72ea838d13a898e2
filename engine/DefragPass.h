// The move phases of a defragment: make fragmented files whole (largest
// size bands first, each into the lowest free run that holds it), open a
// run for files that fit nowhere by packing the region near the end, then
// pack the volume from its start with the best-fitting files from above so
// that the free space ends up in one run at the end.
#pragma once

#include <cstdint>

#include "engine/Placement.h"

namespace zarnix::engine {

void DefragPass(DefragContext& ctx);
// The standard placement, the part of the pass between the virtual memory
// steps: fragmented files made whole, then the volume packed.
void StandardPlacement(DefragContext& ctx);
// On Windows 9x, free runs too small for every file above them are closed
// by sliding the files above down (nothing elsewhere).
void CloseHolesOn9x(DefragContext& ctx);
bool DefragFiles(DefragContext& ctx, bool reentry, bool logMoves);
void PackLoop(DefragContext& ctx, std::int32_t start, bool keepGoing, bool strategic);
bool PackFrom(DefragContext& ctx, std::int32_t base, std::int32_t limit, std::int32_t startPos, bool logMoves,
              bool keepGoing);
std::int32_t ChooseFiller(DefragContext& ctx, std::int32_t gapStart, std::int32_t gapLength, bool exactOnly,
                          bool remove, bool& exact);
bool FillGap(DefragContext& ctx, std::int32_t gapStart, std::int32_t limit, bool strict);
bool SlideDown(DefragContext& ctx, std::int32_t gapStart);
bool MakeRoom(DefragContext& ctx, std::int32_t gapStart);
bool MoveAway(DefragContext& ctx, std::int32_t minSlot, std::int32_t file, bool reinsert);
std::int32_t FindRunForFile(const EngineState& s, std::int32_t fromSlot, std::int32_t need);
std::int32_t FindRunAbove(const EngineState& s, std::int32_t file, std::int32_t fromSlot, std::int32_t need);
// At the end of the move phases: gives up (KeepInPlace, counted and listed
// fixed) every movable fragmented file that no free run holds. Packing
// never moves a fragmented file, so when the free space lies only between
// the pieces of such files no later pass could make them whole either.
// Returns how many were given up.
std::int32_t GiveUpUnplaceableFiles(EngineState& s);

// Packing moves at most this many clusters per cluster of the volume in
// one pass before it stops.
inline constexpr std::int64_t kPackBudgetPerCluster = 8;

}  // namespace zarnix::engine
