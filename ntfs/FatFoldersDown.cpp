#include "ntfs/FatFoldersDown.h"

#include <algorithm>
#include <vector>

#include "engine/HoleSlide.h"
#include "engine/MoveFile.h"
#include "engine/IndexCast.h"

namespace zarnix::ntfs {
namespace {

using engine::AsIndex;

constexpr std::uint32_t kFixedBits = engine::KeepInPlace | engine::Unmovable | engine::Excluded;
constexpr int kMaxRounds = 8;

bool IsMovableFolder(const engine::FileEntry& e) {
  return (e.Flags & engine::Folder) != 0 && (e.Flags & (kFixedBits | engine::Fragmented)) == 0 && e.FirstCluster >= 2;
}

// The first free run that holds `need` clusters and starts below `below`.
std::int32_t RunBelow(const engine::EngineState& s, std::int32_t need, std::int32_t below) {
  const std::int32_t k = engine::FindRunForFile(s, s.FreeFirst, need);
  if (k < 1 || AsIndex(k) >= s.FreeStart.size() || s.FreeStart[AsIndex(k)] >= below) return 0;
  return k;
}

std::int32_t OneRound(engine::DefragContext& ctx) {
  engine::EngineState& s = ctx.s;
  std::vector<engine::ClusterFilePair> folders;
  for (std::int32_t i = 1; i <= s.FileTableCount && AsIndex(i) < s.FileTable.size(); ++i) {
    const engine::FileEntry& e = s.FileTable[AsIndex(i)];
    if (IsMovableFolder(e)) folders.push_back({e.FirstCluster, i});
  }
  std::sort(folders.begin(), folders.end(),
            [](const engine::ClusterFilePair& a, const engine::ClusterFilePair& b) { return a.Cluster < b.Cluster; });
  std::int32_t moved = 0;
  for (const engine::ClusterFilePair& f : folders) {
    if (s.Errors.CancelRequested || s.MoveLogFull) break;
    const std::int32_t need = engine::ClustersOf(s, f.FileIndex);
    if (need <= 0) continue;
    const std::int32_t k = RunBelow(s, need, s.FileTable[AsIndex(f.FileIndex)].FirstCluster);
    if (k == 0) continue;
    if (engine::MoveFile(ctx, f.FileIndex, s.FreeStart[AsIndex(k)], s.IsNt4Or2000)) ++moved;
  }
  return moved;
}

// The runs the folders left are closed by the files above them, and by
// the folders too: a hole a folder left between two others is often one
// only another folder fits. A folder in pieces keeps them all out (packing
// would pick it up as a fragmented file; the folder step owns it).
void PackWithFoldersMovable(engine::DefragContext& ctx) {
  engine::EngineState& s = ctx.s;
  const std::uint32_t mask = s.NoMoveMask;
  if (s.FragmentedFolders == 0) s.NoMoveMask &= ~engine::Folder;
  engine::PackLoop(ctx, 0, true, false);
  s.NoMoveMask = mask;
}

}  // namespace

std::int32_t MoveFatFoldersDown(engine::DefragContext& ctx) {
  engine::EngineState& s = ctx.s;
  // The setup's stages placed the paging file's zone against the folders
  // where they lay; moving one down then would leave its old clusters as a
  // hole right before the paging file.
  if (s.IsNtfs || !s.IsWinXP || s.VmStage != 0) return 0;
  std::int32_t total = 0;
  for (int round = 0; round < kMaxRounds && !s.Errors.CancelRequested; ++round) {
    const std::int32_t moved = OneRound(ctx);
    if (moved == 0) break;
    total += moved;
    PackWithFoldersMovable(ctx);
  }
  // Runs smaller than anything above them (between folders of two clusters,
  // or below files of a hundred) are carried up to the free space.
  if (!s.Errors.CancelRequested) engine::SlideFilesOverHoles(ctx, true);
  return total;
}

}  // namespace zarnix::ntfs
