// Writes inside the machine folder never follow a link planted there: the
// file, its temporary file, a lock file or a folder on the way pointing
// outside is refused, and nothing outside changes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "platform/AtomicFile.h"
#include "platform/NoFollow.h"
#include "tests/platform/NtCtlImageBuilder.h"

namespace zarnix::platform {
namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary, so comparisons see exact bytes, trailing newlines included.
std::string Slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Each test gets a fresh temporary folder holding a machine root with a state folder, and an
// outside tree with a file and a folder for planted links to point at; TearDown removes both.
class NoFollowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = zarnix::testing::MakeTempDir("nofollow");
    root_ = dir_ / "machine";
    outside_ = dir_ / "outside";
    fs::create_directories(root_ / "state");
    fs::create_directories(outside_ / "folder");
    std::ofstream(outside_ / "victim.txt") << "outside content\n";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Everything outside, by relative path and content.
  std::map<std::string, std::string> Outside() const {
    std::map<std::string, std::string> m;
    // The iterator does not follow links, and folders map to "<dir>", so comparing two snapshots
    // catches any entry outside that was added, removed or rewritten.
    for (const auto& e : fs::recursive_directory_iterator(outside_)) {
      m[fs::relative(e.path(), outside_).string()] = e.is_regular_file() ? Slurp(e.path()) : "<dir>";
    }
    return m;
  }

  fs::path dir_, root_, outside_;
};

TEST_F(NoFollowTest, PlantedLinksAreRefusedAndNothingOutsideChanges) {
  struct Case {
    const char* what;
    fs::path link;    // inside the machine
    fs::path target;  // outside
    std::function<Error()> write;
  };
  const fs::path file = root_ / "state" / "request";
  // Each writer turns its result into an Error, so every case calls its write the same way.
  auto replace = [&] {
    auto r = ReplaceBelow(root_, file, "restart\n");
    return r ? Error{} : r.error();
  };
  auto append = [&] {
    auto r = AppendBelow(root_, file, "log line\n");
    return r ? Error{} : r.error();
  };
  auto lock = [&] {
    auto r = OpenLockFileBelow(root_, root_ / "state" / "x.lock");
    return r ? Error{} : r.error();
  };
  auto create = [&] {
    auto r = CreateNewBelow(root_, file, "sample\n");
    return r ? Error{} : r.error();
  };
  // Targets such as new.txt do not exist, so dangling links are covered as well as links to an
  // existing file.
  const Case cases[] = {
      {"replaced file is a link", file, outside_ / "victim.txt", replace},
      {"new file is a dangling link", file, outside_ / "new.txt", create},
      {"new file is a link", file, outside_ / "victim.txt", create},
      {"folder on the way is a link (create)", root_ / "state", outside_ / "folder", create},
      {"temporary file is a link", root_ / "state" / "request.tmp", outside_ / "victim.txt", replace},
      {"temporary file is a dangling link", root_ / "state" / "request.tmp", outside_ / "new.txt", replace},
      {"appended file is a link", file, outside_ / "victim.txt", append},
      {"lock file is a dangling link", root_ / "state" / "x.lock", outside_ / "new.lock", lock},
      {"folder on the way is a link (replace)", root_ / "state", outside_ / "folder", replace},
      {"folder on the way is a link (append)", root_ / "state", outside_ / "folder", append},
      {"folder on the way is a link (lock)", root_ / "state", outside_ / "folder", lock},
  };
  const auto before = Outside();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case starts from an empty state folder. When the link itself stands for state, the
    // folder is not made, so the symlink takes its place.
    fs::remove_all(root_ / "state");
    fs::create_directories(root_);
    if (c.link != root_ / "state") fs::create_directories(root_ / "state");
    fs::create_symlink(c.target, c.link);
    const Error e = c.write();
    // A refusal is checked by its code and its message, not just by a failure.
    EXPECT_EQ(e.code, ELOOP) << e.message;
    EXPECT_NE(e.message.find("is a symbolic link"), std::string::npos) << e.message;
    // Nothing written through the link: the outside tree matches its first snapshot. The next
    // check shows the link was not swapped out by a rename either.
    EXPECT_EQ(Outside(), before);
    EXPECT_TRUE(fs::is_symlink(c.link)) << "the link was replaced, not refused";
  }
}

TEST_F(NoFollowTest, OrdinaryWritesStillWork) {
  const fs::path file = root_ / "state" / "request";
  // A temporary file left by a crash must not block the replace, and it is gone afterwards.
  std::ofstream(root_ / "state" / "request.tmp") << "leftover of a crash";
  ASSERT_TRUE(ReplaceBelow(root_, file, "one\n"));
  ASSERT_TRUE(AppendBelow(root_, file, "two\n"));
  EXPECT_EQ(Slurp(file), "one\ntwo\n");
  EXPECT_FALSE(fs::exists(root_ / "state" / "request.tmp"));
  // Folders made on the way, none followed.
  ASSERT_TRUE(OpenFolderBelow(root_, root_ / "a" / "b", true));
  EXPECT_TRUE(fs::is_directory(root_ / "a" / "b"));
  // Both of these take the machine root as their last argument, so they also stop at any link
  // below it.
  auto replaced = ReplaceFileAtomically(root_ / "a" / "b" / "f", "x", root_);
  EXPECT_TRUE(replaced.ok()) << replaced.error().message;
  FileLock held(root_ / "a" / "l.lock", FileLock::Mode::Exclusive, root_);
  EXPECT_TRUE(held.Held()) << held.Error();
  // A new file only where nothing is: what is there stays as it is.
  const fs::path sample = root_ / "c" / "d" / "sample.txt";
  auto created = CreateNewBelow(root_, sample, "first\n");
  ASSERT_TRUE(created) << created.error().message;
  // Success with true means the file was made. The second call succeeds with false and leaves the
  // first content in place.
  EXPECT_TRUE(*created);
  created = CreateNewBelow(root_, sample, "second\n");
  ASSERT_TRUE(created) << created.error().message;
  EXPECT_FALSE(*created);
  EXPECT_EQ(Slurp(sample), "first\n");
  // The time is read back through stat, with no link followed, and compared as whole seconds.
  ASSERT_TRUE(SetTimesBelow(root_, sample, 1'000'000'000));
  struct stat st {};
  ASSERT_EQ(::stat(sample.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1'000'000'000);
  // The root itself may be reached through a link: that is the user's choice.
  fs::create_symlink(root_, dir_ / "alias");
  EXPECT_TRUE(ReplaceBelow(dir_ / "alias", dir_ / "alias" / "state" / "request", "three\n"));
  EXPECT_EQ(Slurp(file), "three\n");
}

}  // namespace
}  // namespace zarnix::platform
