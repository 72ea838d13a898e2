#include "cli/CliDefrag.h"

#include <cctype>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ostream>

#include "cli/CliAnalyze.h"
#include "cli/CliOutput.h"
#include "cli/CliSession.h"
#include "engine/VolumePass.h"
#include "platform/AtomicFile.h"
#include "platform/OutputPath.h"
#include "platform/Clock.h"
#include "system/DriveSession.h"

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
  }
  void NoteBefore() {
    mapBefore = s.MapCells;
    clustersPerCellBefore = s.ClustersPerCell;
    fragmentedBefore = engine::CountMovableFragmented(s);
  }
};

// Ctrl-C asks the pass to stop at its next poll instead of ending the
// program in the middle of a move; a second Ctrl-C ends it at once.
volatile std::sig_atomic_t gStopRequested = 0;

extern "C" void OnInterrupt(int) {
  if (gStopRequested != 0) std::_Exit(130);
  gStopRequested = 1;
}

class InterruptScope {
 public:
  InterruptScope() {
    gStopRequested = 0;
    previous_ = std::signal(SIGINT, OnInterrupt);
  }
  ~InterruptScope() { std::signal(SIGINT, previous_ == SIG_ERR ? SIG_DFL : previous_); }
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

 private:
  void (*previous_)(int) = SIG_DFL;
};

bool WritePng(const std::string& file, const std::vector<std::uint8_t>& cells, int columns, std::ostream& err) {
  if (file.empty()) return true;
  std::string error;
  if (platform::ReplaceFileAtomically(file, MapPng(cells, columns), error)) return true;
  err << "zarnix-cli: " << error << "\n";
  return false;
}

std::string Seconds(double seconds) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", seconds);
  return buf;
}

void WriteCells(const std::vector<std::uint8_t>& cells, std::ostream& out) {
  out << "[";
  for (std::size_t i = 0; i < cells.size(); ++i) out << (i ? "," : "") << static_cast<int>(cells[i]);
  out << "]";
}

}  // namespace

