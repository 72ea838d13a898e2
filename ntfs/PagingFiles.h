// The list of paging files Windows NT creates at start-up, written to the
// machine's registry from the virtual memory setup's table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "infra/ErrorState.h"
#include "platform/Registry.h"

namespace zarnix::ntfs {

inline constexpr const char* kMemoryManagementKey =
    "System\\CurrentControlSet\\Control\\Session Manager\\Memory Management";

// One entry of the paging-file table (Kind 8 entries are not paging files
// Windows creates and are left out of the list).
struct PagingFileRecord {
  std::int32_t Kind = 0;
  // Whole megabytes, 64-bit: a size typed on the page may exceed 2 GB.
  std::int64_t MinMB = 0;
  std::int64_t MaxMB = 0;
  std::string Root;  // first path text
  std::string Path;  // second path text; used when set
};

// The "PagingFiles" lines: path, minimum and maximum size in MB.
std::vector<std::string> PagingFileLines(const std::vector<PagingFileRecord>& table);

// Writes "PagingFiles" (tag "NSP"); a key or value that cannot be written
// raises the registry fault and gives false.
bool WritePagingFiles(platform::Registry& reg, const std::vector<PagingFileRecord>& table, ErrorState& errors);

}  // namespace zarnix::ntfs
