/*
 * Runs one full Analyze pass and reports it. RunFullAnalysis opens the target and links a CliUi
 * and an EngineState together. It begins a DriveSession with the target's device, runs VolumePass
 * over the session's services and ends the session. It returns everything in a FullAnalysis, or a
 * refusal message with its exit status. RunAnalyze builds on it: it saves the map as a PNG when
 * asked, prints JSON or text from the state and the UI's log, then turns any end message into
 * stderr lines and exit status 1.
 */
#include "cli/CliAnalyze.h"

#include <cmath>
#include <cstdio>
#include <ostream>
#include <sstream>

#include "cli/CliMapPicture.h"
#include "cli/CliDefrag.h"
#include "cli/CliOutput.h"
#include "cli/CliPreferences.h"
#include "cli/CliSession.h"
#include "engine/EngineState.h"
#include "engine/MapModel.h"
#include "engine/VolumePass.h"
#include "infra/Report.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "system/DriveSession.h"
#include "system/PagingFileOfDrive.h"

namespace zarnix::cli {
namespace {

// The one line -q leaves: how fragmented the volume is.
std::string AnalyzeSummary(const engine::EngineState& s, const CliUi& ui, const std::string& name) {
  // The percentage is the UI bar's value, not worked out from the counts; with name "E:" this
  // gives "E:: 12 fragmented files, 7% frag.", since a colon and space follow the name.
  return name + ": " + std::to_string(s.FragmentedCount) + " fragmented files, " + std::to_string(ui.bar.Percent) +
         "% frag.";
}

void PrintText(const engine::EngineState& s, const CliUi& ui, const AnalyzeOptions& o, const std::string& how,
               const std::string& summary, std::ostream& out) {
  // Quiet output is the summary line alone: no log, listing or map, even with --verbose or the map
  // option.
  if (o.quiet) {
    out << summary << "\n";
    return;
  }
  if (o.verbose) out << how << "\n";
  for (const std::string& line : ui.log) out << line << "\n";
  // Printed only when the bar got a denominator, so a pass that never set the bar shows no percent
  // line.
  if (ui.bar.Denominator > 0) out << ui.bar.Percent << "% frag.\n";
  WriteListed(ui.listed, out);
  if (o.showMap) WriteMapText(s.MapCells, s.ClustersPerCell, o.columns, MapLegend(s), out);
}

Json AnalyzeJson(const engine::EngineState& s, const CliUi& ui, const AnalyzeOptions& o, const std::string& target,
                 const std::string& path, const std::string& summary, const std::string& endMessage,
                 bool mftOutsideZone) {
  Json j = {{"target", target},
            {"path", path},
            {"fileSystem", s.FileSystemName},
            {"bytesPerSector", s.BytesPerSector},
            {"sectorsPerCluster", s.SectorsPerCluster},
            {"clusterCount", s.ClusterCount},
            {"freeClusters", s.FreeClusters},
            {"usedClusters", s.UsedClusters},
            {"chains", s.ChainCount},
            {"files", s.FileCount},
            {"folders", s.FolderCount},
            {"fragmentedFiles", s.FragmentedCount},
            {"fragmentedPercent", ui.bar.Percent},
            {"messages", ui.log},
            {"listed", ListedJson(ui.listed)},
            {"map", MapJson(s.MapCells, s.ClustersPerCell, o.columns, MapLegend(s))},
            {"summary", summary}};
  // NTFS: the MFT's first run lies outside its zone, the case the MFT
  // tuneup (defrag --mft-tuneup) is for.
  if (s.IsNtfs) j["mftOutsideZone"] = mftOutsideZone;
  // NTFS: the shadow-copy catalog and stores, which no defragment moves.
  if (s.ShadowCopyClusters != 0) j["shadowCopyClusters"] = s.ShadowCopyClusters;
  j["error"] = ErrorJson(endMessage, s.Errors);
  return j;
}

}  // namespace

FullAnalysis RunFullAnalysis(const CommonOptions& o, std::ostream& err) {
  FullAnalysis a;
  // False is the value defrag passes for --dry-run; analyze asks for no write access.
  Result<CliDrive> opened = OpenCommandTarget(o, false);
  if (!opened) {
    a.refusal = opened.error().message;
    a.refusalStatus = kExitUsage;
    return a;
  }
  a.target = opened.release_value();
  CliDrive& target = a.target;
  // The UI and the state sit behind unique_ptr so their addresses survive returning the
  // FullAnalysis by value: s.Ui below points at *a.ui.
  a.ui = std::make_unique<CliUi>(err, o.progress);
  CliUi& ui = *a.ui;
  a.state = std::make_unique<engine::EngineState>();
  engine::EngineState& s = *a.state;
  // A bare image is worked the way Windows 98 SE works a FAT volume (XP an
  // NTFS one); a machine's drive the way its edition does.
  system::ApplyEdition(s, target.edition);
  s.Ui = &ui;
  // The machine's paging file stays in place and is drawn as such.
  s.PagingFilePath = target.pagingFile;
  s.PagingFileName = target.pagingFile.empty() ? std::string() : system::PagingFileNameOf(target.pagingFile);
  ui.letterName = std::string(1, target.driveLetter) + ":";
  ui.displayName = target.displayName;
  s.MapCellCount = o.cells;
  // Both null arguments stay null here, unlike defrag's session, which is given the machine
  // registry.
  system::DriveSession session(platform::SystemClock(), nullptr, nullptr);
  system::DriveRequest request;
  request.FullAnalysis = true;
  system::ApplyMachineFolders(request, target.edition, target.machineRegistry.get());
  Result<system::PassPreferences> preferences = PreferencesForTarget(o.preferences, target);
  if (!preferences) {
    a.refusal = preferences.error().message;
    a.refusalStatus = kExitUsage;
    return a;
  }
  // One pass per run of the program: the first operation since it started.
  request.Preferences = preferences.release_value();
  // After this target.device no longer holds the device, but target.description is still there to
  // name the drive in a refusal.
  if (Result<void> begun = session.Begin(std::move(target.device), target.driveLetter, request, s); !begun) {
    a.refusal = target.description + ": " + begun.error().message;
    a.refusalStatus = kExitUsage;
    return a;
  }
  // The path is read while the session is open and MftOutsideZone only after End; the progress
  // line is closed before any report is printed.
  a.path = system::DrivePathName(session.Path());
  engine::PassServices services = session.Services();
  engine::VolumePass(s, services);
  session.End();
  ui.EndProgress();
  a.mftOutsideZone = session.MftOutsideZone();

  // An unidentified drive leaves its text in the log list and a stop.
  const bool unidentified = s.DiskTotalClusters == 0 && s.Errors.CancelRequested && !s.Errors.ErrorOccurred;
  if (unidentified) {
    a.refusal = target.description + ": " + (ui.log.empty() ? "Invalid media " : ui.log.back());
    a.refusalStatus = kExitVolumeErrors;
  }
  return a;
}

int RunAnalyze(const AnalyzeOptions& o, std::ostream& out, std::ostream& err) {
  FullAnalysis a = RunFullAnalysis(o, err);
  // A refusal prints nothing else; its status is 2 when the target, preferences or session could
  // not be used, 1 for an unidentified volume.
  if (!a.refusal.empty()) return RefuseCommand(o.json, a.refusal, a.refusalStatus, out, err);
  const engine::EngineState& s = *a.state;
  const CliUi& ui = *a.ui;
  const CliDrive& target = a.target;
  const std::string how = target.description + ": " + a.path;
  const std::string endMessage = EndMessage(s.Errors);
  // Without a display name the drive letter stands in, e.g. 'E' gives "E:".
  const std::string name = target.displayName.empty() ? std::string(1, target.driveLetter) + ":" : target.displayName;
  const std::string summary = AnalyzeSummary(s, ui, name);

  // The picture is saved before any report, so a map that cannot be encoded or written refuses the
  // command with status 2 and prints no report.
  if (!o.pngFile.empty()) {
    Result<std::string> png = MapPng(s.MapCells, o.columns, MapLegend(s));
    if (!png) return RefuseCommand(o.json, png.error().message, kExitUsage, out, err);
    if (auto written = platform::ReplaceFileAtomically(o.pngFile, *png); !written) {
      return RefuseCommand(o.json, written.error().message, kExitUsage, out, err);
    }
  }
  if (o.json) {
    out << DumpJson(AnalyzeJson(s, ui, o, target.description, a.path, summary, endMessage, a.mftOutsideZone));
  } else {
    PrintText(s, ui, o, how, summary, out);
  }
  // End errors come after the report has been written. They go to stderr as one line and give
  // status 1. Error text and source follow when set, and lost fragments add the repair hint for
  // the target as typed.
  if (!endMessage.empty()) {
    err << "zarnix-cli: " << OneLine(endMessage) << "\n";
    if (!s.Errors.ErrorText.empty()) err << "  " << s.Errors.ErrorText << " [" << s.Errors.ErrorSource << "]\n";
    if (s.Errors.LostFragments) err << "  " << LostClustersHint(o.target) << "\n";
    return kExitVolumeErrors;
  }
  return kExitOk;
}

}  // namespace zarnix::cli
