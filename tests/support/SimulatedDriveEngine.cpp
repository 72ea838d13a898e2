#include "tests/support/SimulatedDriveEngine.h"

#include <algorithm>
#include <cstdio>

#include "app/CommandLine.h"
#include "app/MapGeometry.h"

namespace zarnix::app {
namespace {

constexpr std::int32_t kFree = -1;
constexpr int kCellsPerService = 64;

std::string SizeText(std::int64_t sectors) {
  char buf[64];
  const double mb = static_cast<double>(sectors) * 512.0 / 1048576.0;
  std::snprintf(buf, sizeof buf, "%.1f MB", mb);
  return buf;
}

// Which kind a file paints over its cells, and how strongly: the paging
// file beats a fixed file, which beats the MFT and fragment marks.
int OverlayRank(CellKind k) {
  switch (k) {
    case CellKind::Swap: return 4;
    case CellKind::Fixed: return 3;
    case CellKind::Mft: return 2;
    case CellKind::Frag: return 1;
    default: return 0;
  }
}

struct PassState {
  const SimVolume& volume;
  std::vector<std::int32_t> owner;  // file number per cluster, or kFree
  std::int64_t clustersPerCell = 0;
  std::int64_t cellCount = 0;
  std::vector<CellKind> shown;
};

std::vector<std::int32_t> OwnerTable(const SimVolume& v, const std::vector<SimFile>& files) {
  std::vector<std::int32_t> owner(static_cast<std::size_t>(std::max<std::int64_t>(0, v.clusterCount)), kFree);
  for (std::size_t f = 0; f < files.size(); ++f) {
    for (const SimRun& r : files[f].runs) {
      const std::int64_t end = std::min(v.clusterCount, r.start + r.length);
      for (std::int64_t c = std::max<std::int64_t>(0, r.start); c < end; ++c) {
        owner[static_cast<std::size_t>(c)] = static_cast<std::int32_t>(f);
      }
    }
  }
  return owner;
}

bool IsFragmented(const SimFile& f) { return f.runs.size() > 1; }
bool IsMovable(const SimFile& f) { return !f.fixed && !f.paging && !f.mft; }

std::vector<CellKind> ComputeKinds(const PassState& s, const std::vector<SimFile>& files, bool full) {
  if (s.cellCount <= 0 || s.clustersPerCell <= 0) return {};  // no map offered
  std::vector<CellKind> kinds(static_cast<std::size_t>(s.cellCount), CellKind::Empty);
  for (std::int64_t cell = 0; cell < s.cellCount; ++cell) {
    const std::int64_t first = cell * s.clustersPerCell;
    const std::int64_t last = std::min(s.volume.clusterCount, first + s.clustersPerCell);
    bool hasFree = false;
    bool hasUsed = false;
    for (std::int64_t c = first; c < last; ++c) {
      (s.owner[static_cast<std::size_t>(c)] == kFree ? hasFree : hasUsed) = true;
    }
    kinds[static_cast<std::size_t>(cell)] = !hasFree ? CellKind::Full : hasUsed ? CellKind::Partial : CellKind::Empty;
  }
  if (!full) return kinds;
  auto paint = [&](std::int64_t cluster, CellKind k) {
    const std::int64_t cell = cluster / s.clustersPerCell;
    if (cell < 0 || cell >= s.cellCount) return;
    CellKind& cur = kinds[static_cast<std::size_t>(cell)];
    if (OverlayRank(k) > OverlayRank(cur)) cur = k;
  };
  for (const SimFile& f : files) {
    CellKind k = f.paging ? CellKind::Swap : f.fixed ? CellKind::Fixed : f.mft ? CellKind::Mft : CellKind::Undrawn;
    if (k != CellKind::Undrawn) {
      for (const SimRun& r : f.runs) {
        for (std::int64_t c = r.start; c < r.start + r.length; c += std::max<std::int64_t>(1, s.clustersPerCell)) paint(c, k);
        if (r.length > 0) paint(r.start + r.length - 1, k);
      }
    } else if (IsFragmented(f) && !f.runs.empty()) {
      paint(f.runs.front().start, CellKind::Frag);
    }
  }
  return kinds;
}

// Lowest free run of at least `need` clusters, or -1.
std::int64_t FindFreeRun(const std::vector<std::int32_t>& owner, std::int64_t need) {
  std::int64_t runStart = -1;
  for (std::size_t c = 0; c < owner.size(); ++c) {
    if (owner[c] != kFree) {
      runStart = -1;
      continue;
    }
    if (runStart < 0) runStart = static_cast<std::int64_t>(c);
    if (static_cast<std::int64_t>(c) - runStart + 1 >= need) return runStart;
  }
  return -1;
}

std::int64_t FileLength(const SimFile& f) {
  std::int64_t n = 0;
  for (const SimRun& r : f.runs) n += r.length;
  return n;
}

}  // namespace

void SimulatedDriveEngine::AddVolume(SimVolume volume) {
  volumes_.erase(std::remove_if(volumes_.begin(), volumes_.end(),
                                [&](const SimVolume& v) { return v.driveIndex == volume.driveIndex; }),
                 volumes_.end());
  volumes_.push_back(std::move(volume));
  std::sort(volumes_.begin(), volumes_.end(),
            [](const SimVolume& a, const SimVolume& b) { return a.driveIndex < b.driveIndex; });
}

const SimVolume* SimulatedDriveEngine::Volume(int driveIndex) const {
  for (const SimVolume& v : volumes_) {
    if (v.driveIndex == driveIndex) return &v;
  }
  return nullptr;
}

std::vector<DriveEntry> SimulatedDriveEngine::ListDrives() {
  std::vector<DriveEntry> out;
  for (const SimVolume& v : volumes_) {
    DriveEntry e;
    e.driveIndex = v.driveIndex;
    e.caption = std::string(1, DriveLetterOf(v.driveIndex)) + ":  [" + v.label + "]";
    e.engineDrive = v.engineDrive;
    e.fileSystem = v.engineDrive ? v.fileSystem : "";
    out.push_back(e);
  }
  return out;
}

SimulatedDriveEngine SimulatedDriveEngine::WithSampleDrives() {
  SimulatedDriveEngine e;
  SimVolume c;
  c.driveIndex = 1;
  c.label = "WINDOWS";
  c.fileSystem = "host folder";
  c.engineDrive = false;
  e.AddVolume(c);

  // A scattered volume: files in two to five pieces with gaps between them.
  auto scatter = [](SimVolume& v, int fileCount, std::uint32_t seed) {
    std::uint32_t x = seed;
    auto next = [&x](std::uint32_t bound) {
      x = x * 1103515245u + 12345u;
      return (x >> 8) % bound;
    };
    std::int64_t pos = v.files.empty() ? 0 : v.files.back().runs.back().start + v.files.back().runs.back().length;
    std::vector<std::pair<std::size_t, SimRun>> pieces;
    for (int i = 0; i < fileCount; ++i) {
      SimFile f;
      f.path = std::string(1, DriveLetterOf(v.driveIndex)) + ":\\DATA\\FILE" + std::to_string(i) + ".DAT";
      v.files.push_back(f);
      const std::uint32_t parts = 1 + (i % 3 == 0 ? next(4) : 0);
      for (std::uint32_t p = 0; p < parts; ++p) {
        pieces.push_back({v.files.size() - 1, SimRun{0, 4 + static_cast<std::int64_t>(next(60))}});
      }
    }
    // Shuffle the pieces so that files interleave.
    for (std::size_t i = pieces.size(); i > 1; --i) std::swap(pieces[i - 1], pieces[next(static_cast<std::uint32_t>(i))]);
    for (auto& [file, run] : pieces) {
      pos += static_cast<std::int64_t>(next(3) == 0 ? next(40) : 0);
      if (pos + run.length >= v.clusterCount) break;
      run.start = pos;
      pos += run.length;
      v.files[file].runs.push_back(run);
    }
    v.files.erase(std::remove_if(v.files.begin(), v.files.end(), [](const SimFile& f) { return f.runs.empty(); }),
                  v.files.end());
  };

  SimVolume d;
  d.driveIndex = 2;
  d.label = "DATA";
  d.fileSystem = "FAT32";
  d.clusterCount = 24000;
  d.files.push_back({"D:\\PAGEFILE.SYS", {{9000, 700}}, false, true, false});
  d.files.push_back({"D:\\IO.SYS", {{0, 30}}, true, false, false});
  scatter(d, 140, 7);
  e.AddVolume(d);

  SimVolume n;
  n.driveIndex = 3;
  n.label = "NTDATA";
  n.fileSystem = "NTFS";
  n.clusterCount = 32000;
  n.files.push_back({"E:\\$MFT", {{10000, 1600}}, false, false, true});
  n.files.push_back({"E:\\$LogFile", {{11600, 200}}, true, false, false});
  scatter(n, 180, 99);
  e.AddVolume(n);
  return e;
}

VolumeSummary SimulatedDriveEngine::VolumePass(int driveIndex, const PassRequest& request,
                                                PassObserver& observer, ErrorState& err) {
  ++passCount;
  lastRequest = request;
  lastDriveIndex = driveIndex;
  history.emplace_back(driveIndex, request);
  VolumeSummary sum;
  sum.DriveName = std::string(1, DriveLetterOf(driveIndex)) + ":";
  auto it = std::find_if(volumes_.begin(), volumes_.end(), [&](const SimVolume& v) { return v.driveIndex == driveIndex; });
  if (it == volumes_.end()) {
    SetReadFault(err, 15);  // the drive is not there
    return sum;
  }
  SimVolume& v = *it;
  sum.FileSystemName = v.fileSystem;
  sum.IsNtfs = v.fileSystem == "NTFS";
  if (!v.engineDrive) {
    sum.Unavailable = sum.DriveName + " is a folder of the host: it has no drive map.";
    observer.LogLine(sum.Unavailable);
    return sum;
  }

  PassState s{v, OwnerTable(v, v.files), 0, 0, {}};
  s.clustersPerCell = ClustersPerCellFor(v.clusterCount, request.MapCellCount);
  s.cellCount = s.clustersPerCell > 0 ? (v.clusterCount + s.clustersPerCell - 1) / s.clustersPerCell : 0;
  s.cellCount = std::min<std::int64_t>(s.cellCount, request.MapCellCount);
  sum.ClusterCount = v.clusterCount;
  sum.ClustersPerCell = s.clustersPerCell;
  sum.DiskTotalClusters = v.clusterCount;
  sum.LastCluster = v.clusterCount - 1;

  auto drawAll = [&](const std::vector<CellKind>& kinds) {
    for (std::size_t cell = 0; cell < kinds.size(); ++cell) {
      if (s.shown.size() <= cell || s.shown[cell] != kinds[cell]) observer.DrawCell(static_cast<int>(cell), kinds[cell]);
      if (cell % kCellsPerService == 0) {
        observer.ServiceUserInterface();
        if (err.CancelRequested) return false;
      }
    }
    s.shown = kinds;
    return true;
  };

  if (request.FullAnalysis) observer.SetPhase("Analyzing");
  if (!drawAll(ComputeKinds(s, v.files, request.FullAnalysis))) return sum;
  if (failWithError != 0) {
    ErrTrap(err, "V", failWithError);
    return sum;
  }

  auto countFragmented = [&] {
    return static_cast<std::int32_t>(std::count_if(v.files.begin(), v.files.end(), [](const SimFile& f) { return IsFragmented(f); }));
  };
  sum.FileCount = static_cast<std::int32_t>(v.files.size());
  sum.ChainCount = sum.FileCount;
  sum.FragmentedCount = countFragmented();
  if (request.FullAnalysis) observer.SetProgressField(0, "Fragmented files", std::to_string(sum.FragmentedCount));

  if (request.DefragRequested && request.FullAnalysis) {
    observer.SetPhase("Defragmenting");
    std::int32_t moved = 0;
    std::vector<std::size_t> order;
    for (std::size_t f = 0; f < v.files.size(); ++f) {
      if (IsFragmented(v.files[f]) && IsMovable(v.files[f])) order.push_back(f);
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return FileLength(v.files[a]) > FileLength(v.files[b]); });
    for (const std::size_t f : order) {
      SimFile& file = v.files[f];
      const std::int64_t need = FileLength(file);
      const std::int64_t target = FindFreeRun(s.owner, need);
      if (target < 0) {
        ++sum.FragmentedLeft;
        continue;
      }
      observer.SetStatusPath(file.path);
      if (s.clustersPerCell > 0) {
        for (const SimRun& r : file.runs) {
          for (std::int64_t c = r.start; c < r.start + r.length; c += s.clustersPerCell) {
            observer.DrawCell(static_cast<int>(c / s.clustersPerCell), CellKind::Moving);
          }
        }
        for (std::int64_t c = target; c < target + need; c += s.clustersPerCell) {
          observer.DrawCell(static_cast<int>(c / s.clustersPerCell), CellKind::To);
        }
      }
      bool stopped = false;
      for (std::int64_t c = 0; c < need && !stopped; ++c) {
        for (int k = 0; k < serviceCallsPerCluster; ++k) {
          observer.ServiceUserInterface();
          if (err.CancelRequested) {
            stopped = true;
            break;
          }
        }
      }
      if (stopped) {
        // The move is abandoned before its owner switch: the map shows the
        // volume as it still is.
        s.shown.clear();
        drawAll(ComputeKinds(s, v.files, true));
        observer.SetStatusPath("");
        break;
      }
      file.runs = {SimRun{target, need}};
      s.owner = OwnerTable(v, v.files);
      ++moved;
      observer.SetProgressField(1, "Files moved", std::to_string(moved));
      // Every cell the move touched is redrawn, also those that still show
      // the Moving and To highlights.
      s.shown.clear();
      if (!drawAll(ComputeKinds(s, v.files, true))) break;
    }
    observer.SetStatusPath("");
    sum.FragmentedCount = countFragmented();
  }

  std::int64_t freeClusters = 0;
  for (const std::int32_t o : s.owner) freeClusters += (o == kFree) ? 1 : 0;
  sum.FreeClusters = freeClusters;
  observer.LogLine("Free space = " + SizeText(freeClusters * v.sectorsPerCluster));
  if (request.FullAnalysis) {
    observer.LogLine("Files = " + std::to_string(sum.FileCount) + ", Folders = " + std::to_string(sum.FolderCount));
    observer.LogLine("Fragmented files = " + std::to_string(sum.FragmentedCount));
    sum.AnalysisValid = !err.CancelRequested;
  } else if (!sum.IsNtfs) {
    observer.LogLine("Files and folders = " + std::to_string(sum.ChainCount));
  }
  return sum;
}

}  // namespace zarnix::app
