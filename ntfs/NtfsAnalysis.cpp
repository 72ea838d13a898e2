#include "ntfs/NtfsAnalysis.h"

#include <algorithm>
#include <cstdio>

#include "engine/FreeSegments.h"
#include "engine/IndexCast.h"
#include "engine/MapModel.h"
#include "engine/VolumePass.h"
#include "infra/ErrorState.h"
#include "infra/LogFile.h"
#include "ntfs/NtVolumeAccess.h"
#include "ntfs/SiblingLibrary.h"
#include "ntfs/VolumeBitmap.h"

namespace zarnix::ntfs {

using engine::AsIndex;
using engine::EngineState;
using engine::RunList;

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
    for (std::int32_t c = first; c >= 0 && c <= last; ++c) s.MapCells[AsIndex(c)] = engine::CellKind::Mft;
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
    const engine::FileEntry& e = s.File(i);
    // Entries that own other runs (the OpenFile bit on NTFS) are drawn too,
    // or those runs would lose their Fixed cells.
    if ((e.Flags & (s.NoMoveMask | engine::Fragmented | engine::OpenFile)) == 0) continue;
    RunList runs;
    RecordInfo info;
    info.FullScan = true;
    const std::int64_t record = s.FileRecordNumbers[AsIndex(i)];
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
  if (fileIndex < 0 || AsIndex(fileIndex) >= s.FileTable.size()) return;
  engine::FileEntry& e = s.File(fileIndex);
  e.Flags = (e.Flags & 0x3FFFFFFFu) | engine::Unmovable;
  if (AsIndex(fileIndex) < s.FileRecordNumbers.size()) {
    RunList runs;
    RecordInfo info;
    const RunList keepExtra = n.ExtraRuns;
    ReadRecordRuns(s, n, s.FileRecordNumbers[AsIndex(fileIndex)], runs, info);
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
