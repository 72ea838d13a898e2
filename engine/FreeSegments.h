// The free-space segments of the volume: parallel FreeStart / FreeLength
// arrays (1-based, ascending starts, a length of 0 marks a hole that keeps
// its start), with FreeFirst (lowest non-hole slot) and FreeLast (highest
// slot in use). Built once from the allocation table, then kept current by
// every move. Also the held-free list of NT 4.0 / 2000 and the reserved zone.
#pragma once

#include <cstdint>

#include "engine/EngineState.h"

namespace zarnix::engine {

// Every write of a slot goes through these two, which keep FreeIndex (the
// slots' lengths by position) current with FreeLength. slot must lie
// inside the arrays.
void SetFreeSlot(EngineState& s, std::int32_t slot, std::int32_t start, std::int32_t length);
void SetFreeLength(EngineState& s, std::int32_t slot, std::int32_t length);

// Empties the list (FreeFirst = FreeLast = 0).
void ClearFreeSegments(EngineState& s);
// Appends a run above every run present (used by the scans that build the
// list in ascending order). Returns false when it does not lie above.
bool AppendFreeSegment(EngineState& s, std::int32_t start, std::int32_t length);

// The first non-hole slot whose start is c or more; FreeLast when there is
// none (callers check the start), 0 when the list is empty.
std::int32_t FindFreeAtOrAfter(const EngineState& s, std::int32_t c);
// The non-hole slot whose run contains cluster c, or 0.
std::int32_t FindFreeSlotContaining(const EngineState& s, std::int32_t c);
// True when one segment covers first..last (inclusive).
bool IsRangeFree(const EngineState& s, std::int32_t first, std::int32_t last);

// Inserts a freed run, merging with touching neighbours and reusing holes.
// Sets RetryDefrag when the merged run is at least SmallestUnplaced long.
// Returns the slot now holding the run, or 0 when the run is empty or
// overlaps free space already listed (a double free is refused).
std::int32_t InsertFreeRun(EngineState& s, std::int32_t start, std::int32_t length);

// Shortens a slot from its front / back by n clusters; a slot used up
// becomes a hole and FreeFirst moves over holes. Shortening from the front
// may move the rest of the run into a hole slot just above (to keep the
// starts ascending); the slot now holding it is returned.
std::int32_t TakeFromSlotFront(EngineState& s, std::int32_t slot, std::int32_t n);
void TakeFromSlotBack(EngineState& s, std::int32_t slot, std::int32_t n);
// Removes start..start+length-1 from the one segment that holds it (front,
// back, or a cut in the middle). False when no segment holds the range.
bool RemoveFreeRange(EngineState& s, std::int32_t start, std::int32_t length);

// Moves FreeFirst up over holes.
void SkipLeadingHoles(EngineState& s);

// Total free clusters listed (holes count 0).
std::int64_t ListedFreeClusters(const EngineState& s);

// Shifts the reserved zone after a run of n clusters was placed at c.
void ShiftReservedZone(EngineState& s, std::int32_t c, std::int32_t n);

// --- Held-free list (IsNt4Or2000) ---
// Adds freed runs, sorted by start and merged with neighbours, stamped now.
void HoldFreed(EngineState& s, const RunList& runs, std::uint64_t nowMs);
// Hands one run back to the free-space segments.
void ReleaseHeld(EngineState& s, std::int32_t length, std::int32_t start);
// Releases every record freed more than 7000 ms before nowMs. Returns true
// when a released run starts at or below packPosition (gaps must be rescanned).
bool ReleaseExpiredHeld(EngineState& s, std::uint64_t nowMs, std::int32_t packPosition);

inline constexpr std::uint64_t kHeldFreeAgeMs = 7000;

}  // namespace zarnix::engine
