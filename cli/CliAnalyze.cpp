#include "cli/CliAnalyze.h"

#include <cmath>
#include <cstdio>
#include <ostream>
#include <sstream>

#include "cli/CliPng.h"
#include "cli/CliDefrag.h"
#include "cli/CliOutput.h"
#include "cli/CliSession.h"
#include "engine/EngineState.h"
#include "engine/MapModel.h"
#include "engine/VolumePass.h"
#include "infra/Report.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "system/DriveSession.h"

namespace zarnix::cli {
namespace {

void PrintText(const engine::EngineState& s, const CliUi& ui, const AnalyzeOptions& o, std::ostream& out) {
  for (const std::string& line : ui.log) out << line << "\n";
  if (ui.bar.Denominator > 0) out << ui.bar.Percent << "% frag.\n";
  bool header = false;
  for (const auto& l : ui.listed) {
    if (!header) {
      out << "\nFiles listed (0 fragmented, 1 fixed, 2 excluded):\n";
      header = true;
    }
    out << l.tag << "\t" << l.path << "\n";
  }
  if (o.showMap) WriteMapText(s.MapCells, s.ClustersPerCell, o.columns, out);
}

void PrintJson(const engine::EngineState& s, const CliUi& ui, const std::string& target,
               const std::string& endMessage, std::ostream& out) {
  out << "{\n  \"target\": " << JsonString(target) << ",\n";
  out << "  \"fileSystem\": " << JsonString(s.FileSystemName) << ",\n";
  out << "  \"bytesPerSector\": " << s.BytesPerSector << ",\n  \"sectorsPerCluster\": " << s.SectorsPerCluster
      << ",\n  \"clusterCount\": " << s.ClusterCount << ",\n  \"freeClusters\": " << s.FreeClusters
      << ",\n  \"usedClusters\": " << s.UsedClusters << ",\n  \"chains\": " << s.ChainCount
      << ",\n  \"files\": " << s.FileCount << ",\n  \"folders\": " << s.FolderCount
      << ",\n  \"fragmentedFiles\": " << s.FragmentedCount << ",\n  \"fragmentedPercent\": " << ui.bar.Percent
      << ",\n";
  out << "  \"messages\": [";
  for (std::size_t i = 0; i < ui.log.size(); ++i) out << (i ? ", " : "") << JsonString(ui.log[i]);
  out << "],\n  \"listed\": [";
  for (std::size_t i = 0; i < ui.listed.size(); ++i) {
    out << (i ? ",\n    " : "\n    ") << "{\"tag\": \"" << ui.listed[i].tag
        << "\", \"path\": " << JsonString(ui.listed[i].path) << "}";
  }
  out << "],\n  \"map\": {\"clustersPerCell\": " << s.ClustersPerCell << ", \"cells\": [";
  for (std::size_t i = 0; i < s.MapCells.size(); ++i) out << (i ? "," : "") << static_cast<int>(s.MapCells[i]);
  out << "]},\n  \"error\": ";
  if (endMessage.empty()) {
    out << "null\n";
  } else {
    out << "{\"message\": " << JsonString(OneLine(endMessage)) << ", \"text\": " << JsonString(s.Errors.ErrorText)
        << ", \"source\": " << JsonString(s.Errors.ErrorSource) << "}\n";
  }
  out << "}\n";
}

}  // namespace

int RunAnalyze(const AnalyzeOptions& o, std::ostream& out, std::ostream& err) {
  CliDrive target;
  if (!OpenCommandTarget(o, false, target, err)) return kExitUsage;
  CliUi ui(err, o.progress);
  engine::EngineState s;
  // A bare image is worked the way Windows 98 SE works a FAT volume (XP an
  // NTFS one); a machine's drive the way its edition does.
  system::ApplyEdition(s, target.edition);
  s.Ui = &ui;
  s.MapCellCount = o.cells;
  system::DriveSession session(platform::SystemClock(), nullptr, nullptr);
  system::DriveRequest request;
  request.FullAnalysis = true;
  system::ApplyMachineFolders(request, target.edition, target.machineRegistry.get());
  std::string unavailable;
  if (!session.Begin(std::move(target.device), target.driveLetter, request, s, unavailable)) {
    err << "zarnix-cli: " << target.description << ": " << unavailable << "\n";
    return kExitUsage;
  }
  engine::PassServices services = session.Services();
  engine::VolumePass(s, services);
  session.End();
  ui.EndProgress();

  // An unidentified drive leaves its text in the log list and a stop.
  const bool unidentified = s.DiskTotalClusters == 0 && s.Errors.CancelRequested && !s.Errors.ErrorOccurred;
  const std::string endMessage = unidentified ? std::string() : EndMessage(s.Errors);

  if (!o.pngFile.empty() && !unidentified) {
    std::string writeError;
    if (!platform::ReplaceFileAtomically(o.pngFile, MapPng(s.MapCells, o.columns), writeError)) {
      err << "zarnix-cli: " << writeError << "\n";
      return kExitUsage;
    }
  }
  if (o.json) {
    PrintJson(s, ui, target.description, unidentified && !ui.log.empty() ? ui.log.back() : endMessage, out);
  } else if (!unidentified) {
    PrintText(s, ui, o, out);
  }
  if (unidentified) {
    err << "zarnix-cli: " << target.description << ": " << (ui.log.empty() ? "Invalid media " : ui.log.back())
        << "\n";
    return kExitVolumeErrors;
  }
  if (!endMessage.empty()) {
    err << "zarnix-cli: " << OneLine(endMessage) << "\n";
    if (!s.Errors.ErrorText.empty()) err << "  " << s.Errors.ErrorText << " [" << s.Errors.ErrorSource << "]\n";
    return kExitVolumeErrors;
  }
  return kExitOk;
}

}  // namespace zarnix::cli
