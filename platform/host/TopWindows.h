// The top-level windows of the host's X display, for the Active windows
// view: the window manager's client list when one publishes it, else the
// root window's children that carry a name. Without a display the list
// is empty. Closing only ever asks a window to close through the
// WM_DELETE_WINDOW protocol; no client is killed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zarnix::platform::host {

struct TopWindow {
  std::uint32_t handle = 0;
  std::string caption;     // _NET_WM_NAME, else WM_NAME; empty when it has none
  std::string modulePath;  // /proc/<_NET_WM_PID>/exe; empty when unknown
  std::uint32_t pid = 0;   // _NET_WM_PID; 0 when the window does not tell
};

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;
  virtual std::vector<TopWindow> TopWindows() = 0;
  // Sends WM_DELETE_WINDOW when the window lists it in WM_PROTOCOLS;
  // false (nothing sent) otherwise or when the window is gone.
  virtual bool AskToClose(std::uint32_t handle) = 0;
};

class X11WindowSystem final : public WindowSystem {
 public:
  // display: an X display name; empty means $DISPLAY.
  explicit X11WindowSystem(std::string display = {}) : display_(std::move(display)) {}
  std::vector<TopWindow> TopWindows() override;
  bool AskToClose(std::uint32_t handle) override;

 private:
  std::string display_;
};

}  // namespace zarnix::platform::host
