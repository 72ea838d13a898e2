// Windows' own tools that the menus start: which program each item names
// on each Windows family, when a Windows 9x machine offers it, and what the
// program does in its place on a machine that maps no host program to it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/menus/MenuTree.h"

namespace zarnix::app::menus {

// What stands in for a Windows program that the machine does not map.
enum class OwnEquivalent { None, MachineSummary, TemporaryFiles, CheckDisk };

// Where the file lies whose presence offers a tool on Windows 9x.
enum class ToolFolder { WindowsDir, SystemDir, Msconfig, Msinfo };

struct WindowsTool {
  int index;               // SysTools_(index)
  const char* caption;     // Windows 9x caption (and the NT family's, unless ntCaption)
  const char* ntCaption;   // "" when the same
  const char* ntProgram;   // "" when the program is a path worked out on the machine
  const char* program9x;
  bool shownOnNt;          // the design's visibility, kept on the NT family
  ToolFolder folder;       // with file: what must exist on Windows 9x
  const char* file;
  OwnEquivalent own;
};

std::span<const WindowsTool> WindowsToolTable();

// The folders the tools' paths are made from.
std::string MsconfigPath(const MenuFacts& facts);
std::string MsinfoPath(const MenuFacts& facts);

// Whether SysTools_(index) is offered on the machine.
bool WindowsToolShown(const MenuFacts& facts, int index);
// Whether any item of the table is shown on this machine.
bool AnyWindowsToolShown(const MenuFacts& facts);
// The caption SysTools_(index) carries on the machine.
std::string WindowsToolCaption(const MenuFacts& facts, int index);

// One start of a Windows program: the program as Windows names it and its
// arguments, each one argument whatever blanks it holds.
struct ProgramLaunch {
  std::string program;             // "eventvwr.exe", "C:\WINDOWS\SYSTEM\sysedit.exe"
  std::vector<std::string> args;
  OwnEquivalent own = OwnEquivalent::None;
};

// The launch SysTools_(index) asks for on the machine.
ProgramLaunch WindowsToolLaunch(const MenuFacts& facts, int index);

// The upper-case file name a machine maps ("C:\WINDOWS\SYSTEM\sysedit.exe" gives "SYSEDIT.EXE").
std::string ProgramKey(const std::string& program);
// The program's name as messages give it ("sysedit.exe").
std::string ProgramFileName(const std::string& program);

// "… is not available on this machine." for the program.
std::string NotAvailableText(const std::string& program);

}  // namespace zarnix::app::menus
