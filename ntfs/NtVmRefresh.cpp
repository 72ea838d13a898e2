/*
 * Before the folder step of stage 1 on FAT under XP, checks that the new paging file can be opened
 * and then reads the bitmap again; in any other case it returns true and does nothing.
 */
#include "ntfs/NtVmRefresh.h"

#include <memory>

#include "infra/ErrorState.h"
#include "ntfs/VolumeBitmap.h"
#include "platform/ntctl/NtVolumeControl.h"

namespace zarnix::ntfs {
namespace {

bool NewPagingFileHasClusters(const engine::EngineState& s) {
  const std::int32_t i = s.NewPagingFileIndex;
  // An index of 0, one past FileTableCount or past the table means there is no new paging file; a
  // FirstCluster of 0 means it holds no clusters.
  if (i <= 0 || i > s.FileTableCount || static_cast<std::size_t>(i) >= s.FileTable.size()) return false;
  return s.FileTable[static_cast<std::size_t>(i)].FirstCluster != 0;
}

}  // namespace

bool RefreshBeforeFolderStep(engine::DefragContext& ctx, NtfsState& n) {
  engine::EngineState& s = ctx.s;
  if (s.VmStage != 1 || s.IsNtfs || !s.IsWinXP || s.FragmentedFolders == 0) return true;
  if (!NewPagingFileHasClusters(s) || n.Volume == nullptr) return true;
  engine::EngineUi& ui = engine::UiOf(s);
  ui.SetProgressPhase("Refreshing", "Moved:", "Gaps:");
  std::unique_ptr<platform::ntctl::NtFile> file;
  const platform::ntctl::NtStatus opened =
      n.Volume->OpenFile("\\PAGEFILE.NEW", platform::ntctl::kAccessReadData, file);
  if (opened != platform::ntctl::kOk) {
    s.Errors.ErrorText = "The file cannot be opened.";
    ErrTrap(s.Errors, "DP", static_cast<std::int32_t>(opened));
    return false;
  }
  // The handle is closed before the bitmap is read.
  file.reset();
  RefreshFreeSpace(s, n);
  ui.SetProgressPhase("Defragmenting", "Moved:", "Gaps:");
  return true;
}

}  // namespace zarnix::ntfs
