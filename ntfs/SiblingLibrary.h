// The low-level routines the program takes from its sibling library, as a
// module of the program: retrieval pointers and their decoding, the volume
// bitmap, the cache flush, free-segment enumeration and memory compare.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "platform/ntctl/NtVolumeControl.h"

namespace zarnix::ntfs {

// Retrieval pointers of a file from virtual cluster 0. Returns 0, or the
// Windows error code (38: no clusters, 87: retry, others: failure);
// extentCount gets the number of extents returned.
std::uint32_t GetPairs(platform::ntctl::NtVolumeControl& volume, platform::ntctl::NtFile& file,
                       std::size_t maxExtents, platform::ntctl::RetrievalPointers& out,
                       std::uint32_t& extentCount);

// Decodes retrieval pointers into runs (sparse extents are skipped): at most
// count runs are filled and count says how many; vcnCount gets the size of
// the whole virtual range. Returns the allocated clusters.
std::int64_t NTFS_Fragments(const platform::ntctl::RetrievalPointers& pointers,
                            std::vector<std::int32_t>& lengths, std::vector<std::int32_t>& starts,
                            std::vector<std::int64_t>& vcns, std::uint32_t& count,
                            std::int64_t& vcnCount);

// Copies bitmap bytes from firstCluster (a multiple of 8) into dest; ok
// false on failure. Returns the bitmap size of the volume in bytes.
std::int64_t ReadBitmap(platform::ntctl::NtVolumeControl& volume, std::int64_t firstCluster,
                        std::span<std::uint8_t> dest, bool& ok);

// Makes the file system's latest allocation visible before the bitmap is read.
void FlushCache(platform::ntctl::NtVolumeControl& volume);

// Calls addRun(start, length) once per run of clear bits, ascending.
void SetupFreeSegs(std::span<const std::uint8_t> bitmap, std::int64_t clusterCount,
                   const std::function<void(std::int64_t, std::int64_t)>& addRun);

// 0 when the two ranges are equal.
int CompareMemory(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

}  // namespace zarnix::ntfs
