#include "cli/CliOutput.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>

#include "cli/CliPng.h"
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

void WriteMapText(const std::vector<std::uint8_t>& cells, std::int32_t clustersPerCell, int columns,
                  std::ostream& out) {
  if (cells.empty() || columns <= 0) return;
  out << "\nMap: " << cells.size() << " cells, " << clustersPerCell << " clusters per cell\n";
  const auto step = static_cast<std::size_t>(columns);
  for (std::size_t i = 0; i < cells.size(); i += step) {
    std::string row;
    for (std::size_t j = i; j < std::min(cells.size(), i + step); ++j) row += CellChar(cells[j]);
    out << row << "\n";
  }
  out << "Legend: . Empty  : Partial  # Full  F Fixed  S Swap  M MFT  x Frag\n";
}

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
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

std::string MapPng(const std::vector<std::uint8_t>& map, int columns) {
  const int cellSize = 5, pitch = 6;
  const auto cells = static_cast<int>(map.size());
  const int rows = (cells + columns - 1) / columns;
  const int width = columns * pitch + 1, height = std::max(1, rows) * pitch + 1;
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3, 0x80);
  for (int cell = 0; cell < cells; ++cell) {
    const engine::CellColours c = engine::ColoursOfKind(map[static_cast<std::size_t>(cell)], false);
    const int x0 = 1 + (cell % columns) * pitch, y0 = 1 + (cell / columns) * pitch;
    for (int j = 0; j < cellSize; ++j) {
      for (int i = 0; i < cellSize; ++i) {
        const std::uint32_t col = ((i + j) & 1) ? c.A : c.B;
        const std::size_t at = (static_cast<std::size_t>(y0 + j) * static_cast<std::size_t>(width) +
                                static_cast<std::size_t>(x0 + i)) * 3;
        rgb[at] = static_cast<std::uint8_t>(col >> 16);
        rgb[at + 1] = static_cast<std::uint8_t>(col >> 8);
        rgb[at + 2] = static_cast<std::uint8_t>(col);
      }
    }
  }
  return EncodePng(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), rgb);
}

}  // namespace zarnix::cli
