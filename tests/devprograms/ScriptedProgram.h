// zarnix-scripted: the window program with the developer's modes on top,
// for the screenshot scripts and the end-to-end tests. Never installed.
//   --screenshot FILE   a picture of the window after start-up; with
//                       --defrag-first X: after defragmenting drive X: (with
//                       --during-defrag while it moves files), with
//                       --analyze-first X: after analysing it, with
//                       --vm-stage-shot N with the virtual memory setup's
//                       stage panel as stage N ("prep": as the Tools menu's
//                       start) shows it; with --tools-shot KIND:X of the
//                       tools window (ToolsScreenshot.h), with --prefs-shot
//                       TITLE of that preferences page ("TITLE:2" its second
//                       step)
//   --menus-shot DIR    a picture of each menu open, in DIR
//   --script FILE       plays the steps and message-box answers of FILE
//                       (ScriptedRun.h) in place of a person; with
//                       --message-shots DIR a picture of each box answered
//   --demo              sample drives held in memory in place of the
//                       machine's drives
// and everything the installed program takes (--machine DIR, the Windows
// command line).
#pragma once

#include <CLI/CLI.hpp>

#include <string>

#include "app/WindowProgram.h"

namespace zarnix::app {

struct ScriptedOptions {
  WindowStart start;
  std::string screenshot;
  std::string defragFirst;   // a drive letter
  bool duringDefrag = false;  // the picture is taken while files are being moved
  std::string analyzeFirst;  // a drive letter
  std::string toolsShot;
  std::string prefsShot;
  std::string menusShot;     // a folder for a picture of each menu open
  std::string vmStageShot;   // "prep" or a stage number: the stage panel shown
  std::string script;        // steps and answers played instead of a person
  std::string messageShots;  // a folder for a picture of each message box a script answers
  bool demo = false;
};

// The window program's options and the developer's, on `app`.
void DeclareScriptedOptions(CLI::App& app, ScriptedOptions& options);

// Runs the window with the modes the options ask for; the exit status.
int RunScriptedProgram(const char* argv0, const ScriptedOptions& options);

}  // namespace zarnix::app
