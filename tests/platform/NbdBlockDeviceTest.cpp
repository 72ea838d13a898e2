// A virtual machine's disk served by qemu-nbd, written without waiting for
// each reply. Whatever is in flight, a read sees every write before it, a
// later write over the same bytes wins, the caller may reuse its buffer as
// soon as a write returns, and the image holds exactly that after the
// device is closed; that holds as well for the small reads served from
// blocks read ahead, which the writes reach while cached or still being
// read. A write the server could not carry out is never
// counted as done: its failure shows at the next barrier or read and at
// every call after it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <fstream>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/NbdBlockDevice.h"
#include "tests/platform/MachineTestSupport.h"

namespace zarnix::platform {
namespace {

using testing::Quoted;
using testing::TempDir;

constexpr std::uint64_t kDisk = 16ULL << 20;

bool HaveQemu() { return testing::Run("command -v qemu-img >/dev/null && command -v qemu-nbd") == 0; }

std::unique_ptr<NbdBlockDevice> OpenQcow2(const std::filesystem::path& image, bool writable) {
  auto opened = NbdBlockDevice::Open(image, VmDiskFormat::Qcow2, writable);
  if (!opened) {
    ADD_FAILURE() << opened.error().message;
    return nullptr;
  }
  return std::move(*opened);
}

struct OrderCase {
  const char* name;
  std::uint64_t partitionStart;  // 0: the whole disk
  std::uint64_t hotBytes;        // the writes crowd into this much of the start
  std::uint32_t maxWrite;
  int operations;
  bool signals = false;  // a timer's signal keeps cutting waits short
};

void Ignore(int) {}

// A timer signal every few hundred microseconds while it lives, with a
// handler that does not restart calls: waits end early with EINTR, as
// they do when the program handles a Ctrl-C itself.
class SignalStorm {
 public:
  explicit SignalStorm(bool on) : on_(on) {
    if (!on_) return;
    struct sigaction action {};
    action.sa_handler = Ignore;
    ::sigaction(SIGALRM, &action, &saved_);
    const itimerval every = {{0, 300}, {0, 300}};
    ::setitimer(ITIMER_REAL, &every, nullptr);
  }
  ~SignalStorm() {
    if (!on_) return;
    const itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    ::sigaction(SIGALRM, &saved_, nullptr);
  }
  SignalStorm(const SignalStorm&) = delete;
  SignalStorm& operator=(const SignalStorm&) = delete;

