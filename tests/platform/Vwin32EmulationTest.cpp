#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/vwin32/EmulatedVwin32.h"

using namespace zarnix::platform;
using namespace zarnix::platform::vwin32;

namespace {

class MemoryDevice final : public BlockDevice {
 public:
  explicit MemoryDevice(std::size_t bytes) : data(bytes, 0) {}
  std::uint64_t SizeBytes() const override { return data.size(); }
  bool IsWritable() const override { return true; }
  IoStatus ReadAt(std::uint64_t off, std::span<std::uint8_t> out) override {
    if (off + out.size() > data.size()) return EINVAL;
    std::memcpy(out.data(), data.data() + off, out.size());
    return 0;
  }
  IoStatus WriteAt(std::uint64_t off, std::span<const std::uint8_t> in) override {
    if (off + in.size() > data.size()) return EINVAL;
    std::memcpy(data.data() + off, in.data(), in.size());
    return 0;
  }
  IoStatus Sync() override {
    ++syncs;
    return 0;
  }
  std::string Describe() const override { return "mem"; }
  std::vector<std::uint8_t> data;
  int syncs = 0;
};

constexpr std::uint32_t kDriveD = 3;  // 0-based

DiocRegisters Ioctl(std::uint32_t minor, std::uint32_t bx, std::uint32_t dx = 0) {
  DiocRegisters r;
  r.reg_EAX = kGenericIoctl;
  r.reg_EBX = bx;
  r.reg_ECX = minor;
  r.reg_EDX = dx;
  return r;
}

bool Ok(const DiocRegisters& r) { return (r.reg_Flags & kCarryFlag) == 0; }

struct Vwin32Fixture {
  MemoryDevice disk{64 * 512};
  EmulatedVwin32 dev;
  std::int32_t us, them;
  Vwin32Fixture() {
    dev.AttachDrive(kDriveD, disk);
    us = dev.OpenDevice(100);
    them = dev.OpenDevice(200);
  }
  bool Lock(std::int32_t h, std::uint32_t level, std::uint32_t perm = 1) {
    DiocRegisters r = Ioctl(kLockVolume, level * 256 + kDriveD + 1, perm);
    return dev.DeviceIoControl(h, kDiocDosIoctl, r) && Ok(r);
  }
  bool Unlock(std::int32_t h, std::uint32_t level) {
    DiocRegisters r = Ioctl(kUnlockVolume, level * 256 + kDriveD + 1);
    return dev.DeviceIoControl(h, kDiocDosIoctl, r) && Ok(r);
  }
  std::int32_t Flags(std::int32_t h) {
    DiocRegisters r = Ioctl(kGetLockFlags, kDriveD + 1);
    if (!dev.DeviceIoControl(h, kDiocDosIoctl, r) || !Ok(r)) return -1;
    return static_cast<std::int32_t>(r.reg_EAX & 0xFFFF);
  }
  // 7305h absolute read or write of one sector through a packet.
  std::uint32_t Abs(std::int32_t h, std::uint32_t sector, std::vector<std::uint8_t>& buf, bool write) {
    std::array<std::uint8_t, diskio::kSize> packet{};
    ScopedMapping bufMap(dev.Memory(), buf);
    diskio::StartSector::Set(packet, sector);
    diskio::SectorCount::Set(packet, static_cast<std::uint16_t>(buf.size() / 512));
    diskio::BufferAddress::Set(packet, bufMap.Address());
    ScopedMapping pkMap(dev.Memory(), packet);
    DiocRegisters r;
    r.reg_EAX = kExtAbsDiskReadWrite;
    r.reg_EBX = pkMap.Address();
    r.reg_ECX = 0xFFFFFFFF;
    r.reg_EDX = kDriveD + 1;
    r.reg_ESI = write ? (kWriteKindData | kWriteFlag) : 0;
    if (!dev.DeviceIoControl(h, kDiocDosDriveInfo, r)) return 0xFFFF;
    return Ok(r) ? 0 : (r.reg_EAX & 0xFFFF);
  }
};

}  // namespace

