// ReadRecordRuns: one MFT record's attributes, gathered from the base record
// and the extension records its attribute list names, turned into the
// record's data runs and facts.
#include <algorithm>
#include <list>
#include <limits>
#include <map>
#include <set>

#include "engine/IndexCast.h"
#include "infra/ErrorState.h"
#include "ntfs/MftRecord.h"
#include "ntfs/NtVolumeAccess.h"
#include "ntfs/NtfsAnalysis.h"
#include "ntfs/RunDecoder.h"
#include "platform/ondisk/NtfsRecordLayout.h"

namespace zarnix::ntfs {

using engine::AsIndex;
using engine::EngineState;
using engine::RunList;
namespace ty = ondisk::ntfs::type;

namespace {

constexpr std::u16string_view kI30 = u"$I30";
constexpr std::u16string_view kEfs = u"$EFS";
// A record carries at most 256 KiB of attribute list; more is damage.
constexpr std::int64_t kMaxAttributeListBytes = 256 * 1024;
// Records below this number, and the children of those, are the file system's own.
constexpr std::int64_t kMetafileLimit = 25;
constexpr std::int64_t kRootRecord = static_cast<std::int64_t>(ondisk::ntfs::kRootRecord);
// The $FILE_NAME namespace of a name that is only the 8.3 alias.
constexpr std::uint8_t kDosNameSpace = 2;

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
  out.resize(AsIndex(a.DataSize));
  return true;
}

// A record in use, a base record, and one that starts as every file's does.
bool IsUsableBaseRecord(const ParsedRecord& parsed) {
  return parsed.Status == RecordStatus::kOk && (parsed.Flags & ondisk::ntfs::record::kInUse) != 0 &&
         parsed.BaseRecord == 0 && !parsed.Attributes.empty() &&
         parsed.Attributes.front().Type == ty::kStandardInformation;
}

// The attributes of one file: the base record's, then the ones its
// attribute list places in extension records. The views point into the
// extension buffers held here, which a list keeps in place as it grows
// (and, unlike a deque, without allocating for the many records that
// have no extension at all).
struct RecordAttributes {
  std::vector<const AttributeView*> All;
  std::list<std::vector<std::uint8_t>> ExtensionBuffers;
  std::list<ParsedRecord> ExtensionRecords;
  RunList ListRuns;  // the clusters of a non-resident attribute list
};

// Adds the attributes an attribute list places in extension records
// ($FILE_NAME, and $DATA and above), matched by type, name and lowest VCN.
// The first extension record that cannot be read, or that names another
// base record, ends the list there.
void AddListedAttributes(EngineState& s, NtfsState& n, std::int64_t recordNumber,
                         std::span<const std::uint8_t> list, RecordAttributes& out) {
  std::vector<AttributeListEntry> entries;
  ParseAttributeList(list, entries);  // a malformed tail is ignored
  std::map<std::uint64_t, const ParsedRecord*> loaded;
  for (const AttributeListEntry& e : entries) {
    // Names too: a base record that overflowed may keep its $FILE_NAME
    // in an extension record, and the file must not vanish from the scan.
    if (e.SegmentRecord == static_cast<std::uint64_t>(recordNumber) || (e.Type < ty::kData && e.Type != ty::kFileName)) {
      continue;
    }
    auto it = loaded.find(e.SegmentRecord);
    if (it == loaded.end()) {
      std::vector<std::uint8_t> ext;
      if (!ReadFileRecord(s, n, static_cast<std::int64_t>(e.SegmentRecord), ext)) return;
      out.ExtensionBuffers.push_back(std::move(ext));
      out.ExtensionRecords.push_back(ParseFileRecord(out.ExtensionBuffers.back()));
      const ParsedRecord& pr = out.ExtensionRecords.back();
      if (pr.Status != RecordStatus::kOk || pr.BaseRecord != static_cast<std::uint64_t>(recordNumber)) return;
      it = loaded.emplace(e.SegmentRecord, &pr).first;
    }
    for (const AttributeView& x : it->second->Attributes) {
      if (x.Type == e.Type && x.Name == e.Name && (!x.NonResident || x.LowestVcn == e.LowestVcn)) {
        out.All.push_back(&x);
        break;
      }
    }
  }
}

// False (tag "L20D", the record dumped) when a non-resident attribute list
// cannot be read.
bool GatherAttributes(EngineState& s, NtfsState& n, std::int64_t recordNumber, const std::vector<std::uint8_t>& record,
                      const ParsedRecord& parsed, RecordAttributes& out, RecordInfo& info) {
  for (const AttributeView& a : parsed.Attributes) out.All.push_back(&a);
  for (const AttributeView& a : parsed.Attributes) {
    if (a.Type != ty::kAttributeList) continue;
    std::vector<std::uint8_t> listBytes;
    std::span<const std::uint8_t> list = a.Value;
    if (a.NonResident) {
      AppendRuns(s, a.MappingPairs, 0, out.ListRuns, info.RunBeyondVolume);
      if (!ReadListClusters(s, n, a, listBytes)) {
        ErrTrap(s.Errors, "L20D", 0);
        DumpRecord(s, n, recordNumber, 0, record);
        return false;
      }
      list = listBytes;
    }
    AddListedAttributes(s, n, recordNumber, list, out);
  }
  return true;
}

// What the attributes yield towards the runs: the extents of the unnamed
// $DATA and of the $I30 allocation (each VCN once), and on a full scan the
// runs of every other non-resident attribute.
struct RecordExtents {
  std::vector<Extent> Data;
  std::vector<Extent> Index;
  std::set<std::int64_t> SeenData;
  std::set<std::int64_t> SeenIndex;
  RunList Other;
};

void AddExtent(const AttributeView& a, std::set<std::int64_t>& seen, std::vector<Extent>& extents) {
  if (!seen.insert(a.LowestVcn).second) return;
  extents.push_back({a.LowestVcn, {a.MappingPairs.begin(), a.MappingPairs.end()}});
}

// The first name found names the file, but a long name in the same folder
// replaces an 8.3 alias that came first.
void NoteFileName(const AttributeView& a, std::int64_t recordNumber, RecordInfo& info) {
  FileNameView fn;
  if (a.NonResident || !ParseFileName(a.Value, fn)) return;
  info.LastName = fn.Name;
  const bool replacesDosName = fn.NameType != kDosNameSpace &&
                               info.ParentRecord == static_cast<std::int64_t>(fn.ParentRecord) && info.FirstNameIsDos;
  if (!info.FirstName.empty() && !replacesDosName) return;
  if (info.FirstName.empty()) {
    info.ParentRecord = static_cast<std::int64_t>(fn.ParentRecord);
    info.IsMetafile = recordNumber < kMetafileLimit ||
                      (info.ParentRecord < kMetafileLimit && info.ParentRecord != kRootRecord);
  }
  info.FirstName = fn.Name;
  info.FirstNameIsDos = fn.NameType == kDosNameSpace;
}

void NoteData(EngineState& s, const AttributeView& a, RecordExtents& x, RecordInfo& info) {
  if (!a.Name.empty()) {
    if (info.FullScan && a.NonResident) AppendRuns(s, a.MappingPairs, a.LowestVcn, x.Other, info.RunBeyondVolume);
    return;
  }
  if (!a.NonResident) {
    info.DataBytes = static_cast<std::int64_t>(a.Value.size());
    return;
  }
  if (a.LowestVcn == 0) {
    info.Compressed = (a.Flags & 0x00FF) != 0;
    info.Sparse = (a.Flags & 0x8000) != 0;
    info.DataBytes = a.DataSize;
  }
  AddExtent(a, x.SeenData, x.Data);
}

void NoteIndexAllocation(EngineState& s, const AttributeView& a, RecordExtents& x, RecordInfo& info) {
  if (!a.NonResident) return;
  if (!HasName(a.Name, kI30)) {
    if (info.FullScan) AppendRuns(s, a.MappingPairs, a.LowestVcn, x.Other, info.RunBeyondVolume);
    return;
  }
  info.IsFolder = true;
  if (a.LowestVcn == 0) info.DataBytes = a.DataSize;
  AddExtent(a, x.SeenIndex, x.Index);
}

// The MFT's own unnamed $BITMAP is kept in n for ReadMftBitmap.
void NoteBitmap(EngineState& s, NtfsState& n, const AttributeView& a, std::int64_t recordNumber, RecordExtents& x,
                RecordInfo& info) {
  if (recordNumber != 0 || !a.Name.empty()) {
    if (info.FullScan && a.NonResident) AppendRuns(s, a.MappingPairs, a.LowestVcn, x.Other, info.RunBeyondVolume);
    return;
  }
  if (!a.NonResident) {
    n.MftBitmapResident.assign(a.Value.begin(), a.Value.end());
    return;
  }
  if (a.LowestVcn == 0) n.MftBitmapRuns.Clear();
  AppendRuns(s, a.MappingPairs, a.LowestVcn, n.MftBitmapRuns, info.RunBeyondVolume);
}

void NoteAttribute(EngineState& s, NtfsState& n, const AttributeView& a, std::int64_t recordNumber, RecordExtents& x,
                   RecordInfo& info) {
  switch (a.Type) {
    case ty::kFileName:
      NoteFileName(a, recordNumber, info);
      return;
    case ty::kData:
      NoteData(s, a, x, info);
      return;
    case ty::kIndexRoot:
      if (HasName(a.Name, kI30)) info.IsFolder = true;
      return;
    case ty::kIndexAllocation:
      NoteIndexAllocation(s, a, x, info);
      return;
    case ty::kBitmap:
      NoteBitmap(s, n, a, recordNumber, x, info);
      return;
    case ty::kLoggedUtilityStream:
      if (HasName(a.Name, kEfs)) info.HasEfs = true;
      [[fallthrough]];
    case ty::kSecurityDescriptor:
    case ty::kReparsePoint:
    case ty::kEaInformation:
    case ty::kEa:
      if (info.FullScan && a.NonResident) AppendRuns(s, a.MappingPairs, a.LowestVcn, x.Other, info.RunBeyondVolume);
      return;
    default:
      return;
  }
}

// The data runs (a folder's $I30 allocation when there is no $DATA),
// merged; record 0 keeps its first 32 clusters when its $DATA gave none.
void FinishRuns(EngineState& s, NtfsState& n, std::int64_t recordNumber, RecordExtents& x, RunList listRuns,
                RunList& runs, RecordInfo& info) {
  bool sparse = false;
  RunList data;
  if (!x.Data.empty()) {
    DecodeExtents(s, x.Data, data, sparse, info.RunBeyondVolume);
  } else if (!x.Index.empty()) {
    DecodeExtents(s, x.Index, data, sparse, info.RunBeyondVolume);
  }
  info.Sparse = info.Sparse || sparse;
  if (data.Count() > 0 || !x.Data.empty() || recordNumber != 0) runs = std::move(data);
  MergeRuns(runs);
  if (!info.FullScan) return;
  for (std::size_t i = 0; i < listRuns.Count(); ++i) x.Other.Add(listRuns.Starts[i], listRuns.Lengths[i]);
  n.ExtraRuns = std::move(x.Other);
}

}  // namespace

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
  if (!IsUsableBaseRecord(parsed)) return 0;

  RecordAttributes attributes;
  if (!GatherAttributes(s, n, recordNumber, record, parsed, attributes, info)) return 0;
  RecordExtents extents;
  for (const AttributeView* a : attributes.All) {
    if (s.Errors.CancelRequested) break;
    NoteAttribute(s, n, *a, recordNumber, extents, info);
  }
  if (s.Errors.CancelRequested) return 0;

  FinishRuns(s, n, recordNumber, extents, std::move(attributes.ListRuns), runs, info);
  return runs.TotalClusters();
}

}  // namespace zarnix::ntfs