 private:
  bool on_;
  struct sigaction saved_ {};
};

class NbdWritesInFlight : public ::testing::TestWithParam<OrderCase> {};

TEST_P(NbdWritesInFlight, ReadsAndTheClosedImageSeeEveryWriteInOrder) {
  if (!HaveQemu()) GTEST_SKIP() << "qemu-img and qemu-nbd are needed";
  const OrderCase& c = GetParam();
  TempDir dir;
  const auto image = dir / "disk.img";
  ASSERT_EQ(testing::Run("qemu-img create -q -f qcow2 " + Quoted(image) + " " + std::to_string(kDisk)), 0);
  const std::uint64_t length = kDisk - c.partitionStart - 4096;

  // What the volume must hold: the same writes applied in call order.
  std::vector<std::uint8_t> expected(length, 0);
  {
    auto device = OpenQcow2(image, true);
    ASSERT_NE(device, nullptr);
    if (c.partitionStart != 0) {
      ASSERT_EQ(device->NarrowTo({c.partitionStart, length}), 0);
    }

    const SignalStorm storm(c.signals);
    std::mt19937 random(20261214);
    // One buffer for every write, refilled as soon as a write returns.
    std::vector<std::uint8_t> buffer(c.maxWrite);
    std::vector<std::uint8_t> got;
    for (int op = 0; op < c.operations; ++op) {
      const std::uint32_t size = 1 + random() % c.maxWrite;
      const std::uint64_t span = std::max<std::uint64_t>(c.hotBytes, size);
      const std::uint64_t offset = random() % (span - size + 1);
      const int kind = static_cast<int>(random() % 16);
      if (kind < 11) {
        const auto fill = static_cast<std::uint8_t>(random());
        for (std::uint32_t i = 0; i < size; ++i) buffer[i] = static_cast<std::uint8_t>(fill + i * 7);
        ASSERT_EQ(device->WriteAt(offset, std::span(buffer.data(), size)), 0) << "write " << op;
        std::copy_n(buffer.begin(), size, expected.begin() + static_cast<std::ptrdiff_t>(offset));
        std::fill_n(buffer.begin(), size, 0xEE);
      } else if (kind < 15) {
        got.assign(size, 0xA5);
        ASSERT_EQ(device->ReadAt(offset, got), 0) << "read " << op;
        ASSERT_TRUE(std::equal(got.begin(), got.end(), expected.begin() + static_cast<std::ptrdiff_t>(offset)))
            << "read " << op << " at " << offset << " size " << size << " missed an earlier write";
      } else if (random() % 2 == 0) {
        ASSERT_EQ(device->ZeroAt(offset, size), 0) << "zero " << op;
        std::fill_n(expected.begin() + static_cast<std::ptrdiff_t>(offset), size, 0);
      } else {
        ASSERT_EQ(device->Sync(), 0) << "sync " << op;
      }
    }
    // No barrier at the end: closing the device must not drop what is
    // still in flight.
  }

  auto reopened = OpenQcow2(image, false);
  ASSERT_NE(reopened, nullptr);
  if (c.partitionStart != 0) {
    ASSERT_EQ(reopened->NarrowTo({c.partitionStart, length}), 0);
  }
  std::vector<std::uint8_t> all(length);
  ASSERT_EQ(reopened->ReadAt(0, all), 0);
  const auto mismatch = std::mismatch(all.begin(), all.end(), expected.begin());
  EXPECT_EQ(mismatch.first, all.end()) << "first wrong byte at " << (mismatch.first - all.begin());
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, NbdWritesInFlight,
    ::testing::Values(
        // Small writes piling onto a few clusters: many overlap while in flight.
        OrderCase{"SmallWritesOnFewClusters", 0, 64 * 1024, 4096, 1500},
        // Small reads and writes over a few cache blocks, across their
        // edges: writes land on blocks held and on blocks still being read.
        OrderCase{"SmallReadsOverFewBlocks", 0, 1ULL << 20, 9000, 2500},
        // An unaligned partition start and writes across cluster edges.
        OrderCase{"UnalignedPartition", (1ULL << 20) + 512, 512 * 1024, 70000, 1500},
        // Writes large enough to fill the in-flight bound and wait for room.
        OrderCase{"LargeWritesPastTheBound", 0, kDisk - (2ULL << 20), 6u << 20, 120},
        // Waits for replies cut short by signals again and again.
        OrderCase{"InterruptedBySignals", 0, kDisk - (2ULL << 20), 1u << 20, 400, true}),
    [](const ::testing::TestParamInfo<OrderCase>& param) { return std::string(param.param.name); });

// The server is started under a file-size limit it inherits, so the image
// cannot grow: the writes that allocate clusters fail on the server's side
// after the device has already returned from them.
enum class SeenBy { Barrier, ReadOfTheWrittenRange };

class NbdFailedWrite : public ::testing::TestWithParam<SeenBy> {};

TEST_P(NbdFailedWrite, ShowsAtTheNextBarrierOrReadAndAtEveryCallAfter) {
  if (!HaveQemu()) GTEST_SKIP() << "qemu-img and qemu-nbd are needed";
  TempDir dir;
  const auto image = dir / "disk.img";
  ASSERT_EQ(testing::Run("qemu-img create -q -f qcow2 " + Quoted(image) + " " + std::to_string(kDisk)), 0);

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit tight = saved;
  tight.rlim_cur = std::filesystem::file_size(image) + 256 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
  auto opened = NbdBlockDevice::Open(image, VmDiskFormat::Qcow2, true);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
  ASSERT_TRUE(opened) << opened.error().message;
  auto& device = *opened;

  // 8 MiB of new data the image has no room for. Each call either fails
  // at once or returns while its write is still in flight.
  const std::vector<std::uint8_t> data(1 << 20, 0x5A);
  bool failedAtOnce = false;
  for (std::uint64_t at = 0; at < 8ULL << 20 && !failedAtOnce; at += data.size()) {
    failedAtOnce = device->WriteAt(at, data) != 0;
  }
  if (GetParam() == SeenBy::Barrier) {
    EXPECT_NE(device->Sync(), 0) << "a barrier reported writes done that the server never carried out";
  } else {
    std::vector<std::uint8_t> back(data.size());
    EXPECT_NE(device->ReadAt(7ULL << 20, back), 0) << "a read of a failed write's range reported success";
  }
  // The failure stays: nothing after it is reported as done either.
  EXPECT_NE(device->WriteAt(0, std::span(data.data(), 512)), 0);
  EXPECT_NE(device->Sync(), 0);
  std::vector<std::uint8_t> small(512);
  EXPECT_NE(device->ReadAt(0, small), 0);
}

INSTANTIATE_TEST_SUITE_P(Ways, NbdFailedWrite, ::testing::Values(SeenBy::Barrier, SeenBy::ReadOfTheWrittenRange),
                         [](const ::testing::TestParamInfo<SeenBy>& param) {
                           return std::string(param.param == SeenBy::Barrier ? "Barrier" : "ReadOfTheWrittenRange");
                         });

// qemu-nbd is first started with io_uring for its own I/O. A qemu or
// kernel without it makes qemu-nbd end at once naming it: the device then
// starts it again with worker threads. Any other failure is the device's
// error as it stands, without a second start.
struct UringCase {
  const char* name;
  const char* refusal;  // what the first start says before it ends (no quotes: it is echoed)
  bool opens;
  int starts;
};

class NbdServerStart : public ::testing::TestWithParam<UringCase> {};

TEST_P(NbdServerStart, FallsBackToThreadsOnlyWhenIoUringIsRefused) {
  if (!HaveQemu()) GTEST_SKIP() << "qemu-img and qemu-nbd are needed";
  const UringCase& c = GetParam();
  TempDir dir;
  const auto image = dir / "disk.img";
  ASSERT_EQ(testing::Run("qemu-img create -q -f qcow2 " + Quoted(image) + " " + std::to_string(kDisk)), 0);
  const std::string real = [] {
    std::string path;
    if (FILE* p = ::popen("command -v qemu-nbd", "r")) {
      char line[4096];
      if (std::fgets(line, sizeof line, p)) path = line;
      ::pclose(p);
    }
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
    return path;
  }();
  ASSERT_FALSE(real.empty());
  const auto bin = dir / "bin";
  std::filesystem::create_directories(bin);
  const auto log = dir / "starts.log";
  {
    std::ofstream wrapper(bin / "qemu-nbd");
    wrapper << "#!/bin/sh\n"
            << "echo \"$*\" >> " << Quoted(log) << "\n"
            << "for a in \"$@\"; do\n"
            << "  [ \"$a\" = --aio=io_uring ] && { echo " << Quoted(c.refusal) << " >&2; exit 1; }\n"
            << "done\n"
            << "exec " << Quoted(real) << " \"$@\"\n";
  }
  std::filesystem::permissions(bin / "qemu-nbd", std::filesystem::perms::owner_all);
  const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.string() + ":" + savedPath).c_str(), 1);
  auto opened = NbdBlockDevice::Open(image, VmDiskFormat::Qcow2, true);
  ::setenv("PATH", savedPath.c_str(), 1);

