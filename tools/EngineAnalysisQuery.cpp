/*
 * Answers the tools window's questions about the last analysis by reading the engine's tables.
 * LinesOfKind walks the pass's file list, and FilesInRange walks the file table for entries whose
 * clusters overlap a range. On FAT, clusters come from following chains through the in-memory
 * allocation table. On NTFS, each call builds one NtfsReader that reads MFT records into a scratch
 * state, and the volume is let go when the reader is destroyed. A drive that cannot be opened
 * fails the whole call with EBUSY.
 */
#include "tools/EngineAnalysisQuery.h"

#include <cstdlib>

#include "engine/IndexCast.h"
#include "engine/VolumePass.h"
#include "ntfs/NtVolumeAccess.h"
#include "ntfs/NtfsAnalysis.h"

namespace zarnix::tools {
namespace eng = engine;

namespace {

using zarnix::engine::AsIndex;

// Half-open overlap: a run of length 5 at cluster 100 covers 100..104, so it touches [104, 110)
// but not [105, 110). A zero-length run never counts.
bool Touches(const eng::RunList& runs, std::int64_t first, std::int64_t end) {
  for (std::size_t k = 0; k < runs.Count(); ++k) {
    const std::int64_t a = runs.Starts[k];
    const std::int64_t b = a + runs.Lengths[k];
    if (runs.Lengths[k] > 0 && a < end && b > first) return true;
  }
  return false;
}

// "E:\$MFT" becomes "E:<$MFT>", which Open and Delete refuse.
std::string MetafilePath(const std::string& path) {
  if (path.size() < 4) return path;
  return path.substr(0, 2) + "<" + path.substr(3) + ">";
}

}  // namespace

// The split is at the last tab, so a path may hold tabs of its own. The kind must be exactly "0",
// "1" or "2", so "01" is rejected, and out stays untouched on any rejection.
bool ParseListedFile(const std::string& line, std::int32_t fileIndex, ListedFile& out) {
  const std::size_t tab = line.rfind('\t');
  if (tab == std::string::npos || tab + 1 >= line.size()) return false;
  const std::string kind = line.substr(tab + 1);
  if (kind != "0" && kind != "1" && kind != "2") return false;
  out.path = line.substr(0, tab);
  out.kind = kind[0] - '0';
  out.fileIndex = fileIndex;
  return true;
}

// One read-only opening of an NTFS volume for the length of a query, with
// a scratch engine state so the analysis's own state is never touched.
class EngineAnalysisQuery::NtfsReader {
 public:
  // An empty opener, or one that yields null, leaves Ready() false. n_.Volume must be set before
  // the volume data is read.
  NtfsReader(const eng::EngineState& s, const VolumeOpener& open) {
    scratch_.DriveName = s.DriveName;
    scratch_.DriveRoot = s.DriveRoot;
    scratch_.IsWinNT = true;
    scratch_.IsWinXP = s.IsWinXP;
    if (open) volume_ = open();
    if (volume_ == nullptr) return;
    n_.Volume = volume_.get();
    ready_ = ntfs::ReadNtfsVolumeData(scratch_, n_);
  }
  bool Ready() const { return ready_; }

  // The record's runs (and with fullScan the other attributes' runs in
  // Extra()); false when the record cannot be read.
  bool Read(std::int64_t record, bool fullScan, eng::RunList& runs, ntfs::RecordInfo& info) {
    info = ntfs::RecordInfo{};
    info.FullScan = fullScan;
    ntfs::ReadRecordRuns(scratch_, n_, record, runs, info);
    // The flag is taken and then reset, so one unreadable record does not make every later Read on
    // this reader fail.
    const bool failed = scratch_.Errors.ErrorOccurred;
    scratch_.Errors = ErrorState{};
    return !failed;
  }
  const eng::RunList& Extra() const { return n_.ExtraRuns; }
  // The MFT's own bitmap, as reading record 0 found it.
  const eng::RunList& MftBitmap() const { return n_.MftBitmapRuns; }

