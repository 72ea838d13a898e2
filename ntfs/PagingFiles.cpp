#include "ntfs/PagingFiles.h"

namespace zarnix::ntfs {

std::vector<std::string> PagingFileLines(const std::vector<PagingFileRecord>& table) {
  std::vector<std::string> lines;
  for (const PagingFileRecord& r : table) {
    if (r.Kind == 8) continue;
    const std::string& path = r.Path.empty() ? r.Root : r.Path;
    lines.push_back(path + " " + std::to_string(r.MinMB) + " " + std::to_string(r.MaxMB));
  }
  return lines;
}

bool WritePagingFiles(platform::Registry& reg, const std::vector<PagingFileRecord>& table, ErrorState& errors) {
  if (!reg.KeyExists(platform::RegRoot::LocalMachine, kMemoryManagementKey) ||
      reg.SetValue(platform::RegRoot::LocalMachine, kMemoryManagementKey, "PagingFiles",
                   platform::RegValue::Multi(PagingFileLines(table))) != platform::kRegOk) {
    SetRegistryFault(errors, "NSP");
    return false;
  }
  return true;
}

}  // namespace zarnix::ntfs
