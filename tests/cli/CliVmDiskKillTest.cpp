// A virtual machine disk and a zarnix-cli that dies by SIGKILL: the disk
// stays readable by qemu-img with every file as it was, and the qemu-nbd
// the command started ends with it, also when the command died before it
// connected to the server.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include "tests/TestPaths.h"
#include "tests/cli/CliVolumeReadBack.h"
#include "tests/fat/FatImageFixture.h"

using namespace zarnix;
using namespace zarnix::testing;

namespace {

using Contents = std::map<std::string, std::string>;

// Many fragmented files, so that the defragment writes for a while.
Contents BuildFragmentedFat(const fs::path& image) {
  FatImage img = FatImage::Create(image, {.fatBits = 16, .clusters = 20000});
  Contents c;
  for (int round = 0; round < 3; ++round) {
    const std::string dirName = "/D" + std::to_string(round);
    img.MakeDir(dirName);
    img.MakeFragmentedFiles(dirName, 40, 512);
    for (int i = 1; i < 80; i += 2) {
      c[dirName + "/F" + std::to_string(i) + ".DAT"] = std::string(512, static_cast<char>('a' + i % 26));
    }
  }
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + "\n";
  img.AddFile("/LONG.TXT", text);
  c["/LONG.TXT"] = text;
  return c;
}

// Processes other than this test whose command line names the file.
std::vector<pid_t> ProcessesNaming(const fs::path& file) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (pid == ::getpid()) continue;
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    const std::string cmdline((std::istreambuf_iterator<char>(in)), {});
    if (cmdline.find(file.string()) != std::string::npos) found.push_back(pid);
  }
  return found;
}

// Waits (bounded) for every process naming the file to end; those left.
std::vector<pid_t> LeftAfterWaiting(const fs::path& file) {
  std::vector<pid_t> left = ProcessesNaming(file);
  for (int i = 0; i < 500 && !left.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    left = ProcessesNaming(file);
  }
  return left;
}

