#include "platform/HostAllocation.h"

#include <sys/stat.h>

namespace zarnix::platform {

std::optional<std::uint64_t> AllocatedBytes(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || st.st_blocks < 0) return std::nullopt;
  // st_blocks counts 512-byte units whatever the file system's block size.
  return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

}  // namespace zarnix::platform
