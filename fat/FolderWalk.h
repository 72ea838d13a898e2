// The folder walk: every file and folder of the volume into FileTable and
// FolderTable, with names, marks and counts; and following one path from
// the root. The walk is iterative and its depth is bounded.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "engine/EngineState.h"
#include "fat/SectorReader.h"

namespace zarnix::fat {

class Vwin32Client;

// Deepest folder nesting walked; deeper trees are reported as damaged.
inline constexpr std::size_t kMaxFolderDepth = 512;
// A folder holds at most 65536 entries; reading stops there.
inline constexpr std::int64_t kMaxFolderEntries = 65536;

// Calls visit(entry, index over the folder's whole chain) for each 32-byte
// entry until the end marker, the entry limit, or visit returns false.
// firstCluster 0 is the FAT12/16 root area. False on a read or chain error.
bool ForEachFolderEntry(engine::EngineState& s, SectorReader& reader, std::int32_t firstCluster,
                        const std::function<bool(std::span<const std::uint8_t>, std::int64_t)>& visit);

// Fills FileTable and FolderTable (tag "FDS"), then tests for lost chains.
// device: the Windows 9x device session, when there is one. While it holds
// the drive locked, files other programs hold open are marked from its
// open-file list (1 and 3 unmovable, 2 open), the system temporary folder
// is unmovable and the registry files of the Windows folder are recorded.
bool WalkFolders(engine::EngineState& s, SectorReader& reader, const Vwin32Client* device = nullptr);

// Upper-case short form of a path for matching ("c:\Windows\x.txt" ->
// "C:\WINDOWS\X.TXT" when the components are 8.3 names).
std::string UpperPath(std::string path);

// First cluster of the file at path ("C:\DIR\FILE.EXT", short names, any
// case), its runs in runs; 0 when not found (tags "FC", "FFC").
std::int32_t FindFileChain(engine::EngineState& s, SectorReader& reader, const std::string& path,
                           engine::RunList& runs);

}  // namespace zarnix::fat
