// Windows makes its paging files while it starts, after the delayed
// renames and before any program runs: each file the paging-file list
// names ("PagingFiles" on the NT family, system.ini's [386Enh] on Windows
// 9x) is created, grown or cut to its initial size. On a volume image the
// file is grown a piece at a time through the drive's file service, so its
// clusters are really allocated; a drive without room for it is reported
// and the start-up goes on without it.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "platform/Registry.h"
#include "platform/boot/BootDrives.h"
#include "platform/machine/Machine.h"

namespace zarnix::platform {

struct PagingFileRequest {
  std::string path;           // "E:\pagefile.sys"
  std::uint64_t initialMB = 0;
};

// The files the machine's paging-file list asks for at this start.
// A drive listed without sizes (or with 0) is sized as Windows would size
// it: half again the machine's memory.
std::vector<PagingFileRequest> PagingFilesToCreate(const Machine& machine, Registry& registry, BootDrives& drives);

// Creates, grows or cuts each; false when a drive could not be written.
bool CreatePagingFiles(const Machine& machine, Registry& registry, BootDrives& drives, std::ostream& out);

}  // namespace zarnix::platform
