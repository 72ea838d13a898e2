// Files the machine's Windows 9x keeps open while it runs (a driver it
// loaded, a data file of a resident program): state/held-open-files.txt,
// one full Windows path a line, as the machine's owner writes it. The
// raw-device emulation lists them in its open-file enumeration, so the
// defragmenter leaves them where they are, as it must on Windows 9x. The
// list names paths, not clusters: a file swapped in under the same path
// while the machine starts is the one held afterwards.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/machine/Machine.h"
#include "platform/vwin32/EmulatedVwin32.h"

namespace zarnix::platform {

std::filesystem::path HeldOpenFilesFile(const Machine& machine);

// The held files on one drive, as the open-file enumeration reports them
// (upper case; opened for reading and writing, not movable).
std::vector<vwin32::OpenFileRecord> HeldOpenFilesOn(const Machine& machine, char letter);

}  // namespace zarnix::platform