TEST(EmulatedVwin32, LockLevelsFollowTheirOrderAndOwner) {
  struct Step {
    bool ours;
    bool lock;
    std::uint32_t level;
    bool expected;
    std::int32_t stateAfter;
  };
  const Step steps[] = {
      {true, true, 2, false, kNoLock},   // level 2 needs level 1 first
      {true, true, 1, true, 1},
      {false, true, 1, false, 1},        // one level-1 owner at a time
      {false, true, 2, false, 1},        // levels 2 and 3 only for the owner
      {true, true, 3, false, 1},         // 3 needs 2
      {true, true, 2, true, 2},
      {true, true, 3, true, 3},
      {true, false, 2, false, 3},        // released in reverse order
      {false, false, 3, false, 3},
      {true, false, 3, true, 2},
      {true, false, 2, true, 1},
      {true, true, 0, false, 1},         // level 0 only on an unlocked volume
      {true, false, 1, true, kNoLock},
      {false, true, 0, true, 0},
      {true, true, 1, false, 0},
      {false, false, 0, true, kNoLock},
  };
  Vwin32Fixture f;
  int i = 0;
  for (const Step& s : steps) {
    const std::int32_t h = s.ours ? f.us : f.them;
    const bool got = s.lock ? f.Lock(h, s.level) : f.Unlock(h, s.level);
    EXPECT_EQ(got, s.expected) << "step " << i;
    EXPECT_EQ(f.dev.LockLevel(kDriveD), s.stateAfter) << "step " << i;
    ++i;
  }
}

TEST(EmulatedVwin32, AbsoluteWritesNeedTheTopLockAndReadsRespectOthersLocks) {
  Vwin32Fixture f;
  std::vector<std::uint8_t> buf(512, 0xAB);
  EXPECT_EQ(f.Abs(f.us, 5, buf, true), kErrAccessDenied);
  ASSERT_TRUE(f.Lock(f.us, 1));
  ASSERT_TRUE(f.Lock(f.us, 2));
  EXPECT_EQ(f.Abs(f.us, 5, buf, true), kErrAccessDenied);
  ASSERT_TRUE(f.Lock(f.us, 3));
  EXPECT_EQ(f.Abs(f.us, 5, buf, true), 0u);
  EXPECT_EQ(f.disk.data[5 * 512], 0xAB);
  std::vector<std::uint8_t> other(512, 0);
  EXPECT_EQ(f.Abs(f.them, 5, other, false), kErrLockViolation);
  ASSERT_TRUE(f.Unlock(f.us, 3));
  EXPECT_EQ(f.Abs(f.them, 5, other, false), 0u);
  EXPECT_EQ(other[0], 0xAB);
  // A sector range beyond the volume is refused, not clipped.
  EXPECT_EQ(f.Abs(f.us, 64, other, false), kErrSectorNotFound);
}

TEST(EmulatedVwin32, PacketOrBufferOutsideMappedMemoryIsRefused) {
  Vwin32Fixture f;
  ASSERT_TRUE(f.Lock(f.us, 1));
  std::array<std::uint8_t, diskio::kSize> packet{};
  std::vector<std::uint8_t> small(256);  // half a sector
  ScopedMapping bufMap(f.dev.Memory(), small);
  diskio::SectorCount::Set(packet, 1);
  diskio::BufferAddress::Set(packet, bufMap.Address());
  ScopedMapping pkMap(f.dev.Memory(), packet);
  for (std::uint32_t address : {pkMap.Address(), 0u, 0x1234u}) {
    DiocRegisters r;
    r.reg_EAX = kExtAbsDiskReadWrite;
    r.reg_EBX = address;
    r.reg_ECX = 0xFFFFFFFF;
    r.reg_EDX = kDriveD + 1;
    ASSERT_TRUE(f.dev.DeviceIoControl(f.us, kDiocDosDriveInfo, r));
    EXPECT_FALSE(Ok(r)) << address;
    EXPECT_EQ(r.reg_EAX & 0xFFFF, kErrInvalidParameter);
  }
}

TEST(EmulatedVwin32, OtherProgramsWritesWaitForTheLockToDropAndAreReported) {
  Vwin32Fixture f;
  int fired = 0;
  ASSERT_TRUE(f.Lock(f.us, 1, /*others may write*/ 1));
  ASSERT_TRUE(f.Lock(f.us, 2));
  ASSERT_TRUE(f.Lock(f.us, 3));
  f.dev.QueueOtherProgramWrite(kDriveD, [&] { ++fired; });
  EXPECT_EQ(fired, 0);
  EXPECT_EQ(f.Flags(f.us), 0);
  ASSERT_TRUE(f.Unlock(f.us, 3));
  EXPECT_EQ(fired, 0);  // level 2 still keeps them out
  ASSERT_TRUE(f.Unlock(f.us, 2));
  EXPECT_EQ(fired, 1);
  ASSERT_TRUE(f.Lock(f.us, 2));
  ASSERT_TRUE(f.Lock(f.us, 3));
  EXPECT_EQ(f.Flags(f.them), -1);  // only the lock holder reads the flags
  EXPECT_EQ(f.Flags(f.us), static_cast<std::int32_t>(kAccessWritten));
  EXPECT_EQ(f.Flags(f.us), 0);  // reading clears them
  f.dev.NoteFileMapping(kDriveD);
  EXPECT_EQ(f.Flags(f.us), static_cast<std::int32_t>(kAccessFileMapping));
}