  std::vector<std::string> starts;
  {
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) starts.push_back(line);
  }
  ASSERT_EQ(static_cast<int>(starts.size()), c.starts);
  EXPECT_NE(starts[0].find("--aio=io_uring"), std::string::npos) << starts[0];
  if (!c.opens) {
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().message.find("Could not open the image"), std::string::npos) << opened.error().message;
    return;
  }
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_NE(starts.back().find("--aio=threads"), std::string::npos) << starts.back();
  auto& device = *opened;
  const std::vector<std::uint8_t> data(5000, 0x3C);
  ASSERT_EQ(device->WriteAt(12345, data), 0);
  std::vector<std::uint8_t> back(data.size());
  ASSERT_EQ(device->ReadAt(12345, back), 0);
  EXPECT_EQ(back, data);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, NbdServerStart,
    ::testing::Values(
        UringCase{"KernelWithoutIoUring",
                  "qemu-nbd: Failed to blk_new_open disk.img: Unable to use io_uring: failed to init linux "
                  "io_uring ring",
                  true, 2},
        UringCase{"QemuWithoutIoUring", "qemu-nbd: Invalid aio mode io_uring", true, 2},
        UringCase{"AnotherFailure", "qemu-nbd: Failed to blk_new_open disk.img: Could not open the image", false,
                  1}),
    [](const ::testing::TestParamInfo<UringCase>& param) { return std::string(param.param.name); });

