// How the program was asked to start: the arguments it was given decide
// between an interactive start and one of the unattended runs.
#pragma once

#include <cstdint>
#include <string>

#include "infra/Drives.h"

namespace zarnix::app {

enum class StartKind {
  Interactive,  // no argument, or one that is not a mode
  Batch,        // "0"
  Scheduled,    // "1"
  NoList,       // "2": unattended without a drive list
  LowPriority,  // "-": scheduled run at low priority, minimized
  VmStage,      // "^" + stage digit + drive letter
};

inline constexpr std::uint32_t kAboveNormalPriority = 0x8000;
inline constexpr std::uint32_t kBelowNormalPriority = 0x4000;

struct StartRequest {
  StartKind kind = StartKind::Interactive;
  // "+" batch, "*" scheduled, "-" low priority, "" without list; for an
  // interactive start the drive list given on the command line (only when
  // the text is a well-formed list of drive letters), for a restart stage
  // the stage's drive letter.
  std::string CommandLine;
  bool AutoRun = false;
  bool StartupsSuspended = true;
  std::uint32_t PriorityClass = kAboveNormalPriority;
  int VmStage = 0;
  // The run goes through PrepareUnattendedRun.
  bool unattended = false;
};

// Decides the start mode from the trimmed command line. Text that is not
// made of drive letters, colons, blanks and commas is not a drive list: the
// program then starts interactively and works no drive on its own.
StartRequest ParseCommandLine(const std::string& rawCommandLine);

// True when the text names drives only: letters, colons, blanks, commas,
// tabs, and at least one letter.
bool IsDriveListText(const std::string& text);

// The drive letters of a list in the order given ("C: D:" and "cd" both
// give "CD"); characters other than letters are separators.
std::string DriveLettersOf(const std::string& text);

std::string TrimBlanks(const std::string& text);

}  // namespace zarnix::app
