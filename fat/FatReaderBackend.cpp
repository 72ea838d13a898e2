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

bool FatReaderBackend::WalkFolders(engine::EngineState& s) { return fat::WalkFolders(s, reader_); }

}  // namespace zarnix::fat
