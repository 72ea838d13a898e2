#include "system/restart/CloseApplications.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace zarnix::system::restart {

namespace {

constexpr std::size_t kPrefixLength = 9;
constexpr int kCloseWaitSeconds = 3;

constexpr std::array<std::string_view, 16> kKeepList = {
    "Accessabi", "BlackICE ", "Click for", "ConSeal P", "Explorer",  "VirusScan", "NetDDE Ag", "Norton An",
    "McAfee Fi", "Permanent", "Centinel ", "Socket No", "Sygate Pe", "Log Viewe", "VShieldWi", "WINMGMT"};
constexpr std::array<std::string_view, 3> kNeverAsked = {"McAfee Fi", "POProxy", "Socket No"};
constexpr std::array<std::string_view, 4> kSkippedTitles = {"Zarnix", "Power Meter", "Program Manager",
                                                            "Spooler Process"};

// A prefix shorter than nine characters matches only a title of exactly
// that text, because the title's first nine characters are what is compared.
template <std::size_t N>
bool FirstNineIn(const std::string& title, const std::array<std::string_view, N>& list) {
  const std::string_view head = std::string_view(title).substr(0, kPrefixLength);
  return std::find(list.begin(), list.end(), head) != list.end();
}

}  // namespace

bool OnKeepList(const std::string& title) { return FirstNineIn(title, kKeepList); }

bool NeverAskedToClose(const std::string& title) { return FirstNineIn(title, kNeverAsked); }

std::vector<WindowRecord> ListTopWindows(ClosingServices& services) {
  std::vector<WindowRecord> list;
  const Result<std::vector<platform::host::HostProcess>> running = services.programs.Running();
  if (!running || running.value().empty()) return list;
  for (const platform::host::TopWindow& w : services.windows.TopWindows()) {
    const bool ours = std::any_of(running.value().begin(), running.value().end(), [&](const auto& p) {
      return w.pid != 0 && p.id == static_cast<std::int64_t>(w.pid);
    });
    if (!ours) continue;
    std::string title = w.caption;
    // Another copy of this program is never closed.
    if (title.rfind("Zarnix", 0) == 0) title = "Zarnix";
    if (title.empty() || std::find(kSkippedTitles.begin(), kSkippedTitles.end(), title) != kSkippedTitles.end()) {
      continue;
    }
    list.push_back({w.handle, title, w.pid});
  }
  return list;
}

std::vector<WindowRecord> ScanTopWindowsClose(ClosingServices& services) {
  std::vector<WindowRecord> list = ListTopWindows(services);
  bool asked = false;
  for (const WindowRecord& w : list) {
    if (NeverAskedToClose(w.Title)) continue;
    // A window that does not take part in the close protocol is left as
    // it is; it is reported below like one that refused.
    asked = services.windows.AskToClose(w.Handle) || asked;
  }
  if (!asked) return list;
  services.waitSeconds(kCloseWaitSeconds);
  return ListTopWindows(services);
}

bool CloseApplications(ClosingServices& services, bool report) {
  services.showStatus("Closing applications...");
  const std::vector<WindowRecord> left = ScanTopWindowsClose(services);
  bool closed = true;
  for (const WindowRecord& w : left) {
    if (OnKeepList(w.Title)) continue;
    closed = false;
    if (report) services.showMsg(w.Title + " did not close.");
    break;
  }
  services.showStatus("");
  return closed;
}

}  // namespace zarnix::system::restart
