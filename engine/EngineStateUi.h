// What the engine shows while it works: map cells, the in-use and log lists,
// progress figures, the fragmentation bar and the legend. The window program
// and the command-line front end implement it; every method has a do-nothing
// default so a test or a batch run only overrides what it watches.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zarnix::engine {

// One entry of the legend under the map, in drawing order.
struct LegendEntry {
  std::uint8_t Kind = 0;
  std::string Word;  // "Empty ", "Partial ", ...
};

// The fragmentation bar as the model decides it; the window turns Numerator /
// Denominator into pixels with FragmentationBarInnerHeight (MapModel.h).
struct FragmentationBar {
  bool Shown = false;           // the inner bar is visible (some chain is fragmented)
  std::int32_t Percent = 0;     // caption figure before "% frag."
  std::int64_t Numerator = 0;   // fragmented chains
  std::int64_t Denominator = 0; // all chains
};

class EngineUi {
 public:
  virtual ~EngineUi() = default;

  // Map box.
  virtual void ClearMap() {}
  virtual void DrawCell(std::int32_t /*cell*/, std::uint8_t /*kind*/) {}
  virtual void RefreshMap() {}
  virtual void DrawLegend(const std::vector<LegendEntry>& /*entries*/) {}
  virtual void ShowFragmentationBar(const FragmentationBar& /*bar*/) {}
  virtual void ClearDriveDisplay() {}
  virtual void ShowWrittenNotice(bool /*show*/) {}

  // Lists of the main window.
  virtual void ClearLists() {}
  virtual void ListFile(char /*tag*/, const std::string& /*path*/, std::int32_t /*fileIndex*/) {}
  virtual void AddLogLine(const std::string& /*line*/) {}

  // Progress panel.
  virtual void SetProgressPhase(const std::string& /*caption*/, const std::string& /*name1*/,
                                const std::string& /*name2*/) {}
  virtual void SetProgressValues(const std::string& /*value1*/, const std::string& /*value2*/) {}
  virtual void ShowFragmentsLeft(std::int32_t /*count*/) {}
  // A move of the file's clusters completed (a file may be moved more
  // than once in a pass; a summary counts files apart from moves).
  virtual void FileMoved(std::int32_t /*fileIndex*/) {}
  // The file a move works on: panelText for the progress panel (its path,
  // or "..." for a small file), path for the status line.
  virtual void ShowMovingFile(const std::string& /*panelText*/, const std::string& /*path*/) {}
  // Fraction 0..1 of the current phase, for a progress bar (cli, window).
  virtual void ShowProgressFraction(double /*fraction*/) {}

  // An OK/Cancel question of an attended run; true for OK. Without a
  // display the answer is Cancel, which changes nothing.
  virtual bool AskOkCancel(const std::string& /*text*/) { return false; }

  // Lets pending window events run; a Stop pressed meanwhile sets
  // CancelRequested in the engine's error state.
  virtual void ServiceUi() {}
};

// A shared do-nothing instance for states that have no display attached.
EngineUi& NullEngineUi();

}  // namespace zarnix::engine
