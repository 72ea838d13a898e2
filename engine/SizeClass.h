// Size-class buckets: files grouped by the clusters they need so that the
// packing phases find a file of a wanted size without scanning all files.
// Class k holds files of up to k clusters for k = 1..64, then limits 128,
// 256, ... doubling up to 2^24 for class 82. Within a class files are linked
// in descending order of FirstCluster (the one nearest the drive's end first).
#pragma once

#include <cstdint>

#include "engine/EngineState.h"

namespace zarnix::engine {

// Fills SizeClassLimit (once per pass, before the first move phase).
void FillSizeClassLimits(EngineState& s);
// The class of a file of the given cluster count.
std::int32_t SizeClassFor(const EngineState& s, std::int64_t clusters);
// Builds every bucket from MovableByStart (paging files left out). After
// RefreshMovableForPacking only the files that left the list or changed
// since the last build are linked anew, which gives the same lists.
void BuildSizeClasses(EngineState& s);
// Unlinks file from cls given its predecessor (0: it is the head).
void UnlinkFromClass(EngineState& s, std::int32_t cls, std::int32_t file, std::int32_t predecessor);
// Links file into cls before the first member whose start is lower.
void InsertInClass(EngineState& s, std::int32_t cls, std::int32_t file);
// Removes the file from / inserts it into the class of its current size.
// Returns false when removal was asked and the file was not in the class.
bool RemoveAndReinsert(EngineState& s, std::int32_t file, bool remove, bool insert);

}  // namespace zarnix::engine