// A worker thread opens the disk (as the mover's worker does) and the
// process is killed while qemu-nbd still starts: the server must end with
// the process rather than wait for a client forever, and a thread that
// ends normally must not take its server with it.
TEST(NbdServerOfAWorkerThread, EndsWithTheProcessNotWithTheThread) {
  if (!HaveQemu()) GTEST_SKIP() << "qemu-img and qemu-nbd are needed";
  TempDir dir;
  const auto image = dir / "disk.img";
  ASSERT_EQ(testing::Run("qemu-img create -q -f qcow2 " + Quoted(image) + " " + std::to_string(kDisk)), 0);
  std::string real;
  if (FILE* p = ::popen("command -v qemu-nbd", "r")) {
    char line[4096];
    if (std::fgets(line, sizeof line, p)) real = line;
    ::pclose(p);
  }
  while (!real.empty() && (real.back() == '\n' || real.back() == '\r')) real.pop_back();
  ASSERT_FALSE(real.empty());
  const auto bin = dir / "bin";
  std::filesystem::create_directories(bin);
  const auto started = dir / "server.pid";
  {
    // Its process id first, then a slow start, as with a large image.
    std::ofstream wrapper(bin / "qemu-nbd");
    wrapper << "#!/bin/sh\necho $$ > " << Quoted(started) << ".tmp && mv " << Quoted(started) << ".tmp "
            << Quoted(started) << "\nsleep 2\nexec " << Quoted(real) << " \"$@\"\n";
  }
  std::filesystem::permissions(bin / "qemu-nbd", std::filesystem::perms::owner_all);
  const std::string path = bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");

  const auto serverPid = [&]() -> pid_t {
    for (int i = 0; i < 5000 && !std::filesystem::exists(started); ++i) ::usleep(1000);
    std::ifstream in(started);
    pid_t pid = -1;
    in >> pid;
    return pid;
  };
  const auto ended = [](pid_t pid) {
    // Ended, or a zombie nobody reaps (an orphan's new parent may not).
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
  };
  const auto endsWithin = [&](pid_t pid, int ms) {
    for (int i = 0; i < ms / 10; ++i) {
      if (ended(pid)) return true;
      ::usleep(10000);
    }
    return ended(pid);
  };

  // Killed while the worker's server starts.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setenv("PATH", path.c_str(), 1);
    std::thread worker([&] { auto opened = NbdBlockDevice::Open(image, VmDiskFormat::Qcow2, false); });
    worker.join();
    ::_exit(0);
  }
  const pid_t server = serverPid();
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_GT(server, 0);
  const bool gone = endsWithin(server, 6000);
  if (!gone) ::kill(server, SIGKILL);
  EXPECT_TRUE(gone) << "the server of a killed process's worker thread waits for a client forever";

  // The worker thread ends, the device lives on in the process: it works.
  std::filesystem::remove(started);
  ::setenv("PATH", path.c_str(), 1);
  std::unique_ptr<NbdBlockDevice> device;
  std::thread worker([&] { device = OpenQcow2(image, true); });
  worker.join();
  ::setenv("PATH", path.substr(path.find(':') + 1).c_str(), 1);
  ASSERT_NE(device, nullptr);
  const std::vector<std::uint8_t> data(4096, 0x77);
  ASSERT_EQ(device->WriteAt(8192, data), 0);
  ASSERT_EQ(device->Sync(), 0);
  std::vector<std::uint8_t> back(data.size());
  ASSERT_EQ(device->ReadAt(8192, back), 0);
  EXPECT_EQ(back, data);
}

// A small read of a block already held still sends the read of the block
// after it, and returns before that is answered. A write or zeroing that
// reaches the block meanwhile must win over whatever the server answers
// for the read, which it may have carried out before the write.
enum class Change { Write, Zero };

class NbdBlockReadAhead : public ::testing::TestWithParam<Change> {};

