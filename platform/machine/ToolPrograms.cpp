#include "platform/machine/ToolPrograms.h"

#include <unistd.h>

#include <filesystem>

namespace zarnix::platform {
namespace {

// In order of preference: the desktops' own viewers first, generic ones last.
constexpr const char* kLogViewers[] = {"gnome-logs", "ksystemlog", "xfce4-log-viewer", "lxqt-log-viewer"};
constexpr const char* kSystemMonitors[] = {"gnome-system-monitor", "plasma-systemmonitor", "ksysguard",
                                           "mate-system-monitor",  "xfce4-taskmanager",    "lxtask",
                                           "qps"};

template <std::size_t N>
std::string FirstFound(const char* const (&names)[N], const std::function<std::string(const std::string&)>& find) {
  for (const char* name : names) {
    std::string path = find(name);
    if (!path.empty()) return path;
  }
  return {};
}

}  // namespace

std::string FindOnPath(const std::string& name, const std::string& pathList) {
  if (name.empty() || name.find('/') != std::string::npos) return {};
  std::size_t start = 0;
  while (start <= pathList.size()) {
    std::size_t end = pathList.find(':', start);
    if (end == std::string::npos) end = pathList.size();
    const std::string folder = pathList.substr(start, end - start);
    // An empty entry would mean the current folder: never searched.
    if (!folder.empty() && folder[0] == '/') {
      const std::filesystem::path candidate = std::filesystem::path(folder) / name;
      std::error_code ec;
      if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) {
        return candidate.string();
      }
    }
    start = end + 1;
  }
  return {};
}

std::map<std::string, std::string> DefaultToolPrograms(const std::function<std::string(const std::string&)>& find) {
  std::map<std::string, std::string> tools;
  if (std::string viewer = FirstFound(kLogViewers, find); !viewer.empty()) tools["EVENTVWR.EXE"] = viewer;
  if (std::string monitor = FirstFound(kSystemMonitors, find); !monitor.empty()) tools["PERFMON.EXE"] = monitor;
  return tools;
}

}  // namespace zarnix::platform
