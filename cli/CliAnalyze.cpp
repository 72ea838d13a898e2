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

constexpr const char* kUsage =
    "usage: zarnix-cli analyze TARGET [--json] [--png FILE] [--no-map] [--columns N] [--cells N]\n"
    "                          [--drive X:] [--machine DIR] [--edition NAME]\n"
    "       zarnix-cli defrag TARGET [--dry-run] [--no-strategic] [--json] [--png-before FILE] [--png FILE]\n"
    "                          [--no-map]"
    " [--columns N] [--cells N] [--drive X:] [--machine DIR] [--edition NAME]\n"
    "  TARGET     a FAT or NTFS volume image, IMAGE:N for partition N of a disk image,\n"
    "             or a drive letter (D:) of the machine (--machine DIR or ZARNIX_MACHINE)\n"
    "  --edition  the Windows the program behaves as: 95, 95OSR2, 98, 98SE, Me, NT4, 2000, XP;\n"
    "             by default the machine's edition for a drive letter, 98SE for a FAT image,\n"
    "             XP for an NTFS image\n"
    "  --dry-run  open the volume read-only and write nothing: on FAT, list the moves a\n"
    "             defragment would make and show the map it would leave; on NTFS, analyze\n"
    "             and list the fragmented files a defragment would make whole\n"
    "  --no-strategic  pack every file toward the start, the last free run too (by default\n"
    "             the last free run is kept and the files near the end may stay there)\n"
    "  defrag shows a progress bar on a terminal, the map before and after, the\n"
    "  statistics lines and a summary of the clusters moved and the time taken.\n"
    "  Exit status: 0 done, 1 the volume has errors or the pass stopped, 2 bad arguments\n"
    "  or a target that cannot be opened.\n";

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

int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool errIsTerminal) {
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    (args.empty() ? err : out) << kUsage;
    return args.empty() ? kExitUsage : kExitOk;
  }
  if (args[0] == "defrag") return RunDefragCli(args, out, err, errIsTerminal, kUsage);
  if (args[0] != "analyze") {
    err << "zarnix-cli: unknown command \"" << args[0] << "\"\n" << kUsage;
    return kExitUsage;
  }
  AnalyzeOptions o;
  o.progress = errIsTerminal;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--png") {
      if (!TakeOptionValue(args, i, o.pngFile)) {
        err << "zarnix-cli: --png needs a file name\n";
        return kExitUsage;
      }
    } else if (TakeCommonOption(args, i, o, err, kUsage) == OptionResult::Failed) {
      return kExitUsage;
    }
  }
  if (o.target.empty()) {
    err << "zarnix-cli: analyze needs a target\n" << kUsage;
    return kExitUsage;
  }
  return RunAnalyze(o, out, err);
}

}  // namespace zarnix::cli