TEST_P(NbdBlockReadAhead, AChangeWhileTheBlockIsBeingReadWins) {
  if (!HaveQemu()) GTEST_SKIP() << "qemu-img and qemu-nbd are needed";
  TempDir dir;
  const auto image = dir / "disk.img";
  ASSERT_EQ(testing::Run("qemu-img create -q -f qcow2 " + Quoted(image) + " " + std::to_string(kDisk)), 0);
  auto device = OpenQcow2(image, true);
  ASSERT_NE(device, nullptr);
  constexpr std::uint64_t kBlock = 64 << 10;
  // The disk's first blocks all hold ones, made durable.
  const std::vector<std::uint8_t> ones(8 * kBlock, 1);
  ASSERT_EQ(device->WriteAt(0, ones), 0);
  ASSERT_EQ(device->Sync(), 0);

  std::vector<std::uint8_t> got(512);
  ASSERT_EQ(device->ReadAt(0, got), 0);           // blocks 0 and 1
  ASSERT_EQ(device->ReadAt(kBlock + 512, got), 0);  // block 1 held: block 2 is sent for
  const std::vector<std::uint8_t> twos(4096, 2);
  const std::uint64_t at = 2 * kBlock + 8192;
  if (GetParam() == Change::Write) {
    ASSERT_EQ(device->WriteAt(at, twos), 0);
  } else {
    ASSERT_EQ(device->ZeroAt(at, twos.size()), 0);
  }
  const std::uint8_t changed = GetParam() == Change::Write ? 2 : 0;
  std::vector<std::uint8_t> back(3 * 4096);
  ASSERT_EQ(device->ReadAt(at - 4096, back), 0);
  for (std::size_t i = 0; i < back.size(); ++i) {
    const std::uint8_t want = i >= 4096 && i < 8192 ? changed : 1;
    ASSERT_EQ(back[i], want) << "byte " << i << " of the read around the change";
  }
}

INSTANTIATE_TEST_SUITE_P(Changes, NbdBlockReadAhead, ::testing::Values(Change::Write, Change::Zero),
                         [](const ::testing::TestParamInfo<Change>& param) {
                           return std::string(param.param == Change::Write ? "Write" : "Zero");
                         });

// Small reads come from blocks read whole, a block ahead of the one asked
// for. The disk here is a qcow2 image over a raw one through qemu's error
// injector, which fails every read that includes one sector: a bad sector.
// It must fail exactly the reads that include it, whichever block or batch
// brought it in, with the same read error each time, and nothing else:
// neither its neighbours in the same block nor later reads.
TEST(NbdBadSector, FailsOnlyTheReadsThatIncludeIt) {
  if (!HaveQemu()) GTEST_SKIP() << "qemu-img and qemu-nbd are needed";
  TempDir dir;
  const auto base = dir / "base.raw";
  const auto image = dir / "disk.qcow2";
  constexpr std::uint64_t kBaseSize = 4ULL << 20;
  constexpr std::uint64_t kBad = 1ULL << 20;  // the bad sector's offset
  std::vector<std::uint8_t> pattern(kBaseSize);
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint8_t>(i * 13 + (i >> 9));
  {
    std::ofstream out(base, std::ios::binary);
    out.write(reinterpret_cast<const char*>(pattern.data()), static_cast<std::streamsize>(pattern.size()));
    ASSERT_TRUE(out.good());
  }
  const std::string backing = R"(json:{"driver":"raw","file":{"driver":"blkdebug","inject-error":[{"event":"read_aio","errno":5,"sector":)" +
                              std::to_string(kBad / 512) + R"(}],"image":{"driver":"file","filename":")" +
                              base.string() + R"("}}})";
  ASSERT_EQ(testing::Run("qemu-img create -q -f qcow2 -F raw -b " + Quoted(backing) + " " + Quoted(image) + " " +
                         std::to_string(kBaseSize)),
            0);
  auto device = OpenQcow2(image, false);
  ASSERT_NE(device, nullptr);

  struct Probe {
    const char* what;
    std::uint64_t offset;
    std::uint32_t size;
    bool fails;
  };
  // In this order: the first read fetches the bad sector's block ahead
  // of need, the next ones find it there or failed.
  const Probe probes[] = {
      {"the sectors just before, whose read fetches the bad block ahead", kBad - 4096, 4096, false},
      {"a sector after it in the same block", kBad + 512, 512, false},
      {"a read from the block before into the bad sector", kBad - 512, 1024, true},
      {"the bad sector alone", kBad, 512, true},
      {"the rest of its block", kBad + 512, (64 << 10) - 512, false},
      {"a read large enough to go straight to the server", kBad - (512 << 10), 1 << 20, true},
      {"the bad sector again", kBad, 512, true},
      {"a read elsewhere afterwards", 3ULL << 20, 3000, false},
  };
  for (const Probe& p : probes) {
    std::vector<std::uint8_t> got(p.size, 0xA5);
    const IoStatus status = device->ReadAt(p.offset, got);
    if (p.fails) {
      EXPECT_EQ(status, EIO) << p.what;
    } else {
      ASSERT_EQ(status, 0) << p.what;
      EXPECT_TRUE(std::equal(got.begin(), got.end(), pattern.begin() + static_cast<std::ptrdiff_t>(p.offset)))
          << p.what << ": wrong bytes";
    }
  }
}

}  // namespace
}  // namespace zarnix::platform
