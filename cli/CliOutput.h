// What the command-line front end shows of a pass, shared by its commands:
// the collector of the pass's display calls (message lines, listed files,
// the fragmentation bar, a progress bar on a terminal), the map as text and
// as a PNG picture, JSON strings, and the end-of-operation message.
#pragma once

#include <csignal>
#include <cstdint>
#include <iosfwd>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/EngineState.h"
#include "engine/EngineStateUi.h"
#include "infra/ErrorState.h"

namespace zarnix::cli {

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

  // A stop asked for from outside (Ctrl-C) reaches the pass here, where
  // it polls; both may be null.
  volatile std::sig_atomic_t* stop = nullptr;
  engine::EngineState* state = nullptr;

  CliUi(std::ostream& e, bool p) : err(e), progress(p) {}
  void ServiceUi() override;
  // A line that begins with `letterName` ("C:") begins with `displayName`
  // instead, when that is set: a bare image is named by its file.
  std::string letterName;
  std::string displayName;
  void AddLogLine(const std::string& line) override;
  void ListFile(char tag, const std::string& path, std::int32_t index) override {
    listed.push_back({tag, path, index});
  }
  void ShowFragmentationBar(const engine::FragmentationBar& b) override { bar = b; }
  // The files a pass moved, each once however often it was moved.
  std::set<std::int32_t> movedFiles;
  void FileMoved(std::int32_t fileIndex) override { movedFiles.insert(fileIndex); }
  void ShowProgressFraction(double fraction) override;
  // Clears the progress bar's line.
  void EndProgress();
};

using Json = nlohmann::ordered_json;

char CellChar(std::uint8_t kind);
// The legend entries of the pass (the words the window shows: "Page" on
// NT editions, "Swap" on Windows 9x), for the text and JSON maps.
std::vector<engine::LegendEntry> MapLegend(const engine::EngineState& s);
// The map as rows of `columns` characters, with its heading and legend.
void WriteMapText(const std::vector<std::uint8_t>& cells, std::int32_t clustersPerCell, int columns,
                  const std::vector<engine::LegendEntry>& legend, std::ostream& out);
// The map for JSON: clusters per cell, columns, the legend (each kind's
// code, name and text character) and the cells as kind codes.
Json MapJson(const std::vector<std::uint8_t>& cells, std::int32_t clustersPerCell, int columns,
             const std::vector<engine::LegendEntry>& legend);
// What a listed file's tag means: "fragmented", "fixed" or "excluded".
const char* ListedKind(char tag);
// The files the pass listed, "<kind>\t<path>" under a heading; nothing
// for an empty list.
void WriteListed(const std::vector<CliUi::Listed>& listed, std::ostream& out);
Json ListedJson(const std::vector<CliUi::Listed>& listed);
// The error object of --json output: null when the pass ended well.
Json ErrorJson(const std::string& endMessage, const ErrorState& e);
// The one step out of a refusal for lost fragments.
std::string LostClustersHint(const std::string& target);
// The JSON text, two-space indented, bytes that are no UTF-8 replaced.
std::string DumpJson(const Json& json);
// A command that could not start: the message on the error stream
// ("zarnix-cli: ..."), and with --json an object holding it on `out`.
int RefuseCommand(bool json, const std::string& message, int status, std::ostream& out, std::ostream& err);
// The system's end-of-operation message for the error state, "" when none.
std::string EndMessage(const ErrorState& e);
// The message with its blank-line paragraph breaks folded for a terminal.
std::string OneLine(std::string s);
// A pass that did not finish, on the error stream: "zarnix-cli: <target>:
// <end message>", the error's own text and source when they say more
// (unless nothing was identified), and the way out of lost clusters.
// Returns the exit status (kExitVolumeErrors); kExitOk when endMessage is
// empty. Every command that writes a volume ends this way, so a refusal
// reads the same whichever command met it.
int ReportUnfinished(const std::string& description, const std::string& endMessage, const ErrorState& e,
                     bool unidentified, const std::string& target, std::ostream& err);

}  // namespace zarnix::cli
