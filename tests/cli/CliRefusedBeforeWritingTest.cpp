// zarnix-cli defrag refuses, before anything reaches the volume, what would
// otherwise be found out too late: a picture path it cannot write, options
// of a virtual memory stage given without one, and another host process
// writing the image at the same time.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "cli/CliAnalyze.h"
#include "tests/cli/CliRun.h"
#include "tests/fat/FatImageFixture.h"

using namespace zarnix;
using namespace zarnix::testing;

namespace {

// A FAT16 image with fragmented files, so that a defragment would write.
fs::path FragmentedImage(const TempDir& dir) {
  FatImage img = FatImage::Create(dir.path() / "v.img", {.fatBits = 16, .clusters = 5000});
  img.MakeDir("/FRAG");
  img.MakeFragmentedFiles("/FRAG", 8, 512);
  return img.path();
}

// A child process that holds the file open for writing and then sleeps,
// ended (by its id) with the object.
class Writer {
 public:
  explicit Writer(const fs::path& file) {
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND);
      if (fd < 0) ::_exit(3);
      ::execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
      ::_exit(4);
    }
  }
  ~Writer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t Pid() const { return pid_; }
  // True once the child runs sleep, with the file open since before exec.
  bool WaitUntilHolding() const {
    for (int i = 0; i < 200; ++i) {
      std::ifstream comm("/proc/" + std::to_string(pid_) + "/comm");
      std::string name;
      if (std::getline(comm, name) && name == "sleep") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace

TEST(CliRefusedBeforeWriting, PicturePathThatCannotBeWritten) {
  TempDir dir;
  const fs::path image = FragmentedImage(dir);
  const std::vector<std::uint8_t> before = ReadWholeFile(image);
  fs::create_directories(dir.path() / "a-folder");
  struct Case {
    const char* what;
    std::vector<std::string> option;
  };
  const Case cases[] = {
      {"missing folder", {"--png", (dir.path() / "missing" / "after.png").string()}},
      {"a folder in the file's place", {"--png", (dir.path() / "a-folder").string()}},
      {"the map before, into a file used as a folder", {"--png-before", (image / "before.png").string()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"defrag", image.string(), "--no-map"};
    args.insert(args.end(), c.option.begin(), c.option.end());
    const CliRun r = RunCli(args);
    EXPECT_EQ(r.code, cli::kExitUsage) << r.err;
    EXPECT_NE(r.err.find("Cannot write"), std::string::npos) << r.err;
    EXPECT_TRUE(ReadWholeFile(image) == before) << "the volume was written";
  }
  // A writable path: the defragment runs and writes it.
  const CliRun ok = RunCli({"defrag", image.string(), "--no-map", "--png", (dir.path() / "after.png").string()});
  EXPECT_EQ(ok.code, cli::kExitOk) << ok.err;
  EXPECT_TRUE(fs::exists(dir.path() / "after.png"));
}

// These only steer a stage of the virtual memory setup; a plain defragment
// would run without them as if they had not been given.
TEST(CliRefusedBeforeWriting, StageOptionsWithoutAStage) {
  TempDir dir;
  const fs::path image = FragmentedImage(dir);
  const std::vector<std::uint8_t> before = ReadWholeFile(image);
  const std::vector<std::vector<std::string>> cases = {
      {"--paging-file", "C:\\PAGEFILE.SYS"},
      {"--unattended"},
      {"--after-shrink"},
      {"--new-paging-mb", "64"},
      {"--min-paging-mb", "48"},
  };
  for (const auto& option : cases) {
    SCOPED_TRACE(option.front());
    std::vector<std::string> args = {"defrag", image.string(), "--no-map"};
    args.insert(args.end(), option.begin(), option.end());
    const CliRun r = RunCli(args);
    EXPECT_EQ(r.code, cli::kExitUsage) << r.err;
    EXPECT_NE(r.err.find("zarnix-cli: " + option.front() + " requires --vm-stage"), std::string::npos) << r.err;
    EXPECT_TRUE(ReadWholeFile(image) == before) << "the volume was written";
  }
}

TEST(CliRefusedBeforeWriting, ImageAnotherProcessHoldsOpenForWriting) {
  TempDir dir;
  const fs::path image = FragmentedImage(dir);
  const std::vector<std::uint8_t> before = ReadWholeFile(image);
  {
    Writer writer(image);
    ASSERT_GT(writer.Pid(), 0);
    ASSERT_TRUE(writer.WaitUntilHolding());
    const CliRun r = RunCli({"defrag", image.string(), "--no-map"});
    EXPECT_NE(r.code, cli::kExitOk);
    EXPECT_NE(r.err.find("open for writing by process " + std::to_string(writer.Pid()) + " (sleep)"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(ReadWholeFile(image) == before) << "the volume was written";
    // Reading beside a writer is allowed: the analysis goes ahead.
    EXPECT_EQ(RunCli({"analyze", image.string(), "--no-map"}).code, cli::kExitOk);
  }
  // The writer gone, the defragment runs.
  EXPECT_EQ(RunCli({"defrag", image.string(), "--no-map"}).code, cli::kExitOk);
  EXPECT_FALSE(ReadWholeFile(image) == before);
}
