#include "fat/FatReaderBackend.h"

#include "fat/FatChecker.h"
#include "fat/FatIdentify.h"
#include "fat/FatReader.h"
#include "fat/FolderWalk.h"

namespace zarnix::fat {

bool FatReaderBackend::IdentifyVolume(engine::EngineState& s, bool /*lock*/) {
  return fat::IdentifyVolume(s, reader_);
}

bool FatReaderBackend::ReadFat(engine::EngineState& s) {
  AllocateFatTable(s);
  return fat::ReadFat(s, reader_);
}

std::int32_t FatReaderBackend::FindFileChain(engine::EngineState& s, const std::string& path,
                                             engine::RunList& runs) {
  return fat::FindFileChain(s, reader_, path, runs);
}

bool FatReaderBackend::ScanFat(engine::EngineState& s) {
  // On Windows 9x chains are always counted; the quick map needs the figure
  // for "Files and folders = ".
  return fat::ScanFat(s, s.FullAnalysis || !s.IsWinNT);
}

bool FatReaderBackend::WalkFolders(engine::EngineState& s) {
  if (!fat::WalkFolders(s, reader_)) return false;
  if (s.IsWinNT && !s.IsNtfs) CountFragmentedFoldersUnderNt(s);
  return true;
}

void CountFragmentedFoldersUnderNt(engine::EngineState& s) {
  // The move loop never moves a folder of a FAT volume under NT (the file
  // system will not move its first cluster); a fragmented one is made
  // whole where it stands by the folder step, which runs only when this
  // count says there is work for it. Counted as that step's counters count
  // such folders: not kept in place, not unmovable.
  s.FragmentedFolders = 0;
  for (std::int32_t i = 1; i <= s.FileTableCount && static_cast<std::size_t>(i) < s.FileTable.size(); ++i) {
    const std::uint32_t f = s.FileTable[static_cast<std::size_t>(i)].Flags;
    if ((f & engine::Folder) && (f & engine::Fragmented) && (f & kNtFatFolderCountedMask) == 0) s.FragmentedFolders += 1;
  }
}

}  // namespace zarnix::fat
