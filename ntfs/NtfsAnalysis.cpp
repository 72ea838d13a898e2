#include "ntfs/NtfsAnalysis.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <limits>
#include <map>

#include "engine/FreeSegments.h"
#include "engine/MapModel.h"
#include "engine/VolumePass.h"
#include "infra/ErrorState.h"
#include "infra/LogFile.h"
#include "ntfs/ClusterClaims.h"
#include "ntfs/MftRecord.h"
#include "ntfs/NtVolumeAccess.h"
#include "ntfs/RunDecoder.h"
#include "ntfs/SiblingLibrary.h"
#include "ntfs/VolumeBitmap.h"
#include "platform/ondisk/NtfsRecordLayout.h"

namespace zarnix::ntfs {

using engine::EngineState;
using engine::RunList;
namespace ty = ondisk::ntfs::type;

namespace {

std::size_t U(std::int64_t v) { return static_cast<std::size_t>(v); }

constexpr std::u16string_view kI30 = u"$I30";
constexpr std::u16string_view kEfs = u"$EFS";
// A record carries at most 256 KiB of attribute list; more is damage.
constexpr std::int64_t kMaxAttributeListBytes = 256 * 1024;
// Records below this number, and the children of those, are the file system's own.
constexpr std::int64_t kMetafileLimit = 25;

std::string AsciiUpper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

bool SameTextIgnoringCase(const std::string& a, const std::string& b) { return AsciiUpper(a) == AsciiUpper(b); }

bool StartsWithIgnoringCase(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && SameTextIgnoringCase(text.substr(0, prefix.size()), prefix);
}

bool HasName(const std::vector<std::uint16_t>& name, std::u16string_view want) {
  if (name.size() != want.size()) return false;
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (name[i] != static_cast<std::uint16_t>(want[i])) return false;
  }
  return true;
}

// One extent of a non-resident attribute, its mapping pairs owned here
// because they may come from an extension record read separately.
struct Extent {
  std::int64_t LowestVcn = 0;
  std::vector<std::uint8_t> Pairs;
};

// Decodes the extents of one attribute in VCN order into runs. Sparse runs
// are skipped; a gap or overlap between extents ends the list there. A run
// outside the volume ends it too, and is noted in beyond.
void DecodeExtents(EngineState& s, std::vector<Extent>& extents, RunList& out, bool& sparse, bool& beyond) {
  std::sort(extents.begin(), extents.end(),
            [](const Extent& a, const Extent& b) { return a.LowestVcn < b.LowestVcn; });
  std::int64_t nextVcn = 0;
  for (const Extent& e : extents) {
    if (e.LowestVcn != nextVcn) break;
    const DecodedRuns d = DecodeMappingPairs(e.Pairs, e.LowestVcn, s.ClusterCount);
    if (d.Status == DecodeStatus::kInvalid) break;
    for (const DecodedRun& r : d.Runs) {
      if (r.Lcn < 0) {
        sparse = true;
        continue;
      }
      out.Add(static_cast<std::int32_t>(r.Lcn), static_cast<std::int32_t>(r.Length));
    }
    if (d.Status == DecodeStatus::kBeyondVolume) beyond = true;
    if (d.Status != DecodeStatus::kOk) break;
    nextVcn = d.NextVcn;
  }
}

void AppendRuns(EngineState& s, std::span<const std::uint8_t> pairs, std::int64_t lowestVcn, RunList& out,
                bool& beyond) {
  const DecodedRuns d = DecodeMappingPairs(pairs, lowestVcn, s.ClusterCount);
  if (d.Status == DecodeStatus::kBeyondVolume) beyond = true;
  for (const DecodedRun& r : d.Runs) {
    if (r.Lcn >= 0) out.Add(static_cast<std::int32_t>(r.Lcn), static_cast<std::int32_t>(r.Length));
  }
}

// Runs that start where the previous one ends are joined.
void MergeRuns(RunList& runs) {
  RunList merged;
  for (std::size_t i = 0; i < runs.Count(); ++i) {
    if (merged.Count() > 0) {
      const std::size_t k = merged.Count() - 1;
      const std::int64_t end = static_cast<std::int64_t>(merged.Starts[k]) + merged.Lengths[k];
      if (end == runs.Starts[i] && end + runs.Lengths[i] <= std::numeric_limits<std::int32_t>::max() &&
          static_cast<std::int64_t>(merged.Lengths[k]) + runs.Lengths[i] <= std::numeric_limits<std::int32_t>::max()) {
        merged.Lengths[k] += runs.Lengths[i];
        continue;
      }
    }
    merged.Add(runs.Starts[i], runs.Lengths[i]);
  }
  runs = std::move(merged);
}

// The clusters of a non-resident attribute list, cut to its data size.
bool ReadListClusters(EngineState& s, NtfsState& n, const AttributeView& a, std::vector<std::uint8_t>& out) {
  out.clear();
  if (a.DataSize <= 0 || a.DataSize > kMaxAttributeListBytes) return false;
  const DecodedRuns d = DecodeMappingPairs(a.MappingPairs, 0, s.ClusterCount);
  if (d.Status == DecodeStatus::kInvalid) return false;
  for (const DecodedRun& r : d.Runs) {
    if (static_cast<std::int64_t>(out.size()) >= a.DataSize) break;
    if (r.Lcn < 0 || r.Length * s.BytesPerCluster > kMaxAttributeListBytes) return false;
    std::vector<std::uint8_t> bytes;
    if (!ReadVolumeSectors(s, n, r.Lcn * s.SectorsPerCluster, r.Length * s.SectorsPerCluster, bytes)) return false;
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  if (static_cast<std::int64_t>(out.size()) < a.DataSize) return false;
  out.resize(U(a.DataSize));
  return true;
}

// A line in the log that says which records and which cluster, so that
// the damage can be found again.
void LogClaimFault(NtfsState& n, const std::string& what, std::int64_t record,
                   std::int64_t otherRecord, std::int64_t cluster) {
  if (n.Log == nullptr) return;
  std::string line = "MFT record " + std::to_string(record) + ": " + what;
  if (otherRecord >= 0) line += " with record " + std::to_string(otherRecord);
  if (cluster >= 0) line += " at cluster " + std::to_string(cluster);
  AppendLogLines(*n.Log, {line});
}

// Every record's clusters against the other records' and the volume bitmap:
// either fault stops the pass before any move, as FAT cross-links do.
bool CheckClaims(EngineState& s, NtfsState& n, ClusterClaims& claims) {
  // The in-memory bitmap holds the MFT zone used while the zone is
  // avoided; there the bits are read from the volume again.
  const std::int64_t zoneFirst = (static_cast<std::int64_t>(s.MftZoneStart) / 8) * 8;
  const std::int64_t zoneEnd = s.MftZoneLength > 0 ? s.MftZoneEnd : zoneFirst;
  std::vector<std::uint8_t> zoneBits(U((zoneEnd - zoneFirst + 7) / 8));
  bool zoneRead = false;  // unread, the zone counts as used: no false alarm
  if (!zoneBits.empty() && n.Volume != nullptr) ReadBitmap(*n.Volume, zoneFirst, zoneBits, zoneRead);
  const ClaimCheck c = claims.Check([&](std::int64_t cluster) {
    if (zoneRead && cluster >= zoneFirst && cluster < zoneEnd) {
      const std::int64_t i = cluster - zoneFirst;
      return ((zoneBits[U(i / 8)] >> (i % 8)) & 1) != 0;
    }
    return ClusterInUse(s, n, cluster);
  });
  switch (c.Fault) {
    case ClaimFault::kNone:
      return true;
    case ClaimFault::kCrossLinked:
      LogClaimFault(n, "clusters also claimed", c.Record, c.OtherRecord, c.Cluster);
      engine::ReportStructureError(s, "Crosslinked files", "NVS");
      return false;
    case ClaimFault::kMarkedFree:
      LogClaimFault(n, "a cluster the volume bitmap calls free", c.Record, -1, c.Cluster);
      engine::ReportStructureError(s, "Allocation error", "NVS");
      return false;
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------

std::int64_t ReadRecordRuns(EngineState& s, NtfsState& n, std::int64_t recordNumber, RunList& runs, RecordInfo& info) {
  runs.Clear();
  n.ExtraRuns.Clear();
  const bool fullScan = info.FullScan;
  info = RecordInfo{};
  info.FullScan = fullScan;
  if (recordNumber == 0) runs.Add(n.MftStartCluster, 32);

  std::vector<std::uint8_t> record;
  if (!ReadFileRecord(s, n, recordNumber, record)) return 0;
  const ParsedRecord parsed = ParseFileRecord(record);
  if (parsed.Status == RecordStatus::kBadAttribute) {
    ErrTrap(s.Errors, "RDF", 0);
    DumpRecord(s, n, recordNumber, 0, record);
    return 0;
  }
  if (parsed.Status != RecordStatus::kOk || (parsed.Flags & ondisk::ntfs::record::kInUse) == 0 ||
      parsed.BaseRecord != 0 || parsed.Attributes.empty() ||
      parsed.Attributes.front().Type != ty::kStandardInformation) {
    return 0;
  }

  // Attributes of the base record, then the ones the attribute list places
  // in extension records ($FILE_NAME, and $DATA and above), matched by
  // type, name and lowest VCN.
  std::vector<const AttributeView*> attributes;
  for (const AttributeView& a : parsed.Attributes) attributes.push_back(&a);
  std::deque<std::vector<std::uint8_t>> extensionBuffers;
  std::deque<ParsedRecord> extensionRecords;
  RunList listRuns;
  for (const AttributeView& a : parsed.Attributes) {
    if (a.Type != ty::kAttributeList) continue;
    std::vector<std::uint8_t> listBytes;
    std::span<const std::uint8_t> list = a.Value;
    if (a.NonResident) {
      AppendRuns(s, a.MappingPairs, 0, listRuns, info.RunBeyondVolume);
      if (!ReadListClusters(s, n, a, listBytes)) {
        ErrTrap(s.Errors, "L20D", 0);
        DumpRecord(s, n, recordNumber, 0, record);
        return 0;
      }
      list = listBytes;
    }
    std::vector<AttributeListEntry> entries;
    ParseAttributeList(list, entries);  // a malformed tail is ignored
    std::map<std::uint64_t, std::size_t> loaded;
    for (const AttributeListEntry& e : entries) {
      // Names too: a base record that overflowed may keep its $FILE_NAME
      // in an extension record, and the file must not vanish from the scan.
      if (e.SegmentRecord == static_cast<std::uint64_t>(recordNumber) ||
          (e.Type < ty::kData && e.Type != ty::kFileName)) {
        continue;
      }
      auto it = loaded.find(e.SegmentRecord);
      if (it == loaded.end()) {
        std::vector<std::uint8_t> ext;
        if (!ReadFileRecord(s, n, static_cast<std::int64_t>(e.SegmentRecord), ext)) break;
        extensionBuffers.push_back(std::move(ext));
        extensionRecords.push_back(ParseFileRecord(extensionBuffers.back()));
        const ParsedRecord& pr = extensionRecords.back();
        // An extension record must name this record as its base.
        if (pr.Status != RecordStatus::kOk || pr.BaseRecord != static_cast<std::uint64_t>(recordNumber)) break;
        it = loaded.emplace(e.SegmentRecord, extensionRecords.size() - 1).first;
      }
      for (const AttributeView& x : extensionRecords[it->second].Attributes) {
        if (x.Type == e.Type && x.Name == e.Name && (!x.NonResident || x.LowestVcn == e.LowestVcn)) {
          attributes.push_back(&x);
          break;
        }
      }
    }
  }

  std::vector<Extent> dataExtents;
  std::vector<Extent> indexExtents;
  std::map<std::int64_t, bool> seenData, seenIndex;
  RunList otherRuns;
  for (const AttributeView* a : attributes) {
    if (s.Errors.CancelRequested) break;
    switch (a->Type) {
      case ty::kFileName: {
        FileNameView fn;
        if (a->NonResident || !ParseFileName(a->Value, fn)) break;
        info.LastName = fn.Name;
        if (info.FirstName.empty() || (fn.NameType != 2 && info.ParentRecord == static_cast<std::int64_t>(fn.ParentRecord) &&
                                       info.FirstNameIsDos)) {
          if (info.FirstName.empty()) {
            info.ParentRecord = static_cast<std::int64_t>(fn.ParentRecord);
            info.IsMetafile = recordNumber < kMetafileLimit ||
                              (info.ParentRecord < kMetafileLimit && info.ParentRecord != 5);
          }
          info.FirstName = fn.Name;
          info.FirstNameIsDos = fn.NameType == 2;
        }
        break;
      }
      case ty::kData:
        if (!a->Name.empty()) {
          if (fullScan && a->NonResident) AppendRuns(s, a->MappingPairs, a->LowestVcn, otherRuns, info.RunBeyondVolume);
          break;
        }
        if (!a->NonResident) {
          info.DataBytes = static_cast<std::int64_t>(a->Value.size());
          break;
        }
        if (a->LowestVcn == 0) {
          info.Compressed = (a->Flags & 0x00FF) != 0;
          info.Sparse = (a->Flags & 0x8000) != 0;
          info.DataBytes = a->DataSize;
        }
        if (!seenData[a->LowestVcn]) {
          seenData[a->LowestVcn] = true;
          dataExtents.push_back({a->LowestVcn, {a->MappingPairs.begin(), a->MappingPairs.end()}});
        }
        break;
      case ty::kIndexRoot:
        if (HasName(a->Name, kI30)) info.IsFolder = true;
        break;
      case ty::kIndexAllocation:
        if (!a->NonResident) break;
        if (HasName(a->Name, kI30)) {
          info.IsFolder = true;
          if (a->LowestVcn == 0) info.DataBytes = a->DataSize;
          if (!seenIndex[a->LowestVcn]) {
            seenIndex[a->LowestVcn] = true;
            indexExtents.push_back({a->LowestVcn, {a->MappingPairs.begin(), a->MappingPairs.end()}});
          }
        } else if (fullScan) {
          AppendRuns(s, a->MappingPairs, a->LowestVcn, otherRuns, info.RunBeyondVolume);
        }
        break;
      case ty::kBitmap:
        if (recordNumber == 0 && a->Name.empty()) {
          if (a->NonResident) {
            if (a->LowestVcn == 0) n.MftBitmapRuns.Clear();
            AppendRuns(s, a->MappingPairs, a->LowestVcn, n.MftBitmapRuns, info.RunBeyondVolume);
          } else {
            n.MftBitmapResident.assign(a->Value.begin(), a->Value.end());
          }
        } else if (fullScan && a->NonResident) {
          AppendRuns(s, a->MappingPairs, a->LowestVcn, otherRuns, info.RunBeyondVolume);
        }
        break;
      case ty::kLoggedUtilityStream:
        if (HasName(a->Name, kEfs)) info.HasEfs = true;
        [[fallthrough]];
      case ty::kSecurityDescriptor:
      case ty::kReparsePoint:
      case ty::kEaInformation:
      case ty::kEa:
        if (fullScan && a->NonResident) AppendRuns(s, a->MappingPairs, a->LowestVcn, otherRuns, info.RunBeyondVolume);
        break;
      default:
        break;
    }
  }
  if (s.Errors.CancelRequested) return 0;

  bool sparse = false;
  RunList data;
  if (!dataExtents.empty()) {
    DecodeExtents(s, dataExtents, data, sparse, info.RunBeyondVolume);
  } else if (!indexExtents.empty()) {
    DecodeExtents(s, indexExtents, data, sparse, info.RunBeyondVolume);
  }
  info.Sparse = info.Sparse || sparse;
  if (data.Count() > 0 || !dataExtents.empty() || recordNumber != 0) runs = std::move(data);
  MergeRuns(runs);
  if (fullScan) {
    for (std::size_t i = 0; i < listRuns.Count(); ++i) otherRuns.Add(listRuns.Starts[i], listRuns.Lengths[i]);
    n.ExtraRuns = std::move(otherRuns);
  }
  return runs.TotalClusters();
}

bool ReadMftBitmap(EngineState& s, NtfsState& n) {
  n.MftBitmap.clear();
  if (!n.MftBitmapResident.empty()) {
    n.MftBitmap = n.MftBitmapResident;
    return true;
  }
  const std::int64_t clusters = n.MftBitmapRuns.TotalClusters();
  // One bit per record: a bitmap larger than the volume is damage.
  if (clusters <= 0 || clusters > s.ClusterCount) {
    ErrTrap(s.Errors, "LAB", 0);
    return false;
  }
  for (std::size_t i = 0; i < n.MftBitmapRuns.Count(); ++i) {
    std::vector<std::uint8_t> bytes;
    if (!ReadVolumeSectors(s, n, static_cast<std::int64_t>(n.MftBitmapRuns.Starts[i]) * s.SectorsPerCluster,
                           static_cast<std::int64_t>(n.MftBitmapRuns.Lengths[i]) * s.SectorsPerCluster, bytes)) {
      n.MftBitmap.clear();
      ErrTrap(s.Errors, "LAB", 0);
      return false;
    }
    n.MftBitmap.insert(n.MftBitmap.end(), bytes.begin(), bytes.end());
  }
  return true;
}

bool BuildMapFromBitmap(EngineState& s, NtfsState& n) {
  engine::UiOf(s).ClearMap();
  engine::SizeMapCells(s);
  if (s.MftZoneLength > 0) {
    const std::int32_t first = engine::CellOfCluster(s, s.MftZoneStart);
    const std::int32_t last = engine::CellOfCluster(s, static_cast<std::int64_t>(s.MftZoneEnd) - 1);
    for (std::int32_t c = first; c >= 0 && c <= last; ++c) engine::DrawCell(s, c, engine::CellKind::Mft);
    for (std::int32_t c = first; c >= 0 && c <= last; ++c) s.MapCells[U(c)] = engine::CellKind::Mft;
  }
  RedrawMapRange(s, n, 0, s.ClusterCount);
  return true;
}

void RedrawMapRange(EngineState& s, NtfsState& n, std::int32_t start, std::int32_t count) {
  if (count <= 0 || s.ClustersPerCell <= 0) return;
  const std::int64_t first = std::max<std::int64_t>(start, 0);
  const std::int64_t last = std::min<std::int64_t>(static_cast<std::int64_t>(start) + count - 1, s.LastCluster);
  for (std::int64_t cell = first / s.ClustersPerCell; cell <= last / s.ClustersPerCell; ++cell) {
    bool hasFree = false;
    bool hasUsed = false;
    const std::int64_t lo = cell * s.ClustersPerCell;
    const std::int64_t hi = std::min<std::int64_t>(lo + s.ClustersPerCell - 1, s.LastCluster);
    for (std::int64_t c = lo; c <= hi && !(hasFree && hasUsed); ++c) {
      (ClusterInUse(s, n, c) ? hasUsed : hasFree) = true;
    }
    engine::SetCellFromContents(s, static_cast<std::int32_t>(cell), hasFree, hasUsed);
  }
}

bool RedrawNtfsMap(EngineState& s, NtfsState& n) {
  bool ok = LoadVolumeBitmap(s, n);
  if (ok) {
    BuildFreeList(s, n);
    ok = BuildMapFromBitmap(s, n);
  }
  for (std::int32_t i = 1; ok && i <= s.FileTableCount && !s.Errors.CancelRequested; ++i) {
    if (static_cast<std::size_t>(i) >= s.FileTable.size() || static_cast<std::size_t>(i) >= s.FileRecordNumbers.size()) break;
    const engine::FileEntry& e = s.FileTable[U(i)];
    // Entries that own other runs (the OpenFile bit on NTFS) are drawn too,
    // or those runs would lose their Fixed cells.
    if ((e.Flags & (s.NoMoveMask | engine::Fragmented | engine::OpenFile)) == 0) continue;
    RunList runs;
    RecordInfo info;
    info.FullScan = true;
    const std::int64_t record = s.FileRecordNumbers[U(i)];
    ReadRecordRuns(s, n, record, runs, info);
    if ((e.Flags & s.NoMoveMask) == 0) {
      if (runs.Count() > 0 && (e.Flags & engine::Fragmented) != 0) {
        engine::SetCellKind(s, runs.Starts[0], engine::CellKind::Frag);
      }
    } else if (record == 0) {
      engine::MarkRuns(s, runs, engine::CellKind::Mft);
      engine::MarkRuns(s, n.MftBitmapRuns, engine::CellKind::Fixed);
    } else if (runs.Count() > 0 && e.FirstCluster == s.PagingFileCluster && s.PagingFileCluster != 0) {
      engine::MarkRuns(s, runs, engine::CellKind::Swap);
    } else {
      engine::MarkRuns(s, runs, engine::CellKind::Fixed);
    }
    MarkFixedRuns(s, n, n.ExtraRuns);
  }
  if (s.Errors.ErrorOccurred) {
    ErrTrap(s.Errors, "NR", 0);
    engine::UiOf(s).ClearDriveDisplay();
    return false;
  }
  return ok && !s.Errors.CancelRequested;
}

void MarkFixedRuns(EngineState& s, NtfsState& n, const RunList& runs) {
  if (runs.Count() == 0) return;
  engine::MarkRuns(s, runs, engine::CellKind::Fixed);
  if ((s.VmStage >= 1 && s.VmStage <= 3) || s.VmStage == -1) n.FixedRunList.push_back(runs);
}

void MakeUnmovable(EngineState& s, NtfsState& n, std::int32_t fileIndex, const std::string& path, std::uint8_t kind) {
  if (fileIndex < 0 || U(fileIndex) >= s.FileTable.size()) return;
  engine::FileEntry& e = s.FileTable[U(fileIndex)];
  e.Flags = (e.Flags & 0x3FFFFFFFu) | engine::Unmovable;
  if (U(fileIndex) < s.FileRecordNumbers.size()) {
    RunList runs;
    RecordInfo info;
    const RunList keepExtra = n.ExtraRuns;
    ReadRecordRuns(s, n, s.FileRecordNumbers[U(fileIndex)], runs, info);
    n.ExtraRuns = keepExtra;
    engine::MarkRuns(s, runs, kind);
  }
  engine::ListFile(s, path, fileIndex, '1');
}

std::vector<std::string> HexDumpLines(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::string> lines;
  for (std::size_t off = 0; off < bytes.size(); off += 16) {
    char head[8];
    std::snprintf(head, sizeof head, "%03X", static_cast<unsigned>((off + 4096) & 0xFFF));
    std::string hex;
    std::string text;
    for (std::size_t i = 0; i < 16; ++i) {
      if (off + i < bytes.size()) {
        char b[4];
        std::snprintf(b, sizeof b, "%02X", bytes[off + i]);
        hex += b;
        const std::uint8_t c = bytes[off + i];
        text += (c >= 32 && c <= 126) ? static_cast<char>(c) : '.';
      } else {
        hex += "  ";
        text += ' ';
      }
      hex += (i == 7) ? "|" : (i == 15 ? "" : " ");
    }
    lines.push_back(std::string(head) + " " + hex + " |" + text + "|");
  }
  return lines;
}

void DumpRecord(EngineState& s, NtfsState& n, std::int64_t recordNumber, std::int32_t kind,
                const std::vector<std::uint8_t>& record) {
  if (n.Log != nullptr) {
    WriteLogRecord(*n.Log, "MFT\r\n\r\n");
    std::vector<std::string> lines = {"Index=" + std::to_string(recordNumber), "Kind=" + std::to_string(kind)};
    for (std::string& l : HexDumpLines(record)) lines.push_back(std::move(l));
    AppendLogLines(*n.Log, lines);
  }
  s.Errors.ErrorOccurred = true;
  s.Errors.CancelRequested = true;
}

// ---------------------------------------------------------------------------

bool ScanMft(EngineState& s, NtfsState& n, const std::string& name, std::int64_t& parentRecord) {
  const bool fullScan = name.empty();
  n.MftBitmapRuns.Clear();
  n.MftBitmapResident.clear();
  const bool pagingInRoot = s.PagingFilePath.size() > 3 && s.PagingFilePath.find('\\', 3) == std::string::npos;
  struct Release {
    NtfsState& n;
    ~Release() {
      n.MftBitmap.clear();
      n.MftBitmap.shrink_to_fit();
      n.FileParentRecords.clear();
      n.RecordFolderNumbers.clear();
    }
  } release{n};

  RecordInfo info;
  info.FullScan = fullScan;
  const std::int64_t total = ReadRecordRuns(s, n, 0, n.MftRuns, info);
  const RunList mftExtra = n.ExtraRuns;
  if (total == 0 || s.Errors.CancelRequested) {
    if (!s.Errors.CancelRequested) engine::ReportStructureError(s, "MFT", "NVS");
    return false;
  }
  if (!ReadMftBitmap(s, n)) return false;
  // Records counted in bytes: the MFT's clusters over the record size.
  std::int64_t records = total * s.BytesPerCluster / std::max(n.RecordBytes, 1);
  records = std::min<std::int64_t>(records, static_cast<std::int64_t>(n.MftBitmap.size()) * 8);
  records = std::min<std::int64_t>(records, std::numeric_limits<std::int32_t>::max() / 2);

  if (fullScan) {
    if (s.FolderTable.empty()) s.FolderTable.resize(1024);
    s.FolderTable[0].Name = s.DriveName;
    s.FolderTable[0].FileIndex = 0;
    s.FolderTableCount = 0;
    s.FileTable.assign(1, engine::FileEntry{0, 0, 0, engine::Folder});
    s.FileTableCount = 0;
    s.FileRecordNumbers.assign(1, ondisk::ntfs::kRootRecord);
    s.FileNames.assign(1, s.DriveName);
    n.FileParentRecords.assign(1, ondisk::ntfs::kRootRecord);
    n.RecordFolderNumbers.assign(U(records), 0);
  }

  RunList runs;
  ClusterClaims claims;
  for (std::int64_t r = 0; r < records; ++r) {
    if (r % 256 == 0) engine::UiOf(s).ServiceUi();
    if (r % 512 == 0 && fullScan) {
      engine::UiOf(s).SetProgressValues(std::to_string(s.FolderCount), std::to_string(s.FileCount));
    }
    if (U(r / 8) >= n.MftBitmap.size()) break;
    if (((n.MftBitmap[U(r / 8)] >> (r % 8)) & 1) == 0) continue;
    info = RecordInfo{};
    info.FullScan = fullScan;
    const std::int64_t d = r == 0 ? total : ReadRecordRuns(s, n, r, runs, info);
    if (r == 0) {
      runs = n.MftRuns;
      n.ExtraRuns = mftExtra;
      ReadRecordRuns(s, n, 0, runs, info);
      n.ExtraRuns = mftExtra;
      runs = n.MftRuns;
    }
    if (s.Errors.CancelRequested) {
      if (s.Errors.ErrorOccurred) {
        s.Errors.StructureError = true;
        ErrTrap(s.Errors, "NVS", 0);
      }
      return false;
    }
    if (fullScan) {
      // A run outside the volume is damage, not a shorter file: moving what
      // is left of it would give its clusters to nobody.
      if (info.RunBeyondVolume) {
        LogClaimFault(n, "a run outside the volume", r, -1, -1);
        engine::ReportStructureError(s, "Allocation error", "NVS");
        return false;
      }
      claims.Add(r, runs);
      claims.Add(r, n.ExtraRuns);
      if (r == 0) claims.Add(r, n.MftBitmapRuns);
    }
    if (info.FirstName.empty()) continue;
    if (!fullScan) {
      if (info.ParentRecord == parentRecord && info.FirstName == name) {
        parentRecord = r;
        s.Runs = runs;
        return d != 0;
      }
      continue;
    }

    ++s.ChainCount;
    const std::string upper = AsciiUpper(info.FirstName);
    const bool inRoot = info.ParentRecord == static_cast<std::int64_t>(ondisk::ntfs::kRootRecord) && r != 5;
    bool special = false;
    if (inRoot) {
      if (s.VmStage != 0) special = info.FirstName == "PAGEFILE.NEW";
      if (SameTextIgnoringCase(info.LastName, "hiberfil.sys")) {
        s.HiberfileIndex = s.FileTableCount + 1;
        special = true;
      }
    }
    const bool hasOther = n.ExtraRuns.Count() > 0;
    if (!(d > 0 || hasOther || info.IsFolder || special)) {
      continue;
    }
    const std::int32_t idx = engine::AddFileEntry(s, engine::FileEntry{});
    s.FileRecordNumbers.resize(U(idx) + 1);
    s.FileNames.resize(U(idx) + 1);
    n.FileParentRecords.resize(U(idx) + 1);
    s.FileRecordNumbers[U(idx)] = r;
    s.FileNames[U(idx)] = info.FirstName;
    n.FileParentRecords[U(idx)] = info.ParentRecord;
    std::uint32_t flags = 0;
    bool metafile = info.IsMetafile;
    if (inRoot) {
      if (info.IsFolder && SameTextIgnoringCase(info.LastName, n.RestoreFolderName)) metafile = true;
      for (const char* keep : {"Bootsec.doc", "Safeboot.csv", "Safeboot.fs", "Safeboot.rsv", "hiberfil.sys"}) {
        if (SameTextIgnoringCase(info.LastName, keep)) flags |= engine::KeepInPlace;
      }
    }
    if (metafile) {
      bool movable = false;
      if (s.IsWinXP && inRoot && idx > 2 && r >= static_cast<std::int64_t>(ondisk::ntfs::kFirstUserRecord)) {
        movable = OpenVolumeFile(n, s.DriveRoot + info.LastName, platform::ntctl::kAccessReadAttributes) != nullptr;
      }
      if (!movable) flags |= engine::Unmovable;
    }
    if (info.IsFolder) flags |= engine::Folder;
    if (hasOther) flags |= engine::OpenFile;  // on NTFS: the record owns other runs
    if (info.HasEfs) flags |= engine::Encrypted;
    engine::FileEntry& e = s.FileTable[U(idx)];
    if (runs.Count() > 0) e.FirstCluster = runs.Starts[0];
    e.SizeSectors = static_cast<std::int32_t>(
        std::min<std::int64_t>(d * s.SectorsPerCluster, std::numeric_limits<std::int32_t>::max()));
    if (info.IsFolder) {
      ++s.FolderCount;
      if (r != 5) {
        engine::FolderEntry folder;
        folder.FileIndex = idx;
        folder.ParentFolder = static_cast<std::int32_t>(info.ParentRecord);
        folder.Name = info.FirstName;
        folder.ShortName = AsciiUpper(info.FirstName);
        const std::int32_t f = engine::AddFolderEntry(s, folder);
        if (r < static_cast<std::int64_t>(n.RecordFolderNumbers.size())) n.RecordFolderNumbers[U(r)] = f;
      }
    } else {
      ++s.FileCount;
    }
    bool handled = false;
    if (d > 0 || special) {
      if (runs.Count() > 1) flags |= engine::Fragmented;
      if (inRoot && upper != s.PagingFileName && info.FirstName == "PAGEFILE.NEW") {
        s.NewPagingFileIndex = idx;
        flags |= engine::PagingFile;
        MarkFixedRuns(s, n, n.ExtraRuns);
        handled = true;
      } else if (inRoot && upper == s.PagingFileName && pagingInRoot && runs.Count() > 0) {
        s.PagingFileCluster = runs.Starts[0];
        s.PagingFileRecord = r;
        s.PagingFileIndex = idx;
        flags |= engine::PagingFile;
        engine::MarkRuns(s, runs, engine::CellKind::Swap);
        MarkFixedRuns(s, n, n.ExtraRuns);
        handled = true;
      }
    }
    e.Flags = flags;
    if (handled) continue;
    if ((flags & engine::Unmovable) != 0) {
      if (r == 0) {
        if (runs.Count() > 0) {
          const std::int64_t end = static_cast<std::int64_t>(runs.Starts[0]) + runs.Lengths[0];
          // A zone that continues the first run (a whole MFT with its zone
          // right behind it) is where the MFT should be: only a first run
          // the zone neither touches nor overlaps lies outside it.
          n.MftOutsideZone = s.MftZoneLength > 0 && (end < s.MftZoneStart || runs.Starts[0] >= s.MftZoneEnd);
        }
        engine::MarkRuns(s, runs, engine::CellKind::Mft);
        engine::MarkRuns(s, n.MftBitmapRuns, engine::CellKind::Fixed);
      } else if (runs.Count() > 0 && runs.Starts[0] != s.PagingFileCluster) {
        engine::MarkRuns(s, runs, engine::CellKind::Fixed);
      }
    }
    if ((flags & engine::Fragmented) != 0 && (flags & engine::Unmovable) == 0) {
      ++s.FragmentedCount;
      bool registryLog = false;
      for (const char* log : {"DEFAULT.LOG", "NTUSER~1.LOG", "NTUSER.DAT.LOG", "SECURITY.LOG", "SOFTWARE.LOG"}) {
        if (upper == log) registryLog = true;
      }
      if (!registryLog) engine::SetCellKind(s, e.FirstCluster, engine::CellKind::Frag);
    }
    if (hasOther) MarkFixedRuns(s, n, n.ExtraRuns);
  }
  if (!fullScan) return false;
  if (!CheckClaims(s, n, claims)) return false;

  engine::DrawFragmentationBar(s);
  s.FileTable.resize(U(s.FileTableCount) + 1);
  s.FileRecordNumbers.resize(U(s.FileTableCount) + 1);
  s.FileNames.resize(U(s.FileTableCount) + 1);
  s.FolderTable.resize(U(s.FolderTableCount) + 1);

  // Link folders and files to their parents. A parent that is no folder of
  // the scan (an orphan's) puts the entry under the root, unmovable.
  auto folderOfRecord = [&](std::int64_t parent, bool& found) -> std::int32_t {
    found = true;
    if (parent == static_cast<std::int64_t>(ondisk::ntfs::kRootRecord)) return 0;
    if (parent >= 0 && U(parent) < n.RecordFolderNumbers.size() && n.RecordFolderNumbers[U(parent)] != 0) {
      return n.RecordFolderNumbers[U(parent)];
    }
    found = false;
    return 0;
  };
  std::vector<std::int32_t> orphans;
  for (std::int32_t f = 1; f <= s.FolderTableCount; ++f) {
    bool found = false;
    s.FolderTable[U(f)].ParentFolder = folderOfRecord(s.FolderTable[U(f)].ParentFolder, found);
  }
  for (std::int32_t i = 1; i <= s.FileTableCount; ++i) {
    bool found = false;
    const std::int32_t folder = folderOfRecord(n.FileParentRecords[U(i)], found);
    s.FileTable[U(i)].Flags = (s.FileTable[U(i)].Flags & ~engine::kParentFolderMask) | static_cast<std::uint32_t>(folder);
    if (!found) orphans.push_back(i);
  }
  for (std::int32_t i : orphans) MakeUnmovable(s, n, i, engine::FilePathOf(s, i), engine::CellKind::Fixed);

  for (std::int32_t i = 1; i <= s.FileTableCount && !s.Errors.CancelRequested; ++i) {
    engine::FileEntry& e = s.FileTable[U(i)];
    const std::string folder = engine::FolderPath(s, engine::ParentFolderOf(e.Flags));
    const std::string path = folder + "\\" + s.FileNames[U(i)];
    if (e.SizeSectors > 0) {
      if (!s.PagingFilePath.empty() && SameTextIgnoringCase(path, s.PagingFilePath)) {
        s.PagingFileCluster = e.FirstCluster;
        s.PagingFileRecord = s.FileRecordNumbers[U(i)];
        e.Flags |= engine::PagingFile;
        RunList pr;
        RecordInfo pi;
        ReadRecordRuns(s, n, s.FileRecordNumbers[U(i)], pr, pi);
        engine::MarkRuns(s, pr, engine::CellKind::Swap);
      }
      if (e.Flags < engine::kFixedFlagsFloor && !n.WindowsFolder.empty() &&
          SameTextIgnoringCase(folder, n.WindowsFolder) && s.FileNames[U(i)] == "ShellIconCache") {
        e.Flags |= engine::KeepInPlace;
      }
      if (e.Flags < engine::kFixedFlagsFloor) engine::ApplyExclusions(s, i, path, path);
      if ((e.Flags & engine::Fragmented) != 0) {
        if (i == s.HiberfileIndex) {
          if (s.FragmentedCount > 0) --s.FragmentedCount;
        } else {
          if (e.Flags < engine::kFixedFlagsFloor) {
            auto file = OpenVolumeFile(n, path, platform::ntctl::kAccessReadAttributes);
            platform::ntctl::RetrievalPointers rp;
            std::uint32_t count = 0;
            if (!file || QueryRuns(n, *file, rp, count) != 0 || count == 0) e.Flags |= engine::KeepInPlace;
          }
          if ((e.Flags & engine::Unmovable) == 0 &&
              ((e.Flags & (engine::KeepInPlace | engine::Excluded)) != 0 || !s.DefragRequested)) {
            // The paging file is left out of the fragmented count above;
            // counting it here would raise the figure once the moves start.
            if (!engine::IsPagingFileFlags(e.Flags)) ++s.FragmentedFixed;
            engine::ListFile(s, path, i, '0');
          }
        }
      }
    }
    if ((e.Flags & engine::PagingFile) == engine::KeepInPlace) {
      MakeUnmovable(s, n, i, path, engine::CellKind::Fixed);
    } else if ((e.Flags & engine::PagingFile) == engine::PagingFile) {
      engine::ListFile(s, path, i, '1');
    }
    if (s.IsNt4 && (e.Flags & engine::Folder) != 0) {
      // NT 4.0 moves no folder: a fragmented one stays as it is, counted
      // among the fixed ones like a file kept in place (unless it already
      // is), so the figures after a pass still count it.
      const bool countedFixed = (e.Flags & (engine::Unmovable | engine::Excluded)) != 0 || !s.DefragRequested;
      if ((e.Flags & engine::Fragmented) != 0 && e.SizeSectors > 0 && i != s.HiberfileIndex && !countedFixed) {
        ++s.FragmentedFixed;
      }
      e.Flags |= engine::Unmovable;
    }
    const std::int64_t clusters = engine::ClustersForSectors(s, e.SizeSectors);
    if (!s.RecyclePath.empty() && folder.size() > s.RecyclePath.size() &&
        StartsWithIgnoringCase(folder, s.RecyclePath + "\\")) {
      s.RecycleSectors += clusters * s.SectorsPerCluster;
    }
    const std::string restore = s.DriveRoot + n.RestoreFolderName;
    if (StartsWithIgnoringCase(folder, restore) && (folder.size() == restore.size() || folder[restore.size()] == '\\')) {
      s.RestoreClusters += clusters;
    }
  }
  return !s.Errors.CancelRequested;
}

void ReserveZoneForPagingFile(EngineState& s, NtfsState& n) {
  if (s.BytesPerCluster <= 0) return;
  const std::int64_t perMb = (1 << 20) / s.BytesPerCluster;
  const std::int64_t b = perMb * n.PlannedPagingMb;
  const std::int64_t c = perMb * (static_cast<std::int64_t>(n.PlannedPagingMb) + 32);
  // The zone keeps clear of the MFT zone (half-open [MftZoneStart, MftZoneEnd)):
  // after it when the MFT zone lies low on the volume, else just before it.
  std::int64_t start = 0;
  std::int64_t end = 0;
  if (s.MftZoneStart < c) {
    start = s.MftZoneEnd;
    end = start + b + 2;
  } else {
    start = s.MftZoneStart - b - 2;
    end = s.MftZoneStart;
  }
  start = std::clamp<std::int64_t>(start, 0, s.ClusterCount);
  end = std::clamp<std::int64_t>(end, start, s.ClusterCount);
  s.ReservedZoneStart = static_cast<std::int32_t>(start);
  s.ReservedZoneEnd = static_cast<std::int32_t>(end);
}

bool AnalyzeNtfs(EngineState& s, NtfsState& n) {
  n.AvoidMftZone = true;
  s.RecyclePath = s.DriveRoot + "RECYCLER";
  bool ok = LoadVolumeBitmap(s, n);
  if (ok) {
    BuildFreeList(s, n);
    ok = BuildMapFromBitmap(s, n);
  }
  if (ok) {
    if (s.FullAnalysis) {
      s.FolderCount = 0;
      s.FileTableCount = 0;
      s.FileCount = 0;
    }
    if ((s.VmStage & 3) != 0) {
      n.PlannedPagingMb = static_cast<std::int32_t>(std::clamp<std::int64_t>(s.Vm.NewPagingMB, 0, 1 << 20));
      if (s.VmStage > 0 && n.VmStageCheck && !n.VmStageCheck()) ok = false;
      if (ok) ReserveZoneForPagingFile(s, n);
    }
  }
  if (ok) {
    engine::DrawFragmentationBar(s);
    std::int64_t parent = 0;
    if (ScanMft(s, n, "", parent) && s.DefragRequested) {
      if (s.IsNt4Or2000 && s.BytesPerCluster > 4096) {
        s.Errors.ClusterTooLarge = true;
        ErrTrap(s.Errors, "NV", 0);
        return false;
      }
      if (s.IsNt4Or2000) {
        s.SkipGapsUpTo = 15;
      } else if (s.IsWinXP) {
        const char letter = s.DriveName.empty() ? '\0' : s.DriveName[0];
        s.SkipGapsUpTo = (letter != '\0' && s.Tight.find(letter) != std::string::npos) ? 0 : 2;
      }
    }
  }
  if (!s.Errors.ErrorOccurred) return !s.Errors.CancelRequested;
  ErrTrap(s.Errors, "NV", 0);
  return false;
}

}  // namespace zarnix::ntfs
