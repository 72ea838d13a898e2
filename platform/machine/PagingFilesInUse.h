// The paging files Windows holds open while the machine runs: the ones its
// start-up made. Nothing may delete, rename, move or rewrite them until
// the next start; the drive file services answer such a request with the
// sharing error (EBUSY), as Windows does.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/Result.h"

#include "platform/files/DriveFiles.h"
#include "platform/machine/Machine.h"

namespace zarnix::platform {

// Written by the machine's start-up: one full Windows path a line.
std::filesystem::path PagingFilesInUseFile(const Machine& machine);
Result<void> RecordPagingFilesInUse(const Machine& machine, const std::vector<std::string>& paths);
// What the last start-up recorded; empty when it recorded nothing.
std::vector<std::string> PagingFilesInUse(const Machine& machine);

// The drive's file service with the paging files of that drive (full
// paths, any case) held: changing one fails with EBUSY, and it reads as
// held open by another program.
std::unique_ptr<files::DriveFiles> HoldPagingFiles(std::unique_ptr<files::DriveFiles> drive, char letter,
                                                   const std::vector<std::string>& inUse);

}  // namespace zarnix::platform
