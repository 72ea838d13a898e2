#include "platform/files/host/HostPathOf.h"

#include <string>

namespace zarnix::platform::files {
namespace {

// Deeper than this is no path the program ever names; the walk stops there.
constexpr int kMaxComponents = 64;

}  // namespace

std::optional<std::filesystem::path> HostPathOf(DriveFiles& files, const std::filesystem::path& root,
                                                std::string_view windowsPath) {
  if (windowsPath.size() < 2 || windowsPath[1] != ':') return std::nullopt;
  std::filesystem::path host = root;
  std::string prefix(windowsPath.substr(0, 2));
  std::size_t at = 3;
  for (int depth = 0; at < windowsPath.size() && depth < kMaxComponents; ++depth) {
    std::size_t end = windowsPath.find_first_of("\\/", at);
    if (end == std::string_view::npos) end = windowsPath.size();
    if (end > at) {
      prefix += "\\";
      prefix += windowsPath.substr(at, end - at);
      FileInfo info;
      if (files.Stat(prefix, info) != 0) return std::nullopt;
      host /= info.name;
    }
    at = end + 1;
  }
  if (at < windowsPath.size()) return std::nullopt;
  return host;
}

}  // namespace zarnix::platform::files
