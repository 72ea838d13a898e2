#include "cli/CliOutput.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>

#include "cli/CliAnalyze.h"
#include "engine/MapModel.h"
#include "infra/Report.h"

namespace zarnix::cli {

void CliUi::ShowProgressFraction(double fraction) {
  if (!progress) return;
  const int percent = static_cast<int>(std::lround(std::min(1.0, std::max(0.0, fraction)) * 100));
  if (percent == lastPercent) return;
  lastPercent = percent;
  const int filled = percent * 30 / 100;
  err << "\r[" << std::string(static_cast<std::size_t>(filled), '#')
      << std::string(static_cast<std::size_t>(30 - filled), ' ') << "] " << percent << "%" << std::flush;
}

void CliUi::ServiceUi() {
  if (stop != nullptr && *stop != 0 && state != nullptr) {
    state->Errors.CancelRequested = true;
    state->Errors.UserCancel = true;
  }
}

void CliUi::AddLogLine(const std::string& line) {
  if (!displayName.empty() && !letterName.empty() && line.starts_with(letterName + " ")) {
    log.push_back(displayName + line.substr(letterName.size()));
    return;
  }
  log.push_back(line);
}

void CliUi::EndProgress() {
  if (progress && lastPercent >= 0) err << "\r" << std::string(40, ' ') << "\r" << std::flush;
  lastPercent = -1;
}

char CellChar(std::uint8_t kind) {
  switch (kind) {
    case engine::CellKind::Empty: return '.';
    case engine::CellKind::Partial: return ':';
    case engine::CellKind::Full: return '#';
    case engine::CellKind::Fixed: return 'F';
    case engine::CellKind::Swap: return 'S';
    case engine::CellKind::Mft: return 'M';
    case engine::CellKind::Frag: return 'x';
    case engine::CellKind::Undrawn: return ' ';
    default: return '?';
  }
}

std::vector<engine::LegendEntry> MapLegend(const engine::EngineState& s) {
  std::vector<engine::LegendEntry> legend = engine::LegendEntries(s, false);
  for (engine::LegendEntry& e : legend) {
    while (!e.Word.empty() && e.Word.back() == ' ') e.Word.pop_back();
  }
  return legend;
}

void WriteMapText(const std::vector<std::uint8_t>& cells, std::int32_t clustersPerCell, int columns,
                  const std::vector<engine::LegendEntry>& legend, std::ostream& out) {
  if (cells.empty() || columns <= 0) return;
  out << "\nMap: " << cells.size() << " cells, " << clustersPerCell << " clusters per cell\n";
  const auto step = static_cast<std::size_t>(columns);
  for (std::size_t i = 0; i < cells.size(); i += step) {
    std::string row;
    for (std::size_t j = i; j < std::min(cells.size(), i + step); ++j) row += CellChar(cells[j]);
    out << row << "\n";
  }
  std::string line = "Legend:";
  for (const engine::LegendEntry& e : legend) line += std::string(" ") + CellChar(e.Kind) + " " + e.Word + " ";
  line.pop_back();
  out << line << "\n";
}

Json MapJson(const std::vector<std::uint8_t>& cells, std::int32_t clustersPerCell, int columns,
             const std::vector<engine::LegendEntry>& legend) {
  Json kinds = Json::array();
  for (const engine::LegendEntry& e : legend) {
    kinds.push_back({{"kind", e.Kind}, {"name", e.Word}, {"char", std::string(1, CellChar(e.Kind))}});
  }
  return {{"clustersPerCell", clustersPerCell}, {"columns", columns}, {"legend", kinds}, {"cells", cells}};
}

const char* ListedKind(char tag) {
  switch (tag) {
    case '0': return "fragmented";
    case '1': return "fixed";
    case '2': return "excluded";
    default: return "listed";
  }
}

void WriteListed(const std::vector<CliUi::Listed>& listed, std::ostream& out) {
  if (listed.empty()) return;
  out << "\nFiles listed:\n";
  for (const CliUi::Listed& l : listed) out << ListedKind(l.tag) << "\t" << l.path << "\n";
}

Json ListedJson(const std::vector<CliUi::Listed>& listed) {
  Json files = Json::array();
  for (const CliUi::Listed& l : listed) files.push_back({{"kind", ListedKind(l.tag)}, {"path", l.path}});
  return files;
}

Json ErrorJson(const std::string& endMessage, const ErrorState& e) {
  if (endMessage.empty()) return nullptr;
  return {{"message", OneLine(endMessage)}, {"text", e.ErrorText}, {"source", e.ErrorSource}};
}

std::string LostClustersHint(const std::string& target) {
  return "Correct the volume with: zarnix-cli check " + target + " --fix";
}

std::string DumpJson(const Json& json) {
  // Names on a FAT volume are in its OEM code page, not always UTF-8.
  return json.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

int RefuseCommand(bool json, const std::string& message, int status, std::ostream& out, std::ostream& err) {
  err << "zarnix-cli: " << message << "\n";
  if (json) out << DumpJson(Json{{"error", {{"message", message}, {"exitStatus", status}}}});
  return status;
}

std::string EndMessage(const ErrorState& e) {
  // The conditions in the order the program's report weighs them.
  if (e.DriveFault) return report_text::kDriveFault;
  if (e.OutOfMemory) return report_text::kOutOfMemory;
  if (e.NoSpace) return report_text::kNoSpace;
  if (e.ProcessFault) return report_text::kProcessFault;
  if (e.RegistryFault) return report_text::kRegistryFault;
  if (e.DriveBusy) return report_text::kDriveBusy;
  if (e.StructureError) return report_text::kStructureError;
  if (e.LostFragments) return report_text::kLostFragments;
  if (e.ClusterTooLarge) return report_text::kClusterTooLarge;
  if (e.ErrorOccurred) return ErrorDetectedText(e);
  return {};
}

std::string OneLine(std::string s) {
  for (char& c : s) {
    if (c == '\r') c = '\n';
  }
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\n' && i + 1 < s.size() && s[i + 1] == '\n' && i > 0 && s[i - 1] != '\n') continue;
    out += s[i];
  }
  return out;
}

int ReportUnfinished(const std::string& description, const std::string& endMessage, const ErrorState& e,
                     bool unidentified, const std::string& target, std::ostream& err) {
  if (endMessage.empty()) return kExitOk;
  err << "zarnix-cli: " << description << ": " << OneLine(endMessage) << "\n";
  if (!unidentified && !e.ErrorText.empty() && e.ErrorText != endMessage) {
    err << "  " << e.ErrorText << " [" << e.ErrorSource << "]\n";
  }
  if (e.LostFragments) err << "  " << LostClustersHint(target) << "\n";
  return kExitVolumeErrors;
}

}  // namespace zarnix::cli
