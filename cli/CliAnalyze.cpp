#include "cli/CliAnalyze.h"

#include <cmath>
#include <cstdio>
#include <ostream>
#include <sstream>

#include "cli/CliPng.h"
#include "cli/CliTarget.h"
#include "engine/EngineState.h"
#include "engine/MapModel.h"
#include "engine/VolumePass.h"
#include "fat/FatReaderBackend.h"
#include "fat/SectorReader.h"
#include "infra/Report.h"
#include "platform/AtomicFile.h"
#include "platform/ondisk/LittleEndian.h"

namespace zarnix::cli {
namespace {

constexpr const char* kUsage =
    "usage: zarnix-cli analyze TARGET [--json] [--png FILE] [--no-map] [--columns N] [--cells N]\n"
    "                          [--drive X:] [--machine DIR]\n"
    "  TARGET  a FAT volume image, IMAGE:N for partition N of a disk image,\n"
    "          or a drive letter (D:) of the machine\n";

// Collects what the pass shows, and draws a progress bar on a terminal.
struct CliUi : engine::EngineUi {
  std::ostream& err;
  bool progress;
  std::vector<std::string> log;
  struct Listed {
    char tag;
    std::string path;
    std::int32_t index;
  };
  std::vector<Listed> listed;
  engine::FragmentationBar bar;
  int lastPercent = -1;

