// The engine's access to an NT volume: opening the volume and its files,
// the volume geometry and MFT location, file records, a file's runs and the
// in-process cluster move. Every operation goes through the emulated NT
// control operations (platform/ntctl).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/EngineState.h"
#include "ntfs/NtfsState.h"
#include "platform/ntctl/NtVolumeControl.h"
#include "platform/ntctl/NtVolumeOpen.h"

namespace zarnix::ntfs {

using platform::ntctl::NtVolumeOpener;

// Opens DriveName's volume into holder and n.Volume; on failure the drive
// is busy (SetDriveBusy) with the opener's message as ErrorText.
bool OpenVolumeHandle(engine::EngineState& s, NtfsState& n, NtVolumeOpener& opener, bool writable,
                      std::unique_ptr<platform::ntctl::NtVolumeControl>& holder);

// Geometry, cluster counts, MFT zone (half-open: [MftZoneStart, MftZoneEnd))
// and the MFT location and record size from the boot sector (tag "NID").
bool ReadNtfsVolumeData(engine::EngineState& s, NtfsState& n);

// One MFT record, update sequence applied, exactly the record asked for
// (tag "LFB"). False for a record that is free, torn or unreadable.
bool ReadFileRecord(engine::EngineState& s, NtfsState& n, std::int64_t recordNumber,
                    std::vector<std::uint8_t>& record);

// Reads whole sectors through the volume; SetReadFault on failure.
bool ReadVolumeSectors(engine::EngineState& s, NtfsState& n, std::int64_t firstSector,
                       std::int64_t sectorCount, std::vector<std::uint8_t>& out);

// Opens a file by its full path ("E:\folder\name" or "\folder\name").
std::unique_ptr<platform::ntctl::NtFile> OpenVolumeFile(NtfsState& n, const std::string& path,
                                                        std::uint32_t access);
// Opens FileTable entry fileIndex by its path (tag "OFB" when the path
// cannot be built); path gets the path used.
std::unique_ptr<platform::ntctl::NtFile> OpenFileByIndex(engine::EngineState& s, NtfsState& n,
                                                         std::int32_t fileIndex, std::string& path,
                                                         std::uint32_t access);
// NTFS: opens FileTable entry fileIndex by the MFT record the analysis
// found for it; nullptr when there is none (then the path serves).
std::unique_ptr<platform::ntctl::NtFile> OpenByRecord(const engine::EngineState& s, NtfsState& n,
                                                      std::int32_t fileIndex, std::uint32_t access);
// Access mask for moving a file: read attributes, or read data for an
// encrypted file before XP.
std::uint32_t MoveAccessFor(const engine::EngineState& s, std::int32_t fileIndex);

// Retrieval pointers into `pointers`; 0 or the Windows error code.
std::uint32_t QueryRuns(NtfsState& n, platform::ntctl::NtFile& file,
                        platform::ntctl::RetrievalPointers& pointers, std::uint32_t& extentCount);

// The file's runs in engine cluster numbers; returns the allocated clusters
// (tag "DF"). vcns gets the VCN after each run, vcnCount the virtual size.
std::int64_t GetFileRuns(engine::EngineState& s, NtfsState& n, std::int32_t fileIndex,
                         const std::string& path, platform::ntctl::NtFile& file, engine::RunList& runs,
                         std::vector<std::int64_t>& vcns, std::int64_t& vcnCount);
// Opens FileTable entry fileIndex, reads its runs, closes it; 0 when it
// cannot be opened.
std::int64_t OpenAndGetFileRuns(engine::EngineState& s, NtfsState& n, std::int32_t fileIndex,
                                const std::string& path, engine::RunList& runs);

// Brings a FileEntry in line with freshly read runs.
void UpdateEntryFromRuns(engine::EngineState& s, std::int32_t fileIndex, std::int64_t totalClusters,
                         const engine::RunList& runs);

// Moves clusterCount clusters from startVcn to targetCluster (engine
// numbering). MoveInProgress holds only while it runs, on every path.
bool MoveClusters(engine::EngineState& s, NtfsState& n, platform::ntctl::NtFile& file,
                  std::int32_t targetCluster, std::int64_t startVcn, std::int32_t clusterCount);

// Asks for the file to be stored uncompressed.
bool SetUncompressed(NtfsState& n, platform::ntctl::NtFile& file);

}  // namespace zarnix::ntfs
