// Runs a shell command the way the program tests start the programs: its
// standard output and error together, and its exit status.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace zarnix::testing {

struct Ran {
  int status = -1;  // -1 when the command could not run or was killed
  std::string output;
};

inline Ran RunShell(const std::string& command) {
  Ran r;
  if (FILE* p = ::popen((command + " 2>&1").c_str(), "r")) {
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    const int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  return r;
}

}  // namespace zarnix::testing
