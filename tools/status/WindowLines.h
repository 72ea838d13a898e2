// Which top-level windows the Active windows view lists, and how: the
// program's own windows, the shell's and the spooler's are left out, as
// are windows without a caption.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/TopWindows.h"

namespace zarnix::tools {

struct WindowLine {
  std::string text;  // caption, or caption & "  (" & module path & ")"
  std::uint32_t handle = 0;
};

std::vector<WindowLine> ActiveWindowLines(const std::vector<platform::host::TopWindow>& windows);

}  // namespace zarnix::tools
