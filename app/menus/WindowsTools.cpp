/*
 * Holds the table of Windows' tools and answers three questions for any SysTools_ index: whether
 * the machine offers it, which caption it carries, and which program it starts. Every lookup goes
 * through ToolAt, which matches the row's index field rather than its position, and an unknown
 * index gives false, an empty caption or an empty launch. Items 4 and 5 are offered by the files
 * present on both families. Every other item follows its design flag on NT and its file on Windows
 * 9x. Where a row names no program, the path is worked out from the folders in MenuFacts.
 */
#include "app/menus/WindowsTools.h"

#include <cctype>

namespace zarnix::app::menus {
namespace {

// An empty program means a path worked out on the machine (MsconfigPath,
// MsinfoPath, the system folder's sysedit.exe).
constexpr WindowsTool kTools[] = {
    {0, "&Automatic skip driver", "&Event viewer", "eventvwr.exe", "asd.exe", true, ToolFolder::WindowsDir, "ASD.EXE",
     OwnEquivalent::None},
    {1, "&Disk cleanup...", "", "Cleanmgr.exe", "Cleanmgr.exe", true, ToolFolder::WindowsDir, "CLEANMGR.EXE",
     OwnEquivalent::TemporaryFiles},
    {2, "&File signature verification...", "", "sigverif.exe", "sigverif.exe", true, ToolFolder::WindowsDir,
     "SIGVERIF.EXE", OwnEquivalent::None},
    {3, "&Registry checker", "", "Scanregw.exe", "Scanregw.exe", false, ToolFolder::WindowsDir, "SCANREGW.EXE",
     OwnEquivalent::None},
    {4, "System &configuration utility...", "", "", "msconfig.exe", false, ToolFolder::Msconfig, "",
     OwnEquivalent::None},
    {5, "System &configuration editor...", "", "", "", false, ToolFolder::SystemDir, "SYSEDIT.EXE",
     OwnEquivalent::None},
    {6, "System &File checker...", "", "sfc.exe", "sfc.exe", false, ToolFolder::SystemDir, "SFC.EXE",
     OwnEquivalent::None},
    {7, "System &information...", "", "", "", true, ToolFolder::Msinfo, "", OwnEquivalent::MachineSummary},
    {8, "&Update information...", "", "qfecheck.exe", "qfecheck.exe", false, ToolFolder::WindowsDir, "QFECHECK.EXE",
     OwnEquivalent::None},
    {9, "&Version conflict...", "", "vcmui.exe", "vcmui.exe", false, ToolFolder::WindowsDir, "VCMUI.EXE",
     OwnEquivalent::None},
};

// Linear search on the index field, so the rows may be reordered without changing what an index
// means.
const WindowsTool* ToolAt(int index) {
  for (const WindowsTool& t : kTools) {
    if (t.index == index) return &t;
  }
  return nullptr;
}

bool MsconfigExists(const MenuFacts& facts) { return facts.fileExists(MsconfigPath(facts)); }

// Used only off the NT family: the row's file joined to the folder its ToolFolder names, or the
// computed path for msconfig and msinfo.
bool PresentOn9x(const MenuFacts& facts, const WindowsTool& tool) {
  switch (tool.folder) {
    case ToolFolder::WindowsDir:
      return facts.fileExists(facts.windowsDir + "\\" + tool.file);
    case ToolFolder::SystemDir:
      return facts.fileExists(facts.systemDir + "\\" + tool.file);
    case ToolFolder::Msconfig:
      return MsconfigExists(facts);
    case ToolFolder::Msinfo:
      return facts.fileExists(MsinfoPath(facts));
  }
  // Reached only for a value outside the four folders.
  return false;
}

}  // namespace

std::span<const WindowsTool> WindowsToolTable() { return kTools; }

std::string MsconfigPath(const MenuFacts& facts) {
  // For example, windowsDir "C:\WINDOWS" on NT gives
  // "C:\WINDOWS\pchealth\helpctr\binaries\msconfig.exe", while 9x looks in the system folder.
  return facts.nt ? facts.windowsDir + "\\pchealth\\helpctr\\binaries\\msconfig.exe"
                  : facts.systemDir + "\\MSCONFIG.EXE";
}

std::string MsinfoPath(const MenuFacts& facts) {
  const std::string shared = "\\Microsoft Shared\\MSINFO\\MSINFO32.EXE";
  // On 9x the common files folder is built from the drive: "C:" gives "C:\Program Files\Common
  // Files\Microsoft Shared\MSINFO\MSINFO32.EXE".
  return facts.nt ? facts.commonFilesDir + shared : facts.windowsDrive + "\\Program Files\\Common Files" + shared;
}

bool WindowsToolShown(const MenuFacts& facts, int index) {
  const WindowsTool* tool = ToolAt(index);
  if (tool == nullptr) return false;
  // The configuration utility and, failing it, the configuration editor
  // follow the files on both families.
  if (index == 4) return MsconfigExists(facts);
  // The editor is offered only when the utility is absent, so at most one of items 4 and 5 shows.
  if (index == 5) return !MsconfigExists(facts) && facts.fileExists(facts.systemDir + "\\SYSEDIT.EXE");
  // On NT no file is checked; the row's design flag decides.
  return facts.nt ? tool->shownOnNt : PresentOn9x(facts, *tool);
}

bool AnyWindowsToolShown(const MenuFacts& facts) {
  for (const WindowsTool& t : kTools) {
    // Stops at the first shown tool.
    if (WindowsToolShown(facts, t.index)) return true;
  }
  return false;
}

std::string WindowsToolCaption(const MenuFacts& facts, int index) {
  const WindowsTool* tool = ToolAt(index);
  if (tool == nullptr) return {};
  // The NT caption wins only on NT and only when it is not empty: index 0 shows "&Event viewer" on
  // NT and "&Automatic skip driver" on 9x.
  return facts.nt && *tool->ntCaption != '\0' ? tool->ntCaption : tool->caption;
}

ProgramLaunch WindowsToolLaunch(const MenuFacts& facts, int index) {
  ProgramLaunch launch;
  const WindowsTool* tool = ToolAt(index);
  if (tool == nullptr) return launch;
  launch.own = tool->own;
  // A named program is used as it stands. Index 4 on 9x starts "msconfig.exe" by name, while on NT
  // its empty name falls through to MsconfigPath.
  const char* named = facts.nt ? tool->ntProgram : tool->program9x;
  if (*named != '\0') {
    launch.program = named;
  } else if (index == 4) {
    launch.program = MsconfigPath(facts);
  } else if (index == 5) {
    launch.program = facts.systemDir + "\\sysedit.exe";
  } else if (index == 7) {
    launch.program = MsinfoPath(facts);
  }
  return launch;
}

std::string ProgramFileName(const std::string& program) {
  // Cuts after the last backslash or slash; a name with neither is returned whole.
  const std::size_t cut = program.find_last_of("\\/");
  return cut == std::string::npos ? program : program.substr(cut + 1);
}

std::string ProgramKey(const std::string& program) {
  std::string key = ProgramFileName(program);
  // The cast to unsigned char keeps toupper's argument in range for bytes above 127.
  for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return key;
}

std::string NotAvailableText(const std::string& program) {
  // Only the file name appears, so "C:\WINDOWS\SYSTEM\sysedit.exe" gives "sysedit.exe is not
  // available on this machine."
  return ProgramFileName(program) + " is not available on this machine.";
}

}  // namespace zarnix::app::menus
