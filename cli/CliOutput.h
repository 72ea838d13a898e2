// What the command-line front end shows of a pass, shared by its commands:
// the collector of the pass's display calls (message lines, listed files,
// the fragmentation bar, a progress bar on a terminal), the map as text and
// as a PNG picture, JSON strings, and the end-of-operation message.
#pragma once

#include <csignal>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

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
  void ShowProgressFraction(double fraction) override;
  // Clears the progress bar's line.
  void EndProgress();
};

char CellChar(std::uint8_t kind);
// The map as rows of `columns` characters, with its heading and legend.
void WriteMapText(const std::vector<std::uint8_t>& cells, std::int32_t clustersPerCell, int columns,
                  std::ostream& out);
// The map as a PNG picture, `columns` cells a row.
std::string MapPng(const std::vector<std::uint8_t>& cells, int columns);
std::string JsonString(const std::string& s);
// The system's end-of-operation message for the error state, "" when none.
std::string EndMessage(const ErrorState& e);
// The message with its blank-line paragraph breaks folded for a terminal.
std::string OneLine(std::string s);

}  // namespace zarnix::cli
