// Host-facing sibling routines: check disk through an argument vector,
// the connection table and the cache size from /proc texts.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "ntfs/SiblingSystem.h"
#include "tests/ntfs/NtfsTestSupport.h"

namespace zarnix::ntfs {
namespace {

using zarnix::testing::Quote;
using zarnix::testing::RunTool;

// Answers ReadProcFile from the `files` map, keyed by the name as the routine asks for it
// ("net/tcp", "meminfo"); a name not in the map gives no value, and RunProgram returns -1 for any
// program.
class FakeProc final : public platform::ntctl::HostServices {
 public:
  std::map<std::string, std::string> files;
  int RunProgram(const std::vector<std::string>&, const std::function<void(const std::string&)>&) override { return -1; }
  std::optional<std::string> ReadProcFile(const std::string& p) override {
    auto it = files.find(p);
    return it == files.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
};

TEST(SiblingSystemTest, NetStatListsConnectionsFromProc) {
  FakeProc proc;
  proc.files["net/tcp"] =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:0277 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1\n"
      "   1: 0F02000A:C350 22D8B85D:01BB 01 00000000:00000000 00:00000000 00000000  1000        0 2\n"
      "   2: garbage\n";
  // State 07 here comes out as an empty state column, as the last expected line shows.
  proc.files["net/udp"] =
      "  sl  local_address rem_address   st\n"
      "   0: 00000000:0044 00000000:0000 07 00000000:00000000 00:00000000 00000000     0        0 3\n";
  // The 128-bit address prints as eight groups; its last word 01000000 gives the final group 1,
  // and port 0016 is 22.
  proc.files["net/tcp6"] =
      "  sl  local_address                         remote_address                        st\n"
      "   0: 00000000000000000000000001000000:0016 00000000000000000000000000000000:0000 0A 0\n";
  std::vector<std::string> got;
  ASSERT_TRUE(NetStat(proc, false, [&](const std::string& line) {
    got.push_back(line);
    return 1;
  }));
  ASSERT_EQ(got.size(), 5u);
  // The first line is a two-byte count, 4 then 0, of the connection lines after it.
  EXPECT_EQ(got[0], std::string("\x04\x00", 2));  // four lines follow
  EXPECT_EQ(got[1], "TCP\t127.0.0.1:631\t0.0.0.0:0\tLISTENING");
  EXPECT_EQ(got[2], "TCP\t10.0.2.15:50000\t93.184.216.34:443\tESTABLISHED");
  EXPECT_EQ(got[3], "TCP\t[0:0:0:0:0:0:0:1]:22\t[0:0:0:0:0:0:0:0]:0\tLISTENING");
  EXPECT_EQ(got[4], "UDP\t0.0.0.0:68\t0.0.0.0:0\t");
  // A routine result of 0 stops the listing.
  int calls = 0;
  // The second call returns 0, so the listing stops after two lines though more remain.
  NetStat(proc, false, [&](const std::string&) { return ++calls < 2 ? 1 : 0; });
  EXPECT_EQ(calls, 2);
  FakeProc none;
  // With no /proc texts at all NetStat reports failure.
  EXPECT_FALSE(NetStat(none, false, [](const std::string&) { return 1; }));
}

TEST(SiblingSystemTest, CacheSizeFromMeminfo) {
  FakeProc proc;
  proc.files["meminfo"] = "MemTotal:  8000000 kB\nBuffers:  1000 kB\nCached:   250000 kB\nSwapCached: 7 kB\n";
  // Buffers plus Cached, in kB, times 1024: 251000 × 1024 = 257024000; SwapCached is not counted.
  EXPECT_EQ(GetCacheSize(proc), (1000 + 250000) * 1024LL);
  FakeProc none;
  EXPECT_EQ(GetCacheSize(none), 0);
}

TEST(SiblingSystemTest, ProcReadsStayInsideProc) {
  platform::ntctl::LinuxHostServices host;
  EXPECT_TRUE(host.ReadProcFile("meminfo").has_value());
  // A relative path climbing out of /proc, or an absolute path, reads nothing.
  EXPECT_FALSE(host.ReadProcFile("../etc/passwd").has_value());
  EXPECT_FALSE(host.ReadProcFile("/etc/passwd").has_value());
  EXPECT_GT(GetCacheSize(host), 0);
}

TEST(SiblingSystemTest, CheckdiskRunsTheCheckerOnTheImageOnly) {
  const auto dir = zarnix::testing::MakeTempDir("chk");
  // A name a shell would split and run: passed as one argument it is just a name.
  const std::filesystem::path marker = std::filesystem::current_path() / "zarnix-check-marker";
  std::filesystem::remove(marker);
  // The semicolon would end the command in a shell; the marker file shows whether it did.
  const auto image = dir / "fat image; touch zarnix-check-marker";
  int rc = -1;
  // An 8 MiB FAT16 image (8192 one-KiB blocks) with one sector per cluster.
  RunTool("mkfs.fat -C -F 16 -s 1 " + Quote(image.string()) + " 8192 >/dev/null 2>&1", &rc);
  ASSERT_EQ(rc, 0);
  platform::ntctl::LinuxHostServices host;
  std::vector<std::int32_t> last;
  std::vector<std::string> out;
  ASSERT_TRUE(Checkdisk(host, image.string(), "FAT", false, false, false,
                        [&](std::int32_t a, std::int32_t b, std::int32_t c) {
                          last = {a, b, c};
                          return 1;
                        },
                        &out));
  ASSERT_EQ(last.size(), 3u);
  EXPECT_EQ(last[0], 100);
  EXPECT_EQ(last[2], 0);  // a fresh volume is clean
  // No marker, so the image path reached the checker as one argument.
  EXPECT_FALSE(std::filesystem::exists(marker));
  // Damage: a cluster marked in use that no file owns.
  {
    std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
    // The first FAT begins after the one reserved 512-byte sector; with 2-byte entries cluster
    // 100's entry sits at byte 712. 0xFFFF makes it an end-of-chain cluster no directory entry
    // reaches.
    f.seekp(512 + 2 * 100);  // FAT16 entry of cluster 100 in the first FAT
    const char eoc[2] = {'\xFF', '\xFF'};
    f.write(eoc, 2);
  }
  ASSERT_TRUE(Checkdisk(host, image.string(), "FAT", false, false, false,
                        [&](std::int32_t a, std::int32_t b, std::int32_t c) {
                          last = {a, b, c};
                          return 1;
                        }));
  EXPECT_NE(last[2], 0);
  // An empty image path fails before any callback is needed.
  EXPECT_FALSE(Checkdisk(host, "", "FAT", false, false, false, nullptr));
  const std::vector<std::string> fix = CheckdiskArguments("v.img", true, false, true);
  // The true-false-true flags pick the FAT checker with its repair and test options; the
  // false-true-true call below gives ntfsfix with -n.
  EXPECT_EQ(fix, (std::vector<std::string>{"fsck.fat", "-a", "-t", "v.img"}));
  EXPECT_EQ(CheckdiskArguments("v.img", false, true, true), (std::vector<std::string>{"ntfsfix", "-n", "v.img"}));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zarnix::ntfs
