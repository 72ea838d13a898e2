// What the sibling-library routines need from the host: running a checker
// program from an argument vector (never a shell) and reading the kernel's
// text tables under /proc. Tests hand the routines a fake.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zarnix::platform::ntctl {

class HostServices {
 public:
  virtual ~HostServices() = default;
  // Runs argv[0] (searched on PATH) with the arguments, calling onLine for
  // each line it writes (stdout and stderr). Returns its exit status, or -1
  // when it could not be started or did not end normally.
  virtual int RunProgram(const std::vector<std::string>& argv,
                         const std::function<void(const std::string&)>& onLine) = 0;
  // The text of a file under /proc ("net/tcp", "meminfo"); nullopt when it
  // cannot be read or names anything outside /proc.
  virtual std::optional<std::string> ReadProcFile(const std::string& relativePath) = 0;
};

class LinuxHostServices final : public HostServices {
 public:
  explicit LinuxHostServices(std::string procRoot = "/proc") : procRoot_(std::move(procRoot)) {}
  int RunProgram(const std::vector<std::string>& argv,
                 const std::function<void(const std::string&)>& onLine) override;
  std::optional<std::string> ReadProcFile(const std::string& relativePath) override;

 private:
  std::string procRoot_;
};

}  // namespace zarnix::platform::ntctl
