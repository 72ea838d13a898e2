// Windows 9x: the start-up copies of the virtual memory setup. The
// program's batch has copied each file Windows holds in the zone into the
// drive's copy folder ("...\ZARN_REN.TMP\~ZAnnnn.TMP"), and WININIT.INI
// then swaps the copy in: "X:\ZARN.TMP=path", "path=copy",
// "copy=X:\ZARN.TMP". Windows would swap in whatever the batch left, so a
// copy that failed (a full drive, a read error) would put an empty or cut
// file in the original's place. This step runs between the batch and
// WININIT.INI: a copy that is not whole has its three lines taken out, so
// the original stays where it is, and gets back the attributes the
// batch's ATTRIB line records (the program cleared them so COPY could see
// the file).
#pragma once

#include <iosfwd>

#include "platform/Registry.h"
#include "platform/boot/BootDrives.h"
#include "platform/machine/Edition.h"

namespace zarnix::platform {

struct ZoneCopyTally {
  int whole = 0;     // copies left for WININIT.INI to swap in
  int withdrawn = 0; // copies not whole: the original stays
  bool failed = false;
};

ZoneCopyTally CheckZoneCopiesAtStartup(Edition edition, Registry& registry, BootDrives& drives, std::ostream& out);

}  // namespace zarnix::platform
