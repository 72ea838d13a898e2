// The host's memory as /proc/meminfo gives it. Every figure of one reading
// comes from the same text, so total and free always describe the same
// memory at the same moment.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/Result.h"

namespace zarnix::platform::host {

struct MemoryFigures {
  std::uint64_t totalBytes = 0;      // MemTotal; 0 = unknown
  std::uint64_t availableBytes = 0;  // MemAvailable (older kernels: free + buffers + cached), never above total
  std::uint64_t swapTotalBytes = 0;
  std::uint64_t swapFreeBytes = 0;   // never above swapTotalBytes
  std::uint64_t cacheBytes = 0;      // Cached + Buffers: the file cache
};

// Reads the fields it knows from meminfo text; fields it lacks stay 0.
// EINVAL when the text has no MemTotal line.
Result<MemoryFigures> ParseMeminfo(std::string_view text);

// The file's text (the host's /proc/meminfo unless told otherwise).
Result<std::string> ReadProcText(const std::filesystem::path& path);

}  // namespace zarnix::platform::host
