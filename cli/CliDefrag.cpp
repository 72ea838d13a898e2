#include "cli/CliDefrag.h"

#include <cctype>
#include <cmath>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ostream>

#include "cli/CliAnalyze.h"
#include "cli/CliInterrupt.h"
#include "cli/CliMapPicture.h"
#include "cli/CliOutput.h"
#include "cli/CliPreferences.h"
#include "cli/CliSession.h"
#include "engine/VolumePass.h"
#include "infra/Report.h"
#include "platform/AtomicFile.h"
#include "platform/OutputPath.h"
#include "platform/Clock.h"
#include "system/DriveSession.h"
#include "system/PagingFileOfDrive.h"

namespace zarnix::cli {
namespace {

// Besides what every command shows, notes the volume as it stood when the
// moves began: the map and the fragmented files.
struct DefragUi : CliUi {
  engine::EngineState& s;
  bool movesBegan = false;
  std::vector<std::uint8_t> mapBefore;
  std::int32_t clustersPerCellBefore = 0;
  std::int32_t fragmentedBefore = 0;

  DefragUi(std::ostream& e, bool p, engine::EngineState& volume) : CliUi(e, p), s(volume) { state = &volume; }
  void SetProgressPhase(const std::string& caption, const std::string& name1, const std::string& name2) override {
    CliUi::SetProgressPhase(caption, name1, name2);
    if (movesBegan || name1 != "Moved:") return;
    movesBegan = true;
    NoteBefore();
    WarnLostClusters();
  }
  // The NT family defragments a volume with lost clusters (its moves take
  // only clusters the volume calls free, never a lost one); the user hears
  // of them before the first move, not only in the report at the end.
  std::string target;       // as typed, for the repair command
  std::string description;  // the drive as the messages name it
  void WarnLostClusters() {
    if (!s.Errors.LostFragments) return;
    EndProgress();
    err << "zarnix-cli: " << description << ": " << OneLine(report_text::kLostFragments)
        << " The defragment goes on and leaves them alone.\n"
        << "  " << LostClustersHint(target) << "\n";
  }
  bool AskOkCancel(const std::string& text) override {
    std::string line = text;
    for (char& c : line) {
      if (c == '\r') c = ' ';
    }
    CliUi::AddLogLine(line + " (OK)");
    return true;
  }
  void NoteBefore() {
    mapBefore = s.MapCells;
    clustersPerCellBefore = s.ClustersPerCell;
    fragmentedBefore = engine::CountMovableFragmented(s);
  }
};

bool WritePng(const std::string& file, const std::vector<std::uint8_t>& cells, int columns,
              const std::vector<engine::LegendEntry>& legend, std::ostream& err) {
  if (file.empty()) return true;
  Result<std::string> png = MapPng(cells, columns, legend);
  if (!png) {
    err << "zarnix-cli: " << png.error().message << "\n";
    return false;
  }
  auto written = platform::ReplaceFileAtomically(file, *png);
  if (written) return true;
  err << "zarnix-cli: " << written.error().message << "\n";
  return false;
}

std::string Seconds(double seconds) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", seconds);
  return buf;
}

// Before the volume is touched: a picture that cannot be saved must not
// turn a finished defragment into a failure.
Result<void> CheckPicturePaths(const DefragOptions& o) {
  for (const std::string& file : {o.pngBefore, o.pngAfter}) {
    if (file.empty()) continue;
    TRY(platform::CheckOutputPath(file));
  }
  return Ok();
}

// The machine's paging file stays in place and is drawn as such; a stage
// of the virtual memory setup may name another one.
Result<void> ApplyPagingOptions(const DefragOptions& o, const CliDrive& target, engine::EngineState& s) {
  s.PagingFilePath = target.pagingFile;
  s.PagingFileName = target.pagingFile.empty() ? std::string() : system::PagingFileNameOf(target.pagingFile);
  if (o.vmStage == 0) return Ok();
  if (o.newPagingMB <= 0 && o.vmStage != 4) return Error::Invalid("--vm-stage needs --new-paging-mb");
  s.VmStage = static_cast<std::int16_t>(o.vmStage);
  s.Vm.NewPagingMB = o.newPagingMB;
  s.Vm.NewPagingMaxMB = o.newPagingMB;
  s.Vm.MinPagingMB = o.minPagingMB;
  s.Vm.RepeatAfterShrink = o.repeatAfterShrink;
  s.AutoRun = o.unattended;
  if (!o.pagingFile.empty()) {
    s.PagingFilePath = o.pagingFile;
    s.PagingFileName = system::PagingFileNameOf(o.pagingFile);
  }
  return Ok();
}

// One pass per run of the program: the first operation since it started.
Result<system::DriveRequest> DefragRequest(const DefragOptions& o, const CliDrive& target) {
  system::DriveRequest request;
  request.FullAnalysis = true;
  request.DefragRequested = true;
  request.DryRun = o.dryRun;
  system::ApplyMachineFolders(request, target.edition, target.machineRegistry.get());
  request.Preferences = TRY(PreferencesForTarget(o.preferences, target));
  return request;
}

// What a finished pass leaves for the report.
struct DefragFigures {
  system::DrivePath path = system::DrivePath::None;
  std::vector<system::PlannedMove> plan;
  bool planned = false;
  std::int64_t plannedClusters = 0;
  std::int64_t movedClusters = 0;
  std::int64_t movedFiles = 0;
  std::int32_t moves = 0;
  std::int32_t fragmentedAfter = 0;
  std::int32_t fragmentedFixed = 0;
  double seconds = 0;
  bool unidentified = false;  // the volume was not recognised at all
  std::string endMessage;     // empty when the pass finished
};

// Files left fragmented but fixed (given up, or no run could hold them):
// not counted "after", yet still in pieces, which the summary must say.
// The root folder (entry 0) counts when it was kept in pieces.
std::int32_t CountFragmentedFixed(const engine::EngineState& s) {
  const std::uint32_t rootFlags = s.FileTable.empty() ? 0u : s.File(0).Flags;
  std::int32_t count = (rootFlags & engine::Fragmented) && (rootFlags & engine::KeepInPlace) ? 1 : 0;
  for (std::int32_t i = 1; i <= s.FileTableCount && static_cast<std::size_t>(i) < s.FileTable.size(); ++i) {
    const std::uint32_t f = s.File(i).Flags;
    if ((f & engine::Fragmented) && (f & engine::KeepInPlace) && !(f & (engine::Unmovable | engine::Excluded))) {
      ++count;
    }
  }
  return count;
}

std::string DefragEndMessage(const engine::EngineState& s, const DefragUi& ui, bool unidentified) {
  std::string message = unidentified ? (ui.log.empty() ? std::string("Invalid media") : ui.log.back())
                                     : EndMessage(s.Errors);
  if (!message.empty()) return message;
  // A pass that stopped without an error of its own (the drive was busy,
  // or a stop was asked for) did not finish: that is not success.
  if (s.Errors.UserCancel) return "This operation was canceled";
  if (s.Errors.CancelRequested) {
    return s.Errors.ErrorText.empty() ? "The operation was stopped before it finished." : s.Errors.ErrorText;
  }
  return message;
}

DefragFigures RunPass(const DefragOptions& o, system::DriveSession& session, engine::EngineState& s, DefragUi& ui) {
  DefragFigures f;
  f.path = session.Path();
  const auto started = std::chrono::steady_clock::now();
  engine::PassServices services = session.Services();
  engine::VolumePass(s, services);
  const std::int64_t passMovedClusters = session.MovedClusters();
  f.planned = session.PlannedMoves() != nullptr;
  if (f.planned) f.plan = *session.PlannedMoves();
  session.End();
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ui.EndProgress();
  if (!ui.movesBegan) ui.NoteBefore();
  for (const system::PlannedMove& m : f.plan) f.plannedClusters += m.Clusters;
  f.movedClusters = o.dryRun ? 0 : std::max<std::int64_t>(passMovedClusters, 0);
  f.movedFiles = static_cast<std::int64_t>(o.dryRun ? 0 : ui.movedFiles.size());
  f.moves = o.dryRun ? 0 : s.MovedCount;
  f.fragmentedAfter = engine::CountMovableFragmented(s);
  f.fragmentedFixed = CountFragmentedFixed(s);
  f.unidentified = s.DiskTotalClusters == 0 && s.Errors.CancelRequested && !s.Errors.ErrorOccurred;
  f.endMessage = DefragEndMessage(s, ui, f.unidentified);
  return f;
}

std::string DefragSummary(const DefragOptions& o, const DefragFigures& f, const DefragUi& ui) {
  if (o.dryRun && f.planned) {
    return "Dry run: nothing was written; the defragment would make " + std::to_string(f.plan.size()) +
           " moves of " + std::to_string(f.plannedClusters) + " clusters in all, leaving " +
           std::to_string(f.fragmentedAfter) + " fragmented files (the map after shows the plan).";
  }
  if (o.dryRun) {
    // No planner for this file system: the analysis lists what would move.
    return "Dry run: nothing was written; the volume was analysed only: " + std::to_string(f.fragmentedAfter) +
           " fragmented files would be made whole (listed with tag 0), and the drive packed.";
  }
  std::string summary = "Moved " + std::to_string(f.movedFiles) + " files (" + std::to_string(f.moves) + " moves, " +
                        std::to_string(f.movedClusters) + " clusters) in " + Seconds(f.seconds) +
                        " s; fragmented files " + std::to_string(ui.fragmentedBefore) + " before, " +
                        std::to_string(f.fragmentedAfter) + " after.";
  if (f.fragmentedFixed > 0) {
    summary += " " + std::to_string(f.fragmentedFixed) + " fragmented files could not be made whole and stay in place.";
  }
  return summary;
}

Json DefragJson(const DefragOptions& o, const CliDrive& target, const engine::EngineState& s, const DefragUi& ui,
                const DefragFigures& f, const std::string& summary) {
  Json planned = Json::array();
  for (const system::PlannedMove& m : f.plan) {
    planned.push_back({{"path", m.Path}, {"from", m.From}, {"to", m.To}, {"clusters", m.Clusters}});
  }
  const std::vector<engine::LegendEntry> legend = MapLegend(s);
  Json j = {{"target", target.description},
            {"path", system::DrivePathName(f.path)},
            {"fileSystem", s.FileSystemName},
            {"dryRun", o.dryRun},
            {"movedFiles", f.movedFiles},
            {"moves", f.moves},
            {"movedClusters", f.movedClusters},
            {"seconds", std::round(f.seconds * 10) / 10},
            {"fragmentedBefore", ui.fragmentedBefore},
            {"fragmentedAfter", f.fragmentedAfter},
            {"fragmentedFixed", f.fragmentedFixed},
            {"messages", ui.log},
            {"listed", ListedJson(ui.listed)},
            {"planned", planned},
            {"mapBefore", MapJson(ui.mapBefore, ui.clustersPerCellBefore, o.columns, legend)},
            {"mapAfter", MapJson(s.MapCells, s.ClustersPerCell, o.columns, legend)},
            {"summary", summary}};
  if (o.vmStage != 0) {
    j["vm"] = {{"stage", o.vmStage},
               {"substage", s.Vm.VmSubstage},
               {"zoneStart", s.Vm.ReservedZoneStart},
               {"zoneEnd", s.Vm.ReservedZoneEnd},
               {"newPagingFileCluster", s.NewPagingFileCluster}};
  }
  j["error"] = ErrorJson(f.endMessage, s.Errors);
  return j;
}

void WriteDefragText(const DefragOptions& o, const CliDrive& target, const engine::EngineState& s,
                     const DefragUi& ui, const DefragFigures& f, const std::string& summary, std::ostream& out) {
  if (o.verbose) out << target.description << ": " << system::DrivePathName(f.path) << "\n";
  for (const std::string& line : ui.log) out << line << "\n";
  WriteListed(ui.listed, out);
  if (!f.plan.empty()) out << "\nPlanned moves (cluster counts, from -> to):\n";
  for (const system::PlannedMove& m : f.plan) {
    out << m.Path << "\t" << m.Clusters << "\t" << m.From << " -> " << m.To << "\n";
  }
  if (o.showMap) {
    const std::vector<engine::LegendEntry> legend = MapLegend(s);
    out << "\nBefore:";
    WriteMapText(ui.mapBefore, ui.clustersPerCellBefore, o.columns, legend, out);
    out << "\nAfter:";
    WriteMapText(s.MapCells, s.ClustersPerCell, o.columns, legend, out);
  }
  out << "\n" << summary << "\n";
}

// A pass that did not finish is reported on stderr and in the exit status.
int ReportEnd(const DefragOptions& o, const CliDrive& target, const engine::EngineState& s, const DefragFigures& f,
              std::ostream& err) {
  return ReportUnfinished(target.description, f.endMessage, s.Errors, f.unidentified, o.target, err);
}

}  // namespace

