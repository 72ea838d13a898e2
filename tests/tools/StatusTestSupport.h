// What the status view tests share: a small machine with a host-folder C:
// (enough for the network library check and the LAN session store), and
// child processes the test starts and alone may end.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/host/HostDriveFiles.h"
#include "platform/machine/LanSessions.h"
#include "tests/TestPaths.h"
#include "tools/ToolMachine.h"

extern char** environ;

namespace zarnix::tools::test {

class StatusMachine final : public ToolMachine {
 public:
  // The folder carries the process id: ctest runs tests side by side.
  explicit StatusMachine(const std::string& name)
      : dir_(zarnix::test::BinaryDir() / "status-tests" / (name + "-" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "C" / "WINDOWS" / "SYSTEM32");
    std::filesystem::create_directories(dir_ / "C" / "WINDOWS" / "SYSTEM");
    std::filesystem::create_directories(dir_ / "state");
  }
  ~StatusMachine() override {
    c_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::filesystem::path& Dir() const { return dir_; }
  std::filesystem::path CDrive() const { return dir_ / "C"; }

  std::vector<char> ListedDrives() override { return {'C'}; }
  Result<platform::files::DriveFiles*> Files(char letter, bool) override {
    if (letter != 'C') return Error::WithCode(ENOENT, "no drive");
    if (!c_) {
      platform::files::FileStatus st = 0;
      c_ = platform::files::OpenHostDrive(CDrive(), st);
      if (!c_) return Error::FromErrno(st, "C:");
    }
    return c_.get();
  }
  void Release() override { c_.reset(); }
  std::int32_t BytesPerSector(char) override { return 0; }
  bool HeldOpen(const std::string&) override { return false; }
  std::string TempFolder() override { return "C:\\TEMP"; }
  std::string InternetCacheFolder() override { return {}; }
  std::string WindowsFolder() override { return "C:\\WINDOWS"; }
  std::int64_t StartTime() override { return 0; }
  Result<std::vector<platform::UrlCacheEntry>> UrlCacheEntries() override {
    return std::vector<platform::UrlCacheEntry>{};
  }
  Result<void> DeleteUrlCacheEntry(const std::string&) override { return Ok(); }
  std::optional<platform::LanSessions> LanSessionStore() override { return platform::LanSessions(LanSessionFile()); }
  std::filesystem::path LanSessionFile() const { return platform::LanSessions::FileIn(dir_ / "state"); }
  std::filesystem::path MachineProgramsFile() override { return dir_ / "state" / "programs.txt"; }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<platform::files::DriveFiles> c_;
};

// A child process of the test, ended and reaped when the object goes.
class Child {
 public:
  explicit Child(std::vector<std::string> argv, const std::vector<std::string>& env = {}) {
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> envText;
    for (char** e = environ; *e != nullptr; ++e) envText.emplace_back(*e);
    envText.insert(envText.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (std::string& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (::posix_spawnp(&pid_, args[0], nullptr, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
  }
  ~Child() {
    if (pid_ <= 0 || reaped_) return;
    // Asked first, so a server can remove its lock files; forced if it lingers.
    ::kill(pid_, SIGTERM);
    if (!EndsWithin(std::chrono::seconds(3))) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t Pid() const { return pid_; }
  // True when the child ended within the time; its status is then kept.
  bool EndsWithin(std::chrono::milliseconds limit) {
    if (reaped_) return true;
    const auto until = std::chrono::steady_clock::now() + limit;
    do {
      if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
        reaped_ = true;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < until);
    return false;
  }
  bool Running() { return !EndsWithin(std::chrono::milliseconds(0)); }
  int Status() const { return status_; }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

inline std::string ExeOf(std::int64_t pid) {
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  return ec ? std::string() : p.string();
}

}  // namespace zarnix::tools::test
