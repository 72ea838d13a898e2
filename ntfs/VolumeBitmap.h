// The engine's in-memory copy of the volume bitmap (bit set = cluster in
// use), read through the NT control operations, patched locally after each
// move, and the free-space segments built from it. Cluster numbers are the
// engine's (2 above the file system's on FAT volumes).
#pragma once

#include <algorithm>
#include <cstdint>

#include "engine/EngineState.h"
#include "ntfs/NtfsState.h"

namespace zarnix::ntfs {

// Reads byteCount bitmap bytes for the clusters from startCluster (file
// system numbering, a multiple of 8) into VolumeBitmap at byteOffset.
// Returns the bitmap size of the volume in bytes (tag "RBL").
std::int64_t ReadBitmapRange(engine::EngineState& s, NtfsState& n, std::int64_t startCluster,
                             std::int64_t byteOffset, std::int64_t byteCount);
bool LoadVolumeBitmap(engine::EngineState& s, NtfsState& n);    // tag "LBM"
bool ReloadVolumeBitmap(engine::EngineState& s, NtfsState& n);
void RefreshFreeSpace(engine::EngineState& s, NtfsState& n);

// Rebuilds FreeStart/FreeLength from the bitmap, keeping the MFT zone out
// while AvoidMftZone holds.
void BuildFreeList(engine::EngineState& s, NtfsState& n);
void AddFreeRun(engine::EngineState& s, NtfsState& n, std::int64_t start, std::int64_t length);

// True when every cluster of [start, start + count) is free. Clusters at or
// beyond the cluster count are never free. reread refreshes the covering
// blocks of the bitmap first (tag "BMF").
bool RangeIsFree(engine::EngineState& s, NtfsState& n, std::int32_t start, std::int32_t count, bool reread);

bool MarkClustersUsed(engine::EngineState& s, NtfsState& n, std::int32_t start, std::int32_t count);
bool MarkClustersFree(engine::EngineState& s, NtfsState& n, std::int32_t start, std::int32_t count);
// First free cluster of [start, start + count), or -1.
std::int32_t FindFreeCluster(engine::EngineState& s, NtfsState& n, std::int32_t start, std::int32_t count);
// Sets every clear bit of the range up to the first set one, which is
// returned; -1 when all were clear (all are now set).
std::int32_t ClaimClusters(engine::EngineState& s, NtfsState& n, std::int32_t start, std::int32_t count);
// Frees a run, keeping the part inside the MFT zone used while AvoidMftZone
// holds; start and count come back as what was freed.
void FreeRunOutsideZone(engine::EngineState& s, NtfsState& n, std::int32_t& start, std::int32_t& count);
void MarkRunsFree(engine::EngineState& s, NtfsState& n, const engine::RunList& runs);
void MarkRunsUsed(engine::EngineState& s, NtfsState& n, const engine::RunList& runs);
void ReconcileHeldFree(engine::EngineState& s, NtfsState& n);

// Whether cluster c is in use in the in-memory bitmap (clusters outside the
// volume count as used). Inline: the placement asks this of one cluster
// after another, some twenty million times in a pass over a large volume.
// Bounds of the bitmap in file-system cluster numbers: the volume's clusters.
inline std::int64_t VolumeBitmapLimit(const engine::EngineState& s, const NtfsState& n) {
  return std::min<std::int64_t>(s.ClusterCount, static_cast<std::int64_t>(n.VolumeBitmap.size()) * 8);
}

inline bool ClusterInUse(const engine::EngineState& s, const NtfsState& n, std::int64_t c) {
  const std::int64_t a = c - ClusterOffset(s);
  if (a < 0 || a >= VolumeBitmapLimit(s, n)) return true;
  return ((n.VolumeBitmap[static_cast<std::size_t>(a >> 3)] >> (a & 7)) & 1) != 0;
}

}  // namespace zarnix::ntfs