int RunDefrag(const DefragOptions& o, std::ostream& out, std::ostream& err) {
  if (auto writable = CheckPicturePaths(o); !writable) {
    return RefuseCommand(o.json, writable.error().message, kExitUsage, out, err);
  }
  Result<CliDrive> opened = OpenCommandTarget(o, !o.dryRun);
  if (!opened) return RefuseCommand(o.json, opened.error().message, kExitUsage, out, err);
  CliDrive target = opened.release_value();
  engine::EngineState s;
  DefragUi ui(err, o.progress, s);
  ui.target = o.target;
  ui.description = target.description;
  system::ApplyEdition(s, target.edition);
  s.Ui = &ui;
  if (auto paging = ApplyPagingOptions(o, target, s); !paging) {
    return RefuseCommand(o.json, paging.error().message, kExitUsage, out, err);
  }
  ui.letterName = std::string(1, target.driveLetter) + ":";
  ui.displayName = target.displayName;
  InterruptScope interrupt;
  ui.stop = InterruptScope::StopFlag();
  s.MapCellCount = o.cells;
  // A machine's drive gets what the window gives it: the last-defrag date
  // kept in the machine's registry, and its power management (the
  // hibernation file). A bare image has no registry: neither.
  system::DriveSession session(platform::SystemClock(), nullptr, target.machineRegistry.get());
  session.SetMachineRegistry(target.machineRegistry.get());
  Result<system::DriveRequest> request = DefragRequest(o, target);
  if (!request) return RefuseCommand(o.json, request.error().message, kExitUsage, out, err);
  if (Result<void> begun = session.Begin(std::move(target.device), target.driveLetter, *request, s); !begun) {
    return RefuseCommand(o.json, target.description + ": " + begun.error().message, kExitUsage, out, err);
  }
  const DefragFigures f = RunPass(o, session, s, ui);
  if (!f.unidentified) {
    if (!WritePng(o.pngBefore, ui.mapBefore, o.columns, MapLegend(s), err)) return kExitUsage;
    if (!WritePng(o.pngAfter, s.MapCells, o.columns, MapLegend(s), err)) return kExitUsage;
  }
  const std::string summary = DefragSummary(o, f, ui);
  if (o.json) {
    out << DumpJson(DefragJson(o, target, s, ui, f, summary));
  } else if (o.quiet) {
    if (!f.unidentified) out << summary << "\n";
  } else if (!f.unidentified) {
    WriteDefragText(o, target, s, ui, f, summary, out);
  }
  return ReportEnd(o, target, s, f, err);
}

}  // namespace zarnix::cli
