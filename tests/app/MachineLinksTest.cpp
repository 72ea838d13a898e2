// The programs as a user starts them, on a machine folder where a symbolic
// link was planted in place of a file or folder they write: the log, a
// folder on the log's way, a registry file's temporary file, a lock file,
// the state folder. Each link points outside the machine; nothing outside
// may change, and the refusal must be told. A registry key nested far past
// the registry's limit must end no program with a crash.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "tests/TestPaths.h"
#include "tests/support/TextFiles.h"

namespace {

namespace fs = std::filesystem;

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += (c == '\'') ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct Ran {
  int status = -1;  // exit code, or -signal
  std::string output;
};

Ran RunShell(const std::string& command) {
  Ran r;
  if (FILE* p = ::popen((command + " 2>&1").c_str(), "r")) {
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    const int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : (WIFSIGNALED(st) ? -WTERMSIG(st) : -1);
  }
  return r;
}

using zarnix::testing::ReadText;

class MachineLinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v mkfs.fat >/dev/null 2>&1") != 0) GTEST_SKIP() << "mkfs.fat missing";
    bin_ = zarnix::test::BinaryDir() / "bin";
    for (const char* p : {"zarnix", "zarnix-machine", "dudozav"}) {
      if (!fs::exists(bin_ / p)) GTEST_SKIP() << p << " not built";
    }
    dir_ = zarnix::test::BinaryDir() / "test-app-links" /
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "outside" / "folder");
    std::ofstream(dir_ / "outside" / "victim.txt") << "outside content\n";
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // A fresh machine with a small FAT image as D:.
  fs::path MakeMachine(const std::string& name) {
    const fs::path m = dir_ / name;
    const fs::path image = dir_ / (name + "-d.img");
    EXPECT_EQ(RunShell(Quote((bin_ / "zarnix-machine").string()) + " --machine " + Quote(m.string()) + " init").status, 0);
    EXPECT_EQ(RunShell("mkfs.fat -C -F 16 -s 1 " + Quote(image.string()) + " 8192").status, 0);
    EXPECT_EQ(RunShell(Quote((bin_ / "zarnix-machine").string()) + " --machine " + Quote(m.string()) + " add-drive D: " +
                  Quote(image.string()))
                  .status,
              0);
    fs::create_directories(m / "drives" / "C" / "Program Files" / "Zarnix");
    return m;
  }

  // zarnix D:, zarnix-machine boot and dudozav r, one after the other.
  std::vector<Ran> RunPrograms(const fs::path& m) {
    const std::string machine = " --machine " + Quote(m.string());
    return {
        RunShell("env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen " + Quote((bin_ / "zarnix").string()) +
            machine + " D:"),
        RunShell(Quote((bin_ / "zarnix-machine").string()) + machine + " boot"),
        RunShell(Quote((bin_ / "dudozav").string()) + machine + " r"),
    };
  }

  std::map<std::string, std::string> Outside() const {
    std::map<std::string, std::string> m;
    for (const auto& e : fs::recursive_directory_iterator(dir_ / "outside")) {
      m[fs::relative(e.path(), dir_ / "outside").string()] = e.is_regular_file() ? ReadText(e.path()) : "<dir>";
    }
    return m;
  }

  fs::path bin_, dir_;
};

TEST_F(MachineLinksTest, PlantedLinksLeadNoWriteOutsideAndAreReported) {
  struct Case {
    const char* what;
    fs::path inside;  // relative to the machine folder
    const char* outside;
  };
  const Case cases[] = {
      {"the log file", "drives/C/Program Files/Zarnix/Zarnix.log", "victim.txt"},
      {"a folder on the log's way", "drives/C/Program Files/Zarnix", "folder"},
      {"a registry file's temporary file", "registry/HKEY_LOCAL_MACHINE.reg.tmp", "victim.txt"},
      {"a lock file", "registry/HKEY_LOCAL_MACHINE.lock", "new.lock"},
      {"the state folder", "state", "folder"},
  };
  const auto before = Outside();
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path m = MakeMachine("m" + std::to_string(i++));
    fs::remove_all(m / c.inside);
    fs::create_symlink(dir_ / "outside" / c.outside, m / c.inside);
    std::string all;
    for (const Ran& r : RunPrograms(m)) {
      EXPECT_GE(r.status, 0) << "a program crashed:\n" << r.output;
      all += r.output;
    }
    EXPECT_EQ(Outside(), before) << all;
    EXPECT_NE(all.find("is a symbolic link; refused"), std::string::npos) << all;
    EXPECT_TRUE(fs::is_symlink(m / c.inside));
  }
}

TEST_F(MachineLinksTest, KeyNestedFarPastTheLimitEndsNoProgramWithACrash) {
  const fs::path m = MakeMachine("deep");
  std::string text = ReadText(m / "registry" / "HKEY_LOCAL_MACHINE.reg");
  text += "\r\n[HKEY_LOCAL_MACHINE";
  for (int i = 0; i < 100000; ++i) text += "\\k";
  text += "]\r\n\"Deep\"=dword:00000001\r\n";
  std::ofstream(m / "registry" / "HKEY_LOCAL_MACHINE.reg", std::ios::binary | std::ios::trunc) << text;
  for (const Ran& r : RunPrograms(m)) {
    EXPECT_GE(r.status, 0) << "a program crashed:\n" << r.output;
  }
  // The file, served read-only, is left as it was.
  EXPECT_EQ(ReadText(m / "registry" / "HKEY_LOCAL_MACHINE.reg"), text);
}

}  // namespace
