/*
 * Drives Vwin32Client against an emulated VWIN32 device with a 128-sector memory disk attached as
 * drive D:. Every sector is filled with its own number, so a read can be checked by its first
 * byte. Rig wires the recording API, error state, fake clock and message recorder into one
 * environment that every client built by Client() shares. The tests follow the lock levels through
 * open, lock, yield and release, the retries and time-outs when locks are refused, chunked
 * transfers and transfers inside the client's own buffer, error texts, and the open-file list.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "fat/Vwin32Client.h"
#include "platform/vwin32/EmulatedVwin32.h"
#include "tests/fat/FatMoverTestSupport.h"

using namespace zarnix;
using namespace zarnix::fat;
using namespace zarnix::platform::vwin32;
using zarnix::testing::MemoryDevice;
using zarnix::testing::RecordingApi;
using zarnix::testing::RecordingMessages;

namespace {

// Zero-based number of D:; the one-based form 4 appears in BL of the lock call.
constexpr std::uint32_t kDriveD = 3;

struct Rig {
  MemoryDevice disk{128 * 512};
  EmulatedVwin32 device;
  RecordingApi api{device};
  ErrorState errors;
  platform::FakeClock clock{zarnix::testing::kFirstTickMs, zarnix::testing::kTestDay};
  RecordingMessages messages;
  Vwin32Environment env;
  Rig() {
    // Every byte of sector n holds n; with 128 sectors n stays below 256, so the value never
    // wraps.
    for (std::size_t i = 0; i < disk.data.size(); ++i) disk.data[i] = static_cast<std::uint8_t>(i / 512);
    device.AttachDrive(kDriveD, disk);
    env.api = &api;
    env.errors = &errors;
    env.clock = &clock;
    env.messages = &messages;
  }
  // Sectors are 512 bytes; a smaller I/O buffer forces transfers to be split into chunks.
  Vwin32Client Client(std::uint32_t ioBufferBytes = 65536) { return Vwin32Client(env, "d:", 512, ioBufferBytes); }
};

}  // namespace

TEST(Vwin32Client, DriveLetterGivesZeroAndOneBasedNumbers) {
  Rig rig;
  auto client = rig.Client();
  ASSERT_TRUE(client.OpenDrive(true));
  EXPECT_EQ(client.state.DriveNumber9x, 3);
  // The lock call carries level 1 in BH and drive 4 in BL.
  bool sawLock = false;
  for (const auto& c : rig.api.calls) {
    // A lock call is recognised by the low word of ECX alone.
    if ((c.in.reg_ECX & 0xFFFF) == kLockVolume) {
      EXPECT_EQ(c.in.reg_EBX, 0x104u);
      sawLock = true;
    }
  }
  EXPECT_TRUE(sawLock);
  // With isOsr2 cleared, the read goes out as kDiocDosInt25 with the zero-based drive 3 in EAX;
  // the first byte 7 shows that sector 7 was read.
  rig.env.isOsr2 = false;
  auto old = rig.Client();
  ASSERT_TRUE(old.OpenVwin32("d:") >= 0);
  std::vector<std::uint8_t> buf(512);
  ASSERT_TRUE(old.ReadSectors(7, buf, 1));
  EXPECT_EQ(rig.api.calls.back().code, kDiocDosInt25);
  EXPECT_EQ(rig.api.calls.back().in.reg_EAX, 3u);
  EXPECT_EQ(buf[0], 7);
}

TEST(Vwin32Client, LockCycleKeepsHeldFlagsInStepWithTheDevice) {
  Rig rig;
  auto client = rig.Client();
  ASSERT_TRUE(client.OpenDrive(true));
  // Opening takes level 1. LockDrive raises it to 3 and sets both held flags, YieldDrive drops
  // back to 1, and ReleaseDrive unlocks fully and closes the handle.
  EXPECT_EQ(rig.device.LockLevel(kDriveD), 1);
  EXPECT_FALSE(client.state.ExclusiveOrNoLock);
  ASSERT_TRUE(client.LockDrive(true));
  EXPECT_EQ(rig.device.LockLevel(kDriveD), 3);
  EXPECT_TRUE(client.state.Level2Held && client.state.Level3Held && client.HeldLocked());
  client.YieldDrive();
  EXPECT_EQ(rig.device.LockLevel(kDriveD), 1);
  EXPECT_FALSE(client.state.Level2Held || client.state.Level3Held || client.HeldLocked());
  ASSERT_TRUE(client.LockDrive(true));
  client.ReleaseDrive();
  EXPECT_EQ(rig.device.LockLevel(kDriveD), kNoLock);
  EXPECT_EQ(client.state.DeviceHandle, kInvalidHandle);
  EXPECT_FALSE(client.state.Level2Held || client.state.Level3Held);
  // A clean cycle shows no message and sets no error.
  EXPECT_TRUE(rig.messages.shown.empty());
  EXPECT_FALSE(rig.errors.ErrorOccurred);
}

TEST(Vwin32Client, LevelTwoTakenEarlierIsNotTakenAgain) {
  Rig rig;
  auto client = rig.Client();
  ASSERT_TRUE(client.OpenDrive(true));
  ASSERT_TRUE(client.LockVolume(2, false));
  client.state.Level2Held = false;  // as after a phase that lost track of it
  // Only the calls LockDrive makes from here on are inspected.
  rig.api.calls.clear();
  ASSERT_TRUE(client.LockDrive(false));
  for (const auto& c : rig.api.calls) {
    if ((c.in.reg_ECX & 0xFFFF) == kLockVolume) {
      // Every lock call asks for level 3, so the level the device already holds is not requested
      // again, even though the flag says it is not held.
      EXPECT_EQ(c.in.reg_EBX >> 8, 3u);
    }
  }
  EXPECT_EQ(rig.device.LockLevel(kDriveD), 3);
}

TEST(Vwin32Client, ForeignWritesBetweenPhasesSetDriveWritten) {
  Rig rig;
  auto client = rig.Client();
  ASSERT_TRUE(client.OpenDrive(true));
  ASSERT_TRUE(client.LockDrive(false));
  int fired = 0;
  // The queued write runs only when the client yields. DriveWritten is set at the next LockDrive,
  // not at the yield.
  rig.device.QueueOtherProgramWrite(kDriveD, [&] { ++fired; });
  EXPECT_EQ(fired, 0);
  client.YieldDrive();
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(client.state.DriveWritten);
  ASSERT_TRUE(client.LockDrive(false));
  EXPECT_TRUE(client.state.DriveWritten);
}

TEST(Vwin32Client, BlockWritesAfterFirstOperationTakesExclusiveLock) {
  Rig rig;
  // Blocking writes after an operation has run makes OpenDrive leave the device at level 0 with
  // ExclusiveOrNoLock set. LockDrive then has nothing to cycle, and the write still reaches the
  // disk.
  rig.env.blockWrites = true;
  rig.env.operationHasRun = true;
  auto client = rig.Client();
  ASSERT_TRUE(client.OpenDrive(true));
  EXPECT_EQ(rig.device.LockLevel(kDriveD), 0);
  EXPECT_TRUE(client.state.ExclusiveOrNoLock);
  EXPECT_TRUE(client.HeldLocked());
  ASSERT_TRUE(client.LockDrive(false));  // nothing to cycle
  std::vector<std::uint8_t> data(512, 0x5A);
  EXPECT_TRUE(client.WriteSectors(9, data, 1, kKindData));
  client.ReleaseDrive();
  EXPECT_EQ(rig.device.LockLevel(kDriveD), kNoLock);
  EXPECT_EQ(rig.disk.data[9 * 512], 0x5A);
}

TEST(Vwin32Client, LockTimeoutAndBusyDrive) {
  Rig rig;
  // Another program holds level 1: our open fails after five attempts.
  const std::int32_t other = rig.device.OpenDevice(77);
  DiocRegisters r;
  r.reg_EAX = kGenericIoctl;
  // BH holds level 1 and BL holds the one-based drive 4.
  r.reg_EBX = 0x100 + kDriveD + 1;
  r.reg_ECX = kLockVolume;
  r.reg_EDX = 1;
  ASSERT_TRUE(rig.device.DeviceIoControl(other, kDiocDosIoctl, r));
  auto client = rig.Client();
  // The open fails, DriveBusy is set, and no handle is kept.
  EXPECT_FALSE(client.OpenDrive(true));
  EXPECT_TRUE(rig.errors.DriveBusy);
  EXPECT_EQ(client.state.DeviceHandle, kInvalidHandle);

  // Level 1 is ours but level 2 keeps failing: busy after 10 s of waiting.
  Rig rig2;
  // Only level 2 lock calls are refused, so level 1 still succeeds at open.
  rig2.api.refuse = [](std::uint32_t, const DiocRegisters& in) {
    return (in.reg_ECX & 0xFFFF) == kLockVolume && (in.reg_EBX >> 8) == 2;
  };
  auto c2 = rig2.Client();
  ASSERT_TRUE(c2.OpenDrive(true));
  const std::uint64_t t0 = rig2.clock.TickMs();
  EXPECT_FALSE(c2.LockDrive(false));
  EXPECT_TRUE(rig2.errors.DriveBusy);
  EXPECT_GT(rig2.clock.TickMs() - t0, 10000u);
  EXPECT_FALSE(c2.state.Level2Held);
}

TEST(Vwin32Client, ReleaseThatCannotUnlockSaysUnlockFailed) {
  Rig rig;
  auto client = rig.Client();
  ASSERT_TRUE(client.OpenDrive(true));
  // Only unlock calls are refused. The release still closes the handle and shows exactly one
  // message.
  rig.api.refuse = [](std::uint32_t, const DiocRegisters& in) { return (in.reg_ECX & 0xFFFF) == kUnlockVolume; };
  client.ReleaseDrive();
  EXPECT_EQ(rig.messages.shown, std::vector<std::string>{"Unlock failed"});
  EXPECT_EQ(client.state.DeviceHandle, kInvalidHandle);
}

TEST(Vwin32Client, ChunkedReadLandsContiguously) {
  Rig rig;
  // Three sectors through a two-sector buffer take two calls, two sectors and then one.
  auto client = rig.Client(1024);  // two sectors
  ASSERT_TRUE(client.OpenDrive(false));
  rig.api.calls.clear();
  std::vector<std::uint8_t> buf(3 * 512);
  ASSERT_TRUE(client.ReadSectors(10, buf, 3));
  std::size_t reads = 0;
  // Transfers go out under the kDiocDosDriveInfo code, so counting that code counts the chunks.
  for (const auto& c : rig.api.calls) reads += c.code == kDiocDosDriveInfo ? 1 : 0;
  EXPECT_EQ(reads, 2u);
  // Sectors 10, 11 and 12 land back to back, so the second chunk continues right where the first
  // ended.
  EXPECT_EQ(buf[0], 10);
  EXPECT_EQ(buf[512], 11);
  EXPECT_EQ(buf[1024], 12);
}

// The mover gathers a file's pieces in the transfer buffer itself: a read
// into a later part of it must leave what was gathered before untouched,
// and a write from inside it must send the bytes it names.
TEST(Vwin32Client, TransfersInsideTheTransferBufferGatherInPlace) {
  Rig rig;
  auto client = rig.Client(4 * 512);
  ASSERT_TRUE(client.OpenDrive(true));
  ASSERT_TRUE(client.LockDrive(false));
  std::span<std::uint8_t> io = client.IoBuffer();
  ASSERT_TRUE(client.ReadSectors(20, io.subspan(0, 512), 1));
  ASSERT_TRUE(client.ReadSectors(30, io.subspan(512), 2));
  ASSERT_TRUE(client.ReadSectors(40, io.subspan(3 * 512), 1));
  EXPECT_EQ(io[0], 20);
  EXPECT_EQ(io[511], 20);
  EXPECT_EQ(io[512], 30);
  EXPECT_EQ(io[1024], 31);
  EXPECT_EQ(io[1536], 40);
  rig.api.calls.clear();
  // Three sectors starting at offset 512 fit in the four-sector buffer and go out in one call.
  // Sector 103 keeps its fill value.
  ASSERT_TRUE(client.WriteSectors(100, io.subspan(512), 3, kKindData));
  std::size_t writes = 0;
  for (const auto& c : rig.api.calls) writes += c.code == kDiocDosDriveInfo ? 1 : 0;
  EXPECT_EQ(writes, 1u);
  EXPECT_EQ(rig.disk.data[100 * 512], 30);
  EXPECT_EQ(rig.disk.data[101 * 512], 31);
  EXPECT_EQ(rig.disk.data[102 * 512], 40);
  EXPECT_EQ(rig.disk.data[103 * 512], 103) << "nothing past the sectors asked for";
}

TEST(Vwin32Client, FailedTransfersCarryTheServiceErrorCode) {
  Rig rig;
  auto client = rig.Client();
  ASSERT_TRUE(client.OpenDrive(true));  // level 1 only: writes refused
  std::vector<std::uint8_t> data(512, 1);
  EXPECT_FALSE(client.WriteSectors(4, data, 1, kKindData));
  // The text ends with the service's error code.
  EXPECT_EQ(rig.errors.ErrorText, "Error writing drive -> 5");
  EXPECT_TRUE(rig.errors.DriveFault && rig.errors.CancelRequested);
  // Errors are cleared so that each check sees only the next failure.
  ClearErrors(rig.errors);
  std::vector<std::uint8_t> buf(512);
  // Sector 500 lies past the 128-sector disk.
  EXPECT_FALSE(client.ReadSectors(500, buf, 1));
  EXPECT_EQ(rig.errors.ErrorText, "Error reading drive -> " + std::to_string(kErrSectorNotFound));
  ClearErrors(rig.errors);
  EXPECT_FALSE(client.ReadSectors(0, buf, 2));  // caller's buffer too small
  EXPECT_TRUE(rig.errors.DriveFault);
}

TEST(Vwin32Client, OpenFileListKeepsOnlyFilesThatMatter) {
  Rig rig;
  rig.device.SetOpenFiles(kDriveD, {
                                       {"D:\\DOCS\\~DF1234.TMP", 1, 0},  // temp opened for writing: 1
                                       {"D:\\DOCS\\LETTER.DOC", 2, 0},   // document opened for writing: not listed
                                       {"D:\\DOCS\\READ.TXT", 0, 0},     // read only: not listed
                                       {"D:\\APP\\LIB.DLL", 0, 1},       // mapped: 2
                                       {"D:\\APP\\DATA.DB", 1, 2},       // written and unmovable: 3
                                       {"D:\\APP\\ODD.BIN", 0, 7},       // other type: 3
                                   });
  auto client = rig.Client();
  ASSERT_TRUE(client.OpenDrive(true));
  // Four of the six are kept: the temp file, the mapped file, the written-and-unmovable file and
  // the file of other type.
  EXPECT_EQ(client.EnumerateOpenFiles(), 4);
  struct Case {
    const char* path;
    const char* name;
    std::int16_t type;
  };
  const Case cases[] = {
      {"D:\\DOCS\\~DF1234.TMP", "~DF1234.TMP", 1}, {"D:\\DOCS\\LETTER.DOC", "LETTER.DOC", 0},
      {"D:\\APP\\LIB.DLL", "LIB.DLL", 2},          {"D:\\APP\\DATA.DB", "DATA.DB", 3},
      {"D:\\APP\\ODD.BIN", "ODD.BIN", 3},          {"D:\\OTHER\\LIB.DLL", "LIB.DLL", 0},
  };
  // Unlisted files give 0, including LIB.DLL in another folder, so the match depends on more than
  // the name.
  for (const auto& c : cases) EXPECT_EQ(client.OpenFileType(c.path, c.name), c.type) << c.path;
  // A mapping created by another program makes LockDrive rebuild the list.
  rig.device.SetOpenFiles(kDriveD, {{"D:\\NEW.DLL", 0, 1}});
  // After another program's mapping, the next LockDrive marks the list stale and rebuilds it with
  // the one new entry.
  rig.device.NoteFileMapping(kDriveD);
  ASSERT_TRUE(client.LockDrive(true));
  EXPECT_TRUE(client.state.OpenFilesStale);
  EXPECT_EQ(client.state.OpenFileCount, 1);
  EXPECT_EQ(client.OpenFileType("D:\\NEW.DLL", "NEW.DLL"), 2);
}
