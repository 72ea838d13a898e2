// The socket folders a killed program leaves behind are removed by the
// next open of a virtual machine's disk, and nothing else is: not a live
// program's folder, not a folder holding something of another's, not a
// link, not a folder without an owner record.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "MachineTestSupport.h"
#include "platform/NbdSocketFolder.h"

namespace zarnix::platform {
namespace {

using namespace zarnix::platform::testing;

// A folder made by a child process that then dies by SIGKILL, as a
// program killed while qemu-nbd starts leaves it.
fs::path FolderOfAKilledProcess(const fs::path& root) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    NbdSocketFolder folder(root);
    const std::string path = folder.Path().string();
    (void)!::write(pipeFds[1], path.data(), path.size());
    ::raise(SIGKILL);
    ::_exit(1);
  }
  ::close(pipeFds[1]);
  char buf[4096];
  const ssize_t got = ::read(pipeFds[0], buf, sizeof buf);
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (got <= 0 || !WIFSIGNALED(status)) return {};
  return fs::path(std::string(buf, static_cast<std::size_t>(got)));
}

TEST(NbdSocketFolderTest, OnlyFoldersOfEndedOwnersAreRemoved) {
  TempDir tmp;
  const fs::path root = tmp / "tmp";
  const fs::path elsewhere = tmp / "elsewhere";
  fs::create_directories(root);
  fs::create_directories(elsewhere);

  const fs::path dead = FolderOfAKilledProcess(root);
  ASSERT_FALSE(dead.empty());
  ASSERT_TRUE(fs::is_directory(dead));
  std::ofstream(dead / "disk.sock") << "";  // the socket qemu-nbd made

  const fs::path withMore = FolderOfAKilledProcess(root);
  std::ofstream(withMore / "note.txt") << "someone's";

  const fs::path opened = FolderOfAKilledProcess(root);
  fs::permissions(opened, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);

  const fs::path linked = FolderOfAKilledProcess(root);
  const fs::path target = elsewhere / linked.filename();
  fs::rename(linked, target);
  fs::create_directory_symlink(target, root / "zarnix-nbd-LINK00");

  const fs::path longName = FolderOfAKilledProcess(root);
  fs::rename(longName, root / "zarnix-nbd-ABCDEFG");

  ASSERT_EQ(::mkdir((root / "zarnix-nbd-NOREC0").c_str(), 0700), 0);

  // The process id of a live process, but recorded with another start
  // time: the id was given again to a new process after the owner ended.
  ASSERT_EQ(::mkdir((root / "zarnix-nbd-REUSED").c_str(), 0700), 0);
  std::ofstream(root / "zarnix-nbd-REUSED" / "owner") << ::getpid() << " 1\n";

  NbdSocketFolder live(root);
  ASSERT_FALSE(live.Path().empty());

  EXPECT_EQ(RemoveAbandonedSocketFolders(root), 2);
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_FALSE(fs::exists(root / "zarnix-nbd-REUSED"));
  EXPECT_TRUE(fs::exists(withMore / "note.txt"));
  EXPECT_TRUE(fs::is_directory(opened));
  EXPECT_TRUE(fs::is_symlink(root / "zarnix-nbd-LINK00"));
  EXPECT_TRUE(fs::exists(target / "owner"));
  EXPECT_TRUE(fs::is_directory(root / "zarnix-nbd-ABCDEFG"));
  EXPECT_TRUE(fs::is_directory(root / "zarnix-nbd-NOREC0"));
  EXPECT_TRUE(fs::is_directory(live.Path()));
  // Nothing more goes on a second look.
  EXPECT_EQ(RemoveAbandonedSocketFolders(root), 0);
}

TEST(NbdSocketFolderTest, AFolderGoesWithItsObject) {
  TempDir tmp;
  fs::path made;
  {
    NbdSocketFolder folder(tmp.Path());
    made = folder.Path();
    ASSERT_FALSE(made.empty());
    EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all);
  }
  EXPECT_FALSE(fs::exists(made));
  // A root that does not exist gives no folder, and no crash.
  NbdSocketFolder none(tmp / "missing");
  EXPECT_TRUE(none.Path().empty());
  EXPECT_EQ(RemoveAbandonedSocketFolders(tmp / "missing"), 0);
}

}  // namespace
}  // namespace zarnix::platform