TEST(EmulatedVwin32, LevelOneWithWritesBlockedHoldsThemUntilRelease) {
  Vwin32Fixture f;
  int fired = 0;
  ASSERT_TRUE(f.Lock(f.us, 1, /*others' writes fail*/ 0));
  f.dev.QueueOtherProgramWrite(kDriveD, [&] { ++fired; });
  EXPECT_EQ(fired, 0);
  EXPECT_EQ(f.dev.PendingOtherWrites(kDriveD), 1u);
  ASSERT_TRUE(f.Unlock(f.us, 1));
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(f.dev.PendingOtherWrites(kDriveD), 0u);
}

TEST(EmulatedVwin32, OpenFilesSwapFileAndReset) {
  Vwin32Fixture f;
  f.dev.SetOpenFiles(kDriveD, {{"D:\\DOCS\\~DF12.TMP", 1, 0}, {"D:\\WIN386.SWP", 2, 2}});
  f.dev.SetSwapFile("D:\\WIN386.SWP", 0x123456);
  std::vector<std::uint8_t> path(kPathBufferBytes);
  ScopedMapping map(f.dev.Memory(), path);
  std::vector<std::string> seen;
  for (std::uint32_t i = 0; i < 5; ++i) {
    DiocRegisters r = Ioctl(kEnumOpenFiles, kDriveD + 1, map.Address());
    r.reg_ESI = i;
    ASSERT_TRUE(f.dev.DeviceIoControl(f.us, kDiocDosIoctl, r));
    if (!Ok(r)) break;
    seen.emplace_back(reinterpret_cast<const char*>(path.data()));
    if (i == 1) {
      EXPECT_EQ(r.reg_EAX & 0xFFFF, 2u);
      EXPECT_EQ(r.reg_ECX & 0xFFFF, 2u);
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"D:\\DOCS\\~DF12.TMP", "D:\\WIN386.SWP"}));
  DiocRegisters s = Ioctl(kFindSwapFile, 0, map.Address());
  ASSERT_TRUE(f.dev.DeviceIoControl(f.us, kDiocDosIoctl, s));
  ASSERT_TRUE(Ok(s));
  EXPECT_EQ((s.reg_EBX & 0xFFFF) + (s.reg_ECX & 0xFFFF) * 65536u, 0x123456u);
  DiocRegisters reset;
  reset.reg_EAX = kResetDrive;
  reset.reg_ECX = 1;
  reset.reg_EDX = kDriveD + 1;
  ASSERT_TRUE(f.dev.DeviceIoControl(f.us, kDiocDosIoctl, reset));
  EXPECT_TRUE(Ok(reset));
  EXPECT_EQ(f.disk.syncs, 1);
  // An unknown handle or drive fails.
  EXPECT_FALSE(f.dev.DeviceIoControl(999, kDiocDosIoctl, reset));
  reset.reg_EDX = 26;
  ASSERT_TRUE(f.dev.DeviceIoControl(f.us, kDiocDosIoctl, reset));
  EXPECT_FALSE(Ok(reset));
}

// A defragment maps a buffer for every transfer: gigabytes of them must not
// wear the 32-bit address space out, with or without a buffer held mapped
// across the transfers, and mapped buffers must never overlap.
TEST(Vwin32Memory, AddressesAreReusedAcrossManyTransfers) {
  for (const bool holdOne : {false, true}) {
    Vwin32Memory memory;
    std::vector<std::uint8_t> held(4096, 7);
    std::vector<std::uint8_t> buffer(1 << 20, 1);
    const std::uint32_t heldAt = holdOne ? memory.Map(held) : 0;
    for (int i = 0; i < 6000; ++i) {  // about 6.5 GB of mappings in all
      ScopedMapping map(memory, buffer);
      ASSERT_NE(map.Address(), 0u) << "transfer " << i << (holdOne ? " (one buffer held)" : "");
      ASSERT_EQ(memory.Resolve(map.Address(), buffer.size()).data(), buffer.data());
      if (holdOne) {
        ASSERT_EQ(memory.Resolve(heldAt, held.size()).data(), held.data());
      }
    }
  }
}