 private:
  eng::EngineState scratch_;
  ntfs::NtfsState n_;
  std::unique_ptr<platform::ntctl::NtVolumeControl> volume_;
  bool ready_ = false;
};

bool EngineAnalysisQuery::ValidIndex(std::int32_t i) const {
  return i >= 0 && i <= s_.FileTableCount && AsIndex(i) < s_.FileTable.size();
}

bool EngineAnalysisQuery::FatRuns(std::int32_t firstCluster, eng::RunList& runs) const {
  runs.Clear();
  // A first cluster of 0 is an empty file and succeeds with no runs. Cluster 1, a negative cluster
  // or an unloaded table is a failure.
  if (!s_.FatLoaded || firstCluster < 2) return firstCluster == 0;
  std::int32_t c = firstCluster;
  // A chain is never longer than the volume has clusters.
  for (std::int64_t steps = 0; steps <= s_.ClusterCount + 1; ++steps) {
    if (c < 2 || AsIndex(c) >= s_.FatTable.size()) return false;
    if (runs.Count() > 0 && runs.Starts.back() + runs.Lengths.back() == c) {
      runs.Lengths.back() += 1;
    } else {
      runs.Add(c, 1);
    }
    const std::int32_t next = s_.FatTable[AsIndex(c)];
    if (eng::IsEndFatValue(next)) return true;
    if (eng::IsFreeFatValue(next) || eng::IsReservedFatValue(next)) return false;
    c = eng::FatValue(next);
  }
  return false;
}

Result<std::vector<AnalysisLine>> EngineAnalysisQuery::LinesOfKind(int kind) {
  std::vector<AnalysisLine> out;
  std::unique_ptr<NtfsReader> reader;
  if (s_.IsNtfs) {
    reader = std::make_unique<NtfsReader>(s_, openVolume_);
    if (!reader->Ready()) return Error::WithCode(EBUSY, "the drive " + s_.DriveName + " cannot be read");
  }
  for (const ListedFile& f : listed_) {
    if (f.kind != kind || !ValidIndex(f.fileIndex)) continue;
    AnalysisLine line;
    line.path = f.path;
    if (kind == kListFragmented) {
      // A fragmented file that is also in the fixed or excluded list takes that mark. Fixed wins,
      // because excluded is only written into an empty annotation.
      for (const ListedFile& g : listed_) {
        if (g.path != f.path) continue;
        if (g.kind == kListFixed) line.annotation = "  <fixed>";
        if (g.kind == kListExcluded && line.annotation.empty()) line.annotation = " <excluded>";
      }
    }
    const eng::FileEntry& e = s_.File(f.fileIndex);
    line.isFolder = (e.Flags & eng::Folder) != 0 && !eng::IsPagingFileFlags(e.Flags);
    if (reader) {
      eng::RunList runs;
      ntfs::RecordInfo info;
      const std::int64_t record =
          AsIndex(f.fileIndex) < s_.FileRecordNumbers.size() ? s_.FileRecordNumbers[AsIndex(f.fileIndex)] : -1;
      // A file whose record cannot be read, or whose runs hold no clusters, is left out rather
      // than shown with size 0.
      if (record < 0 || !reader->Read(record, false, runs, info) || runs.TotalClusters() == 0) continue;
      line.sizeSectors = runs.TotalClusters() * s_.SectorsPerCluster;
      if (info.IsMetafile) line.path = MetafilePath(line.path);
    } else {
      line.sizeSectors = e.SizeSectors;
    }
    out.push_back(std::move(line));
  }
  return out;
}

Result<std::vector<AnalysisLine>> EngineAnalysisQuery::FilesInRange(std::int64_t first, std::int64_t count) {
  std::vector<AnalysisLine> out;
  const std::int64_t end = first + count;
  std::unique_ptr<NtfsReader> reader;
  eng::RunList runs;
  if (s_.IsNtfs) {
    reader = std::make_unique<NtfsReader>(s_, openVolume_);
    if (!reader->Ready()) return Error::WithCode(EBUSY, "the drive " + s_.DriveName + " cannot be read");
    ntfs::RecordInfo info;
    // Reading record 0 is what fills the MFT bitmap runs that the $MFT.ActiveBitMap entry is
    // tested by.
    if (reader->Read(0, false, runs, info) && Touches(reader->MftBitmap(), first, end)) {
      out.push_back({s_.DriveName + "<$MFT.ActiveBitMap>", "  <system>", false,
                     reader->MftBitmap().TotalClusters() * s_.SectorsPerCluster, 0});
    }
  } else if (s_.IsFat32 && FatRuns(s_.RootCluster, runs) && Touches(runs, first, end)) {
    out.push_back({s_.DriveRoot + ".", "  <root>", true, 0, 0});
  }
  for (std::int32_t i = 1; ValidIndex(i); ++i) {
    const eng::FileEntry& e = s_.File(i);
    ntfs::RecordInfo info;
    bool read = false;
    if (reader) {
      const std::int64_t record = AsIndex(i) < s_.FileRecordNumbers.size() ? s_.FileRecordNumbers[AsIndex(i)] : -1;
      read = record >= 0 && reader->Read(record, false, runs, info);
      // For an open file whose data runs miss the range, only its other attributes' clusters are
      // tested, under the name path plus ".SystemInfo". The continue then skips the file either
      // way.
      if (read && !Touches(runs, first, end) && (e.Flags & eng::OpenFile)) {
        // Open system files keep clusters in attributes besides their data.
        if (reader->Read(record, true, runs, info) && Touches(reader->Extra(), first, end)) {
          std::string path = eng::FilePathOf(s_, i) + ".SystemInfo";
          out.push_back({info.IsMetafile ? MetafilePath(path) : path, "  <system>", false,
                         reader->Extra().TotalClusters() * s_.SectorsPerCluster, 0});
        }
        continue;
      }
    } else {
      read = FatRuns(e.FirstCluster, runs);
    }
    if (!read || !Touches(runs, first, end)) continue;
    AnalysisLine line;
    line.path = eng::FilePathOf(s_, i);
    line.isFolder = (e.Flags & eng::Folder) != 0 && !eng::IsPagingFileFlags(e.Flags);
    // Unmovable metafiles not kept in place read "<system>"; other unmovable files read "<fixed>".
    // Marks on movable files add up, so a kept-in-place file in three runs gets "  <fixed>
    // <fragmented>".
    if (e.Flags & eng::Unmovable) {
      line.annotation = !(e.Flags & eng::KeepInPlace) && info.IsMetafile ? "  <system>" : "  <fixed>";
    } else {
      if (e.Flags & eng::KeepInPlace) line.annotation = "  <fixed>";
      if (runs.Count() > 1) line.annotation += "  <fragmented>";
    }
    if (reader) {
      line.sizeSectors = runs.TotalClusters() * s_.SectorsPerCluster;
      if (info.IsMetafile) line.path = MetafilePath(line.path);
    } else {
      line.sizeSectors = e.SizeSectors;
    }
    out.push_back(std::move(line));
  }
  return out;
}

}  // namespace zarnix::tools