pid_t StartCli(const std::vector<std::string>& args, const std::string& path, const std::string& tmpdir = "") {
  const std::string program = (test::BinaryDir() / "bin" / "zarnix-cli").string();
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("PATH", path.c_str(), 1);
    if (!tmpdir.empty()) ::setenv("TMPDIR", tmpdir.c_str(), 1);
    ::freopen("/dev/null", "w", stdout);
    ::freopen("/dev/null", "w", stderr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

std::int64_t ModifiedNs(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

void KillAndReap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

std::string HostPath() { return std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"; }

TEST(CliVmDiskKilled, MidDefragTheDiskStaysReadableAndItsServerEnds) {
  TempDir dir;
  const fs::path raw = dir.path() / "v.raw";
  const Contents contents = BuildFragmentedFat(raw);
  const fs::path vm = dir.path() / "guest.qcow2";
  int st = -1;
  RunCommand("qemu-img convert -f raw -O qcow2 " + ShellQuote(raw.string()) + " " + ShellQuote(vm.string()), &st);
  ASSERT_EQ(st, 0);
  ASSERT_TRUE(fs::exists(test::BinaryDir() / "bin" / "zarnix-cli"));

  const std::int64_t untouched = ModifiedNs(vm);
  const pid_t cli = StartCli({"defrag", vm.string(), "--no-map"}, HostPath());
  ASSERT_GT(cli, 0);
  // Killed at the first sign of a write, or whenever it ended first.
  bool ended = false;
  for (int i = 0; i < 30000 && ModifiedNs(vm) == untouched; ++i) {
    int status = 0;
    if (::waitpid(cli, &status, WNOHANG) == cli) {
      ended = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!ended) KillAndReap(cli);
  EXPECT_FALSE(ended) << "the defragment ended before it was killed; nothing was shown";

  const std::vector<pid_t> left = LeftAfterWaiting(vm);
  for (pid_t pid : left) ::kill(pid, SIGKILL);
  EXPECT_TRUE(left.empty()) << "a qemu-nbd outlived the killed command";

  const std::string check = RunCommand("qemu-img check " + ShellQuote(vm.string()) + " 2>&1", &st);
  EXPECT_EQ(st, 0) << check;
  const fs::path back = dir.path() / "back.raw";
  RunCommand("qemu-img convert -O raw " + ShellQuote(vm.string()) + " " + ShellQuote(back.string()), &st);
  ASSERT_EQ(st, 0);
  for (const auto& [path, data] : contents) EXPECT_TRUE(ReadBack(back, path, false) == data) << path << " changed";
}

// The fragmented FAT volume as a qcow2 disk in dir.
fs::path FragmentedQcow2(const fs::path& dir) {
  const fs::path raw = dir / "v.raw";
  BuildFragmentedFat(raw);
  const fs::path vm = dir / "guest.qcow2";
  int st = -1;
  RunCommand("qemu-img convert -f raw -O qcow2 " + ShellQuote(raw.string()) + " " + ShellQuote(vm.string()), &st);
  EXPECT_EQ(st, 0);
  return vm;
}

// A qemu-nbd in bin that marks `started` and waits a second before the
// real one starts serving; false when there is no real one.
bool SlowQemuNbd(const fs::path& bin, const fs::path& started) {
  const std::string real = RunCommand("command -v qemu-nbd");
  if (real.empty()) return false;
  fs::create_directories(bin);
  {
    std::ofstream script(bin / "qemu-nbd");
    script << "#!/bin/sh\n: > " << ShellQuote(started.string()) << "\nsleep 1\nexec "
           << real.substr(0, real.find('\n')) << " \"$@\"\n";
  }
  fs::permissions(bin / "qemu-nbd", fs::perms::owner_all);
  return true;
}

void WaitUntilExists(const fs::path& file) {
  for (int i = 0; i < 5000 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A qemu-nbd that is slow to start serving (a large image being opened):
// the command dies before it connected, and the server must not wait for
// a client forever.
TEST(CliVmDiskKilled, BeforeConnectingTheServerEndsToo) {
  TempDir dir;
  const fs::path vm = FragmentedQcow2(dir.path());
  const fs::path bin = dir.path() / "bin";
  const fs::path started = dir.path() / "started";
  ASSERT_TRUE(SlowQemuNbd(bin, started));

  const pid_t cli = StartCli({"analyze", vm.string()}, bin.string() + ":" + HostPath());
  ASSERT_GT(cli, 0);
  WaitUntilExists(started);
  ASSERT_TRUE(fs::exists(started));
  KillAndReap(cli);

  const std::vector<pid_t> left = LeftAfterWaiting(vm);
  for (pid_t pid : left) ::kill(pid, SIGKILL);
  EXPECT_TRUE(left.empty()) << "qemu-nbd waits for a client that will never come";
}

// Killed while its qemu-nbd still starts, the command cannot remove the
// folder holding the socket; the next command on a virtual machine's disk
// does, and leaves a folder of a live command alone.
TEST(CliVmDiskKilled, ASocketFolderLeftBehindGoesWithTheNextRun) {
  TempDir dir;
  const fs::path vm = FragmentedQcow2(dir.path());
  const fs::path bin = dir.path() / "bin";
  const fs::path tmp = dir.path() / "tmp";
  fs::create_directories(tmp);
  const fs::path started = dir.path() / "started";
  ASSERT_TRUE(SlowQemuNbd(bin, started));
  auto socketFolders = [&] {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(tmp)) {
      if (e.path().filename().string().rfind("zarnix-nbd-", 0) == 0) found.push_back(e.path());
    }
    return found;
  };

  const pid_t cli = StartCli({"analyze", vm.string()}, bin.string() + ":" + HostPath(), tmp.string());
  ASSERT_GT(cli, 0);
  WaitUntilExists(started);
  ASSERT_TRUE(fs::exists(started));
  KillAndReap(cli);
  for (pid_t pid : LeftAfterWaiting(vm)) ::kill(pid, SIGKILL);
  ASSERT_EQ(socketFolders().size(), 1u) << "the killed command left no folder: nothing to clean";

  // A second command that is still starting its server holds a folder too.
  fs::remove(started);
  const pid_t slow = StartCli({"analyze", vm.string()}, bin.string() + ":" + HostPath(), tmp.string());
  WaitUntilExists(started);
  ASSERT_TRUE(fs::exists(started));
  const std::vector<fs::path> whileSlow = socketFolders();
  EXPECT_EQ(whileSlow.size(), 1u) << "the slow command's open did not clean the dead one's folder";

  // The slow command's folder is left alone by a third command, which
  // needs its own server: it runs on a copy of the disk.
  const fs::path copy = dir.path() / "copy.qcow2";
  fs::copy_file(vm, copy);
  const pid_t third = StartCli({"analyze", copy.string()}, HostPath(), tmp.string());
  int status = 0;
  ::waitpid(third, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  int slowStatus = 0;
  ::waitpid(slow, &slowStatus, 0);
  EXPECT_TRUE(WIFEXITED(slowStatus) && WEXITSTATUS(slowStatus) == 0) << "the slow command lost its socket";
  EXPECT_TRUE(socketFolders().empty());
}

}  // namespace