int RunDefrag(const DefragOptions& o, std::ostream& out, std::ostream& err) {
  // Before the volume is touched: a picture that cannot be saved must not
  // turn a finished defragment into a failure.
  for (const std::string& file : {o.pngBefore, o.pngAfter}) {
    if (file.empty()) continue;
    if (auto writable = platform::CheckOutputPath(file); !writable) {
      err << "zarnix-cli: " << writable.error().message << "\n";
      return kExitUsage;
    }
  }
  CliDrive target;
  if (!OpenCommandTarget(o, !o.dryRun, target, err)) return kExitUsage;
  engine::EngineState s;
  DefragUi ui(err, o.progress, s);
  system::ApplyEdition(s, target.edition);
  s.Ui = &ui;
  InterruptScope interrupt;
  ui.stop = &gStopRequested;
  s.MapCellCount = o.cells;
  s.StrategicPlacement = o.strategic;
  system::DriveSession session(platform::SystemClock(), nullptr, nullptr);
  // A machine's drive gets the machine's power management (the
  // hibernation file); the last-defrag dates stay the window's business.
  session.SetMachineRegistry(target.machineRegistry.get());
  system::DriveRequest request;
  request.FullAnalysis = true;
  request.DefragRequested = true;
  request.DryRun = o.dryRun;
  system::ApplyMachineFolders(request, target.edition, target.machineRegistry.get());
  std::string unavailable;
  if (!session.Begin(std::move(target.device), target.driveLetter, request, s, unavailable)) {
    err << "zarnix-cli: " << target.description << ": " << unavailable << "\n";
    return kExitUsage;
  }
  const system::DrivePath path = session.Path();
  const auto started = std::chrono::steady_clock::now();
  engine::PassServices services = session.Services();
  engine::VolumePass(s, services);
  const std::int64_t passMovedClusters = session.MovedClusters();
  const bool planned = session.PlannedMoves() != nullptr;
  const std::vector<system::PlannedMove> plan = planned ? *session.PlannedMoves() : std::vector<system::PlannedMove>{};
  session.End();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ui.EndProgress();
  if (!ui.movesBegan) ui.NoteBefore();
  std::int64_t plannedClusters = 0;
  for (const system::PlannedMove& m : plan) plannedClusters += m.Clusters;
  const std::int64_t movedClusters =
      o.dryRun ? 0 : std::max<std::int64_t>(passMovedClusters, 0);
  const std::int32_t movedFiles = o.dryRun ? 0 : s.MovedCount;
  const std::int32_t fragmentedAfter = engine::CountMovableFragmented(s);
  // Files left fragmented but fixed (given up, or no run could hold them):
  // not counted "after", yet still in pieces, which the summary must say.
  std::int32_t fragmentedFixed = 0;
  for (std::int32_t i = 1; i <= s.FileTableCount && static_cast<std::size_t>(i) < s.FileTable.size(); ++i) {
    const std::uint32_t f = s.FileTable[static_cast<std::size_t>(i)].Flags;
    if ((f & engine::Fragmented) && (f & engine::KeepInPlace) && !(f & (engine::Unmovable | engine::Excluded))) {
      ++fragmentedFixed;
    }
  }

  const bool unidentified = s.DiskTotalClusters == 0 && s.Errors.CancelRequested && !s.Errors.ErrorOccurred;
  std::string endMessage = unidentified ? (ui.log.empty() ? std::string("Invalid media") : ui.log.back())
                                        : EndMessage(s.Errors);
  // A pass that stopped without an error of its own (the drive was busy,
  // or a stop was asked for) did not finish: that is not success.
  if (endMessage.empty() && s.Errors.UserCancel) endMessage = "This operation was canceled";
  if (endMessage.empty() && s.Errors.CancelRequested) {
    endMessage = s.Errors.ErrorText.empty() ? "The operation was stopped before it finished."
                                            : s.Errors.ErrorText;
  }

  if (!unidentified) {
    if (!WritePng(o.pngBefore, ui.mapBefore, o.columns, err)) return kExitUsage;
    if (!WritePng(o.pngAfter, s.MapCells, o.columns, err)) return kExitUsage;
  }

  std::string summary;
  if (o.dryRun && planned) {
    summary = "Dry run: nothing was written; the defragment would make " + std::to_string(plan.size()) +
              " moves of " + std::to_string(plannedClusters) + " clusters in all, leaving " +
              std::to_string(fragmentedAfter) + " fragmented files (the map after shows the plan).";
  } else if (o.dryRun) {
    // No planner for this file system: the analysis lists what would move.
    summary = "Dry run: nothing was written; the volume was analysed only: " + std::to_string(fragmentedAfter) +
              " fragmented files would be made whole (listed with tag 0), and the drive packed.";
  } else {
    summary = "Moved " + std::to_string(movedFiles) + " files, " + std::to_string(movedClusters) +
              " clusters in " + Seconds(seconds) + " s; fragmented files " + std::to_string(ui.fragmentedBefore) +
              " before, " + std::to_string(fragmentedAfter) + " after.";
    if (fragmentedFixed > 0) {
      summary += " " + std::to_string(fragmentedFixed) +
                 " fragmented files could not be made whole and stay in place.";
    }
  }

  if (o.json) {
    out << "{\n  \"target\": " << JsonString(target.description) << ",\n";
    out << "  \"path\": " << JsonString(system::DrivePathName(path)) << ",\n";
    out << "  \"fileSystem\": " << JsonString(s.FileSystemName) << ",\n";
    out << "  \"dryRun\": " << (o.dryRun ? "true" : "false") << ",\n";
    out << "  \"movedFiles\": " << movedFiles << ",\n  \"movedClusters\": " << movedClusters
        << ",\n  \"seconds\": " << Seconds(seconds) << ",\n  \"fragmentedBefore\": " << ui.fragmentedBefore
        << ",\n  \"fragmentedAfter\": " << fragmentedAfter << ",\n  \"fragmentedFixed\": " << fragmentedFixed << ",\n  \"messages\": [";
    for (std::size_t i = 0; i < ui.log.size(); ++i) out << (i ? ", " : "") << JsonString(ui.log[i]);
    out << "],\n  \"listed\": [";
    for (std::size_t i = 0; i < ui.listed.size(); ++i) {
      out << (i ? ",\n    " : "\n    ") << "{\"tag\": \"" << ui.listed[i].tag
          << "\", \"path\": " << JsonString(ui.listed[i].path) << "}";
    }
    out << "],\n  \"planned\": [";
    for (std::size_t i = 0; i < plan.size(); ++i) {
      out << (i ? ",\n    " : "\n    ") << "{\"path\": " << JsonString(plan[i].Path) << ", \"from\": " << plan[i].From
          << ", \"to\": " << plan[i].To << ", \"clusters\": " << plan[i].Clusters << "}";
    }
    out << "],\n  \"clustersPerCell\": " << s.ClustersPerCell << ",\n  \"mapBefore\": ";
    WriteCells(ui.mapBefore, out);
    out << ",\n  \"mapAfter\": ";
    WriteCells(s.MapCells, out);
    out << ",\n  \"summary\": " << JsonString(summary) << ",\n  \"error\": ";
    if (endMessage.empty()) {
      out << "null\n";
    } else {
      out << "{\"message\": " << JsonString(OneLine(endMessage)) << ", \"text\": " << JsonString(s.Errors.ErrorText)
          << ", \"source\": " << JsonString(s.Errors.ErrorSource) << "}\n";
    }
    out << "}\n";
  } else if (!unidentified) {
    out << target.description << ": " << system::DrivePathName(path) << "\n";
    for (const std::string& line : ui.log) out << line << "\n";
    bool header = false;
    for (const auto& l : ui.listed) {
      if (!header) {
        out << "\nFiles listed (0 fragmented, 1 fixed, 2 excluded):\n";
        header = true;
      }
      out << l.tag << "\t" << l.path << "\n";
    }
    if (!plan.empty()) out << "\nPlanned moves (cluster counts, from -> to):\n";
    for (const system::PlannedMove& m : plan) {
      out << m.Path << "\t" << m.Clusters << "\t" << m.From << " -> " << m.To << "\n";
    }
    if (o.showMap) {
      out << "\nBefore:";
      WriteMapText(ui.mapBefore, ui.clustersPerCellBefore, o.columns, out);
      out << "\nAfter:";
      WriteMapText(s.MapCells, s.ClustersPerCell, o.columns, out);
    }
    out << "\n" << summary << "\n";
  }
  if (!endMessage.empty()) {
    err << "zarnix-cli: " << target.description << ": " << OneLine(endMessage) << "\n";
    if (!unidentified && !s.Errors.ErrorText.empty() && s.Errors.ErrorText != endMessage) {
      err << "  " << s.Errors.ErrorText << " [" << s.Errors.ErrorSource << "]\n";
    }
    return kExitVolumeErrors;
  }
  return kExitOk;
}

}  // namespace zarnix::cli
