// NTFS analysis: the map from the volume bitmap, then every in-use MFT
// record read through the file system and decoded into the engine's file
// and folder tables, counters, map kinds and in-use list. The same record
// reader serves the file mover, the special files and name lookups.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/EngineState.h"
#include "ntfs/NtfsState.h"

namespace zarnix::ntfs {

// The analysis step of a volume pass (tag "NV").
bool AnalyzeNtfs(engine::EngineState& s, NtfsState& n);

// Full scan (empty name) or lookup of `name` in folder record parentRecord
// (tag "NVS"). A lookup returns through parentRecord the record found and
// is true when that file has data clusters.
bool ScanMft(engine::EngineState& s, NtfsState& n, const std::string& name, std::int64_t& parentRecord);

// One record's data runs (a folder: its $I30 allocation), merged, and its
// facts; other non-resident attributes' runs go to n.ExtraRuns when
// info.FullScan is set. Returns the allocated clusters (tag "RDF").
std::int64_t ReadRecordRuns(engine::EngineState& s, NtfsState& n, std::int64_t recordNumber,
                            engine::RunList& runs, RecordInfo& info);

// During virtual memory setup: the cluster range kept for the new paging
// file (ReservedZoneStart/End), next to the MFT zone.
void ReserveZoneForPagingFile(engine::EngineState& s, NtfsState& n);

bool ReadMftBitmap(engine::EngineState& s, NtfsState& n);  // tag "LAB"
bool BuildMapFromBitmap(engine::EngineState& s, NtfsState& n);  // tag "NP"
void RedrawMapRange(engine::EngineState& s, NtfsState& n, std::int32_t start, std::int32_t count);
// Draws the map of an analyzed drive again from a fresh bitmap and the
// runs of the fixed and fragmented entries, without a new scan (tag "NR").
// The volume must be open.
bool RedrawNtfsMap(engine::EngineState& s, NtfsState& n);
void MarkFixedRuns(engine::EngineState& s, NtfsState& n, const engine::RunList& runs);
void MakeUnmovable(engine::EngineState& s, NtfsState& n, std::int32_t fileIndex, const std::string& path,
                   std::uint8_t kind);
// Writes the record to the log as a hex dump and stops the operation.
void DumpRecord(engine::EngineState& s, NtfsState& n, std::int64_t recordNumber, std::int32_t kind,
                const std::vector<std::uint8_t>& record);
// The hex-dump lines of DumpRecord (for the log).
std::vector<std::string> HexDumpLines(const std::vector<std::uint8_t>& bytes);

}  // namespace zarnix::ntfs