  CliUi(std::ostream& e, bool p) : err(e), progress(p) {}
  void AddLogLine(const std::string& line) override { log.push_back(line); }
  void ListFile(char tag, const std::string& path, std::int32_t index) override {
    listed.push_back({tag, path, index});
  }
  void ShowFragmentationBar(const engine::FragmentationBar& b) override { bar = b; }
  void ShowProgressFraction(double fraction) override {
    if (!progress) return;
    const int percent = static_cast<int>(std::lround(std::min(1.0, std::max(0.0, fraction)) * 100));
    if (percent == lastPercent) return;
    lastPercent = percent;
    const int filled = percent * 30 / 100;
    err << "\r[" << std::string(static_cast<std::size_t>(filled), '#')
        << std::string(static_cast<std::size_t>(30 - filled), ' ') << "] " << percent << "%" << std::flush;
  }
  void EndProgress() {
    if (progress && lastPercent >= 0) err << "\r" << std::string(40, ' ') << "\r" << std::flush;
  }
};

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

// The system's end-of-operation message for the error state, "" when none.
std::string EndMessage(const ErrorState& e) {
  if (e.StructureError) return report_text::kStructureError;
  if (e.LostFragments) return report_text::kLostFragments;
  if (e.DriveFault) return report_text::kDriveFault;
  if (e.OutOfMemory) return report_text::kOutOfMemory;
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

std::string MapPng(const engine::EngineState& s, int columns) {
  const int cellSize = 5, pitch = 6;
  const auto cells = static_cast<int>(s.MapCells.size());
  const int rows = (cells + columns - 1) / columns;
  const int width = columns * pitch + 1, height = std::max(1, rows) * pitch + 1;
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3, 0x80);
  for (int cell = 0; cell < cells; ++cell) {
    const engine::CellColours c = engine::ColoursOfKind(s.MapCells[static_cast<std::size_t>(cell)], false);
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
  if (o.showMap && !s.MapCells.empty()) {
    out << "\nMap: " << s.MapCells.size() << " cells, " << s.ClustersPerCell << " clusters per cell\n";
    for (std::size_t i = 0; i < s.MapCells.size(); i += static_cast<std::size_t>(o.columns)) {
      std::string row;
      for (std::size_t j = i; j < std::min(s.MapCells.size(), i + static_cast<std::size_t>(o.columns)); ++j) {
        row += CellChar(s.MapCells[j]);
      }
      out << row << "\n";
    }
    out << "Legend: . Empty  : Partial  # Full  F Fixed  S Swap  x Frag\n";
  }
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

bool LooksLikeNtfs(platform::BlockDevice& dev) {
  std::vector<std::uint8_t> head(11);
  return dev.SizeBytes() >= 11 && dev.ReadAt(0, head) == 0 &&
         std::string(reinterpret_cast<const char*>(head.data()) + 3, 8) == "NTFS    ";
}

}  // namespace

int RunAnalyze(const AnalyzeOptions& o, std::ostream& out, std::ostream& err) {
  std::string error;
  OpenedTarget target = OpenTarget(o.target, o.machine, error);
  if (!target.device) {
    err << "zarnix-cli: " << error << "\n";
    return kExitUsage;
  }
  if (LooksLikeNtfs(*target.device)) {
    err << "zarnix-cli: " << target.description << ": NTFS volumes are not analyzed by this command yet\n";
    return kExitUsage;
  }
  fat::DeviceSectorReader reader(*target.device);
  fat::FatReaderBackend backend(reader);
  CliUi ui(err, o.progress);
  engine::EngineState s;
  // A bare image is worked the way Windows 98 SE works a FAT volume; a
  // machine's drive the way its edition does.
  s.IsWinNT = target.isWinNT;
  s.Ui = &ui;
  s.DriveName = target.driveLetter ? std::string(1, target.driveLetter) + ":" : o.driveName;
  s.DriveRoot = s.DriveName + "\\";
  s.MapCellCount = o.cells;
  s.FullAnalysis = true;
  s.DefragRequested = false;
  engine::PassServices services;
  services.Backend = &backend;
  engine::VolumePass(s, services);
  ui.EndProgress();

  // An unidentified drive leaves its text in the log list and a stop.
  const bool unidentified = s.DiskTotalClusters == 0 && s.Errors.CancelRequested && !s.Errors.ErrorOccurred;
  const std::string endMessage = unidentified ? std::string() : EndMessage(s.Errors);

  if (!o.pngFile.empty() && !unidentified) {
    std::string writeError;
    if (!platform::ReplaceFileAtomically(o.pngFile, MapPng(s, o.columns), writeError)) {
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
  if (args[0] != "analyze") {
    err << "zarnix-cli: unknown command \"" << args[0] << "\"\n" << kUsage;
    return kExitUsage;
  }
  AnalyzeOptions o;
  o.progress = errIsTerminal;
  auto number = [&](const std::string& text, int lo, int hi, int& value) {
    try {
      std::size_t used = 0;
      const int v = std::stoi(text, &used);
      if (used != text.size() || v < lo || v > hi) return false;
      value = v;
      return true;
    } catch (...) {
      return false;
    }
  };
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= args.size()) return false;
      into = args[++i];
      return true;
    };
    std::string v;
    if (a == "--json") {
      o.json = true;
    } else if (a == "--no-map") {
      o.showMap = false;
    } else if (a == "--png") {
      if (!value(o.pngFile)) {
        err << "zarnix-cli: --png needs a file name\n";
        return kExitUsage;
      }
    } else if (a == "--columns" || a == "--cells") {
      if (!value(v) || !number(v, 1, a == "--columns" ? 4096 : 1 << 22, a == "--columns" ? o.columns : o.cells)) {
        err << "zarnix-cli: " << a << " needs a positive number\n";
        return kExitUsage;
      }
    } else if (a == "--machine") {
      if (!value(o.machine)) {
        err << "zarnix-cli: --machine needs a folder\n";
        return kExitUsage;
      }
    } else if (a == "--drive") {
      if (!value(v) || v.size() < 1 || !std::isalpha(static_cast<unsigned char>(v[0])) ||
          (v.size() > 1 && v.substr(1) != ":")) {
        err << "zarnix-cli: --drive needs a drive letter such as D:\n";
        return kExitUsage;
      }
      o.driveName = std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(v[0])))) + ":";
    } else if (!a.empty() && a[0] == '-') {
      err << "zarnix-cli: unknown option " << a << "\n" << kUsage;
      return kExitUsage;
    } else if (o.target.empty()) {
      o.target = a;
    } else {
      err << "zarnix-cli: more than one target\n" << kUsage;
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
