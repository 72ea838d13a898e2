// The file renames and deletes Windows carries out while it starts, before
// any program runs: on the NT family the pairs of the multi-string
// "PendingFileRenameOperations" (source, target; an empty target deletes; a
// target beginning with "!" replaces an existing file); on Windows 9x the
// [rename] lines of WININIT.INI ("NUL=path" deletes, "DEST=SRC" moves SRC
// over DEST). They go through the drives' file services. An operation that
// fails stays pending for the next start; one that is done is taken off the
// list at once, so an interrupted start never repeats it.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "platform/Registry.h"
#include "platform/boot/BootDrives.h"
#include "platform/machine/Edition.h"

namespace zarnix::platform {

inline constexpr const char* kSessionManagerKey = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
inline constexpr const char* kPendingRenamesValue = "PendingFileRenameOperations";
// Renames recorded one value per request (each value a multi-string of
// pairs like the one above), the place the program looks for pending work.
inline constexpr const char* kFileRenameOperationsKey =
    "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\FileRenameOperations";

enum class RenameResult {
  Done,       // renamed or deleted
  NotNeeded,  // the source no longer exists (done by an earlier, interrupted start)
  Failed,     // kept for the next start
};

struct RenameOutcome {
  RenameResult result = RenameResult::Failed;
  std::string text;  // what happened, for the start-up log
};

// "\??\C:\x", "C:\x" -> "C:\x"; empty when the path names no drive.
std::string DrivePathOf(const std::string& written);

// One delayed operation. target empty = delete source. replace: an
// existing target file is deleted first when the source is a file too;
// a folder on either side is never replaced nor replaces.
RenameOutcome ApplyDelayedRename(BootDrives& drives, const std::string& source, const std::string& target,
                                 bool replace);

struct RenameTally {
  int done = 0;
  int kept = 0;
  bool registryFault = false;
};

// The NT family's pending renames (both places), in order.
RenameTally ApplyNtPendingRenames(Registry& registry, BootDrives& drives, std::ostream& out);

// Windows 9x: WININIT.INI in the Windows folder, then renamed WININIT.BAK.
// When lines fail, WININIT.BAK gets the whole file and WININIT.INI keeps
// the failed lines only.
RenameTally ApplyWininit(Edition edition, BootDrives& drives, std::ostream& out);

}  // namespace zarnix::platform
