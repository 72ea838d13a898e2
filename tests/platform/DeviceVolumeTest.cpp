/*
 * Tests how volumes on image files and host devices are probed, opened and guarded before they are
 * used as drives. FAT and NTFS images are built in a temporary folder, then patched byte by byte
 * to show which boot sectors and records the probe accepts, refuses or reads no label from.
 * FakeHost writes a mount table and sysfs-like folders under the same folder, and VolumeAccess,
 * ImageFileInUse and BlockDeviceInUse read them through its HostDevicePaths, so each test chooses
 * what the host appears to have mounted, attached or held. The last tests resolve drive letters of
 * a created machine to their backings.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "MachineTestSupport.h"
#include "platform/FileBlockDevice.h"
#include "platform/machine/DriveTable.h"
#include "platform/machine/HostDeviceUse.h"
#include "platform/machine/VolumeAccess.h"
#include "platform/machine/VolumeProbe.h"
#include "tests/support/ResultAssert.h"

namespace zarnix::platform {
namespace {

using namespace zarnix::platform::testing;

// Opens the image through FileBlockDevice and probes it. If the open fails, the test records a
// failure with the error number and gets an empty VolumeInfo, so later checks fail instead of
// crashing.
VolumeInfo ProbeFile(const fs::path& image) {
  int err = 0;
  auto dev = FileBlockDevice::Open(image, false, {}, err);
  EXPECT_NE(dev, nullptr) << image << " " << err;
  return dev ? ProbeVolume(*dev) : VolumeInfo{};
}

// Sets both hostPath and the written text to the same path, so an image backing needs no machine
// folder to resolve against.
DriveBacking ImageBacking(const fs::path& p, std::uint32_t partition = 0) {
  DriveBacking b;
  b.kind = BackingKind::Image;
  b.hostPath = p;
  b.written = p.string();
  b.partition = partition;
  return b;
}

// A fake host: no mounts and no loop devices unless a test adds them.
struct FakeHost {
  // The mount table starts with a single proc line, so no test file is mounted until AddMount
  // appends one. Both sysfs folders start empty, so no loop devices or holders exist.
  explicit FakeHost(const TempDir& tmp) {
    paths.mountInfo = tmp / "mountinfo";
    paths.sysBlock = tmp / "sys-block";
    paths.sysDevBlock = tmp / "sys-dev-block";
    fs::create_directories(paths.sysBlock);
    fs::create_directories(paths.sysDevBlock);
    // Uses the mountinfo layout: mount ID, parent ID, major:minor, root, mount point, options,
    // then " - " before the file system type, source and super options.
    std::ofstream(paths.mountInfo) << "22 1 0:21 / /proc rw,nosuid - proc proc rw\n";
  }
  void AddMount(const std::string& majMin, const std::string& mountPoint, const std::string& source) {
    // Appends rather than truncates, so earlier mounts stay in the table.
    std::ofstream(paths.mountInfo, std::ios::app)
        << "40 1 " << majMin << " / " << mountPoint << " rw - ext4 " << source << " rw\n";
  }
  void AddLoop(const std::string& name, const std::string& backingFile) {
    // The backing file is read from sysBlock/<name>/loop/backing_file, as sysfs shows it for an
    // attached loop device.
    fs::create_directories(paths.sysBlock / name / "loop");
    std::ofstream(paths.sysBlock / name / "loop" / "backing_file") << backingFile << "\n";
  }
  HostDevicePaths paths;
};

TEST(DeviceVolumeProbe, TellsEachFileSystemAndItsLabel) {
  TempDir tmp;
  struct Case {
    const char* file;
    // With fatBits 0, MakeNtfsImage is used and size counts MiB.
    int fatBits;  // 0 = NTFS
    std::uint32_t size;  // KiB for FAT, MiB for NTFS
    const char* label;
    VolumeKind kind;
  };
  const Case cases[] = {
      {"f12.img", 12, 2048, "SMALL", VolumeKind::Fat12},
      {"f16.img", 16, 8192, "MIDDLE VOL", VolumeKind::Fat16},
      {"f32.img", 32, 34 * 1024, "BIG", VolumeKind::Fat32},
      {"nolabel.img", 16, 8192, "", VolumeKind::Fat16},
      {"n.img", 0, 8, "NTVOL", VolumeKind::Ntfs},
  };
  for (const auto& c : cases) {
    const fs::path image = tmp / c.file;
    ASSERT_TRUE(c.fatBits ? MakeFatImage(image, c.size, c.fatBits, c.label) : MakeNtfsImage(image, c.size, c.label))
        << c.file;
    VolumeInfo info = ProbeFile(image);
    // info.problem is printed so that a refused image shows the probe's reason.
    EXPECT_EQ(info.kind, c.kind) << c.file << " " << info.problem;
    EXPECT_EQ(info.label, c.label) << c.file;
  }
}

TEST(DeviceVolumeProbe, RootFolderLabelWinsOverBootSectorLabel) {
  TempDir tmp;
  const fs::path image = tmp / "v.img";
  ASSERT_TRUE(MakeFatImage(image, 2048, 12, "ROOTLABEL"));
  // Renaming a volume on Windows rewrites only the root entry; the boot
  // sector keeps its old text.
  const std::string stale = "OLDBOOTLBL ";
  // Offset 43 is where a FAT12/16 boot sector keeps its 11-byte label. The trailing space is
  // padding, which the expected bootLabel shows is trimmed.
  WriteBytes(image, 43, std::vector<std::uint8_t>(stale.begin(), stale.end()));
  VolumeInfo info = ProbeFile(image);
  EXPECT_EQ(info.boot.bootLabel, "OLDBOOTLBL");
  EXPECT_EQ(info.label, "ROOTLABEL");
}

TEST(DeviceVolumeProbe, ForgedBootSectorsAreRefusedSafely) {
  TempDir tmp;
  const fs::path base = tmp / "base.img";
  ASSERT_TRUE(MakeFatImage(base, 4096, 16, "X"));
  struct Edit {
    std::size_t offset;
    std::vector<std::uint8_t> bytes;
  };
  struct Patch {
    const char* what;
    std::vector<Edit> edits;
  };
  // Offsets are the standard BPB fields, little-endian. For example {3, 2} at offset 11 gives
  // 0x0203 = 515 bytes per sector. The last case clears the 16-bit total at 19 and sets the 32-bit
  // total at 32 to 0x00FFFFFF sectors.
  const Patch patches[] = {
      {"zero bytes per sector", {{11, {0, 0}}}},
      {"odd bytes per sector", {{11, {3, 2}}}},
      {"zero sectors per cluster", {{13, {0}}}},
      {"three sectors per cluster", {{13, {3}}}},
      {"no reserved sectors", {{14, {0, 0}}}},
      {"no FATs", {{16, {0}}}},
      {"no FAT size", {{22, {0, 0}}}},
      {"FAT far larger than the volume", {{22, {0xFF, 0xFF}}}},
      {"no jump", {{0, {0, 0, 0}}}},
      {"no root folder entries on FAT16", {{17, {0, 0}}}},
      {"FAT16 header on a FAT32-sized volume", {{19, {0, 0}}, {32, {0xFF, 0xFF, 0xFF, 0x00}}}},
  };
  const fs::path image = tmp / "forged.img";
  for (const auto& p : patches) {
    // Restored from the base copy each round, so each case shows the effect of its own edits only.
    fs::copy_file(base, image, fs::copy_options::overwrite_existing);
    for (const auto& e : p.edits) WriteBytes(image, e.offset, e.bytes);
    VolumeInfo info = ProbeFile(image);
    EXPECT_EQ(info.kind, VolumeKind::None) << p.what;
  }
  // The unpatched copy is accepted, so each refusal above is the patch's doing.
  fs::copy_file(base, image, fs::copy_options::overwrite_existing);
  EXPECT_EQ(ProbeFile(image).kind, VolumeKind::Fat16);
  // NTFS sector with nonsense geometry.
  std::vector<std::uint8_t> ntfs(512, 0);
  const std::string oem = "NTFS    ";
  std::copy(oem.begin(), oem.end(), ntfs.begin() + 3);
  // Bytes 11-12 give 0x0200 = 512 bytes per sector. The total-sector field stays zero from the
  // vector's fill.
  ntfs[11] = 0; ntfs[12] = 2; ntfs[13] = 8;  // 512 bytes, 8 sectors per cluster
  WriteBytes(image, 0, ntfs);  // total sectors 0
  EXPECT_EQ(ProbeFile(image).kind, VolumeKind::None);
}

TEST(DeviceVolumeProbe, VolumeSmallerThanItsBootSectorIsRefused) {
  TempDir tmp;
  const fs::path image = tmp / "cut.img";
  ASSERT_TRUE(MakeFatImage(image, 4096, 16, "CUT"));
  // The boot sector still describes 4096 KiB, but only 1 MiB remains in the file.
  fs::resize_file(image, 1 << 20);
  VolumeInfo info = ProbeFile(image);
  EXPECT_EQ(info.kind, VolumeKind::None);
  EXPECT_NE(info.problem.find("smaller than its boot sector"), std::string::npos) << info.problem;
}

TEST(DeviceVolumeProbe, Fat32RootChainLoopEnds) {
  TempDir tmp;
  const fs::path image = tmp / "loop32.img";
  ASSERT_TRUE(MakeFatImage(image, 34 * 1024, 32, ""));
  VolumeInfo before = ProbeFile(image);
  ASSERT_EQ(before.kind, VolumeKind::Fat32);
  // Fill the root cluster with used entries (no end mark, no label) and
  // make its FAT entry point to itself.
  const BootSectorInfo& b = before.boot;
  const std::uint64_t bps = b.bytesPerSector;
  // Data clusters are numbered from 2, so cluster N starts (N - 2) × sectorsPerCluster sectors
  // after dataStart.
  const std::uint64_t rootAt = (b.dataStart + (b.rootCluster - 2) * b.sectorsPerCluster) * bps;
  std::vector<std::uint8_t> entries(bps * b.sectorsPerCluster, 0);
  for (std::size_t i = 0; i < entries.size(); i += 32) {
    std::copy_n("FILE    TXT", 11, entries.begin() + static_cast<std::ptrdiff_t>(i));
    // Attribute 0x20 marks a plain file, not a volume label (0x08), so no entry can give a label.
    // Since every slot is used, the probe cannot stop at an end mark and must follow the chain.
    entries[i + 11] = 0x20;
  }
  WriteBytes(image, rootAt, entries);
  std::vector<std::uint8_t> self(4);
  ondisk::StoreLe<std::uint32_t>(self.data(), b.rootCluster);
  // FAT32 entries are 4 bytes each, so the root cluster's entry is at fatStart sectors plus
  // rootCluster × 4 bytes. Storing rootCluster there makes the chain point back to itself. The
  // test passes only if the probe ends anyway.
  WriteBytes(image, b.fatStart * bps + b.rootCluster * 4ull, self);
  VolumeInfo info = ProbeFile(image);
  EXPECT_EQ(info.kind, VolumeKind::Fat32);
  EXPECT_EQ(info.label, "");
}

class DeviceVolumeAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    disk_ = tmp_ / "disk.img";
    const fs::path fat = tmp_ / "part.img";
    ASSERT_TRUE(MakeFatImage(fat, 2048, 12, "INSIDE"));
    // 4 MiB of 512-byte sectors is 8192 sectors.
    MakeSparseFile(disk_, 4ull << 20);  // 8192 sectors
    // Partition 1 covers sectors 2048-6143. Partition 2 would end at 7000 + 5000 = 12000, past
    // 8192.
    WritePartitionSector(disk_, 0, {{0x01, 2048, 4096}, {0x01, 7000, 5000}});  // 2 reaches past the end
    PlaceVolume(disk_, 2048, fat);
  }
  TempDir tmp_;
  fs::path disk_;
};

TEST_F(DeviceVolumeAccess, PartitionIsOffsetAndRangeChecked) {
  FakeHost host(tmp_);
  VolumeAccess access(host.paths);
  VolumeOpenOptions rw;
  rw.writable = true;
  auto opened = access.Open(ImageBacking(disk_, 1), rw);
  ASSERT_TRUE(Succeeded(opened));
  std::unique_ptr<BlockDevice>& vol = *opened;
  // Partition 1's 4096 sectors × 512 bytes is 2 MiB, not the disk's 4 MiB.
  EXPECT_EQ(vol->SizeBytes(), 4096u * 512);
  EXPECT_EQ(vol->Describe(), "disk.img:1");
  EXPECT_EQ(ProbeVolume(*vol).label, "INSIDE");
  std::vector<std::uint8_t> sector(512);
  EXPECT_EQ(vol->ReadAt(0, sector), 0);
  EXPECT_EQ(sector, ReadBytes(disk_, 2048 * 512, 512));
  // Nothing beyond the partition is reachable, in either direction.
  EXPECT_EQ(vol->ReadAt(vol->SizeBytes() - 256, sector), EINVAL);
  EXPECT_EQ(vol->WriteAt(vol->SizeBytes(), std::vector<std::uint8_t>(1, 0)), EINVAL);
  // The offset plus 20 wraps past 2^64, and the wrapped sum must not be taken as inside the
  // partition.
  EXPECT_EQ(vol->WriteAt(~0ull - 10, std::vector<std::uint8_t>(20, 0)), EINVAL);

  struct Bad {
    std::uint32_t partition;
    const char* reason;
  };
  for (const Bad& b : {Bad{2, "reaches past the end"}, Bad{3, "has no partition 3"}}) {
    auto refused = access.Open(ImageBacking(disk_, b.partition), {});
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().message.find(b.reason), std::string::npos) << refused.error().message;
  }
  const fs::path plain = tmp_ / "plain.img";
  ASSERT_TRUE(MakeFatImage(plain, 1024, 12, ""));
  auto unpartitioned = access.Open(ImageBacking(plain, 1), {});
  ASSERT_FALSE(unpartitioned.ok());
  EXPECT_NE(unpartitioned.error().message.find("no partition table"), std::string::npos)
      << unpartitioned.error().message;
  EXPECT_FALSE(access.Open(ImageBacking(tmp_ / "missing.img"), {}).ok());
}

TEST_F(DeviceVolumeAccess, OneWriterPerImageAcrossPrograms) {
  FakeHost host(tmp_);
  // Each VolumeAccess keeps its own lock table, so two instances stand for two separate programs.
  VolumeAccess mine(host.paths), other(host.paths);  // two programs: separate lock tables
  VolumeOpenOptions rw, ro, look;
  rw.writable = true;
  // An unlocked look takes no lock at all, so it is not blocked by another program's writer.
  look.lock = false;

  auto writer = mine.Open(ImageBacking(disk_, 1), rw);
  ASSERT_TRUE(Succeeded(writer));
  // Within one program the lock is shared (the mover thread opens it too).
  EXPECT_TRUE(Succeeded(mine.Open(ImageBacking(disk_, 1), rw)));
  EXPECT_TRUE(Succeeded(mine.Open(ImageBacking(disk_, 1), ro)));
  // Another program can neither write nor take a stable read.
  auto refused = other.Open(ImageBacking(disk_, 1), rw);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, EBUSY);
  EXPECT_NE(refused.error().message.find("in use by another program"), std::string::npos) << refused.error().message;
  EXPECT_FALSE(other.Open(ImageBacking(disk_, 1), ro).ok());
  // A quick unlocked look still works.
  EXPECT_TRUE(Succeeded(other.Open(ImageBacking(disk_, 1), look)));
  writer.value().reset();
  // If any earlier open had kept the lock, this new writable open would fail.
  EXPECT_TRUE(mine.Open(ImageBacking(disk_, 1), rw).ok()) << "lock kept by a nested open";

  // Readers in two programs share; a writer then waits for both to finish.
  {
    auto r1 = mine.Open(ImageBacking(disk_, 1), ro);
    auto r2 = other.Open(ImageBacking(disk_, 1), ro);
    ASSERT_TRUE(Succeeded(r1));
    ASSERT_TRUE(Succeeded(r2));
    // The other program's reader blocks a writer even from the program that holds the other read.
    EXPECT_FALSE(mine.Open(ImageBacking(disk_, 1), rw).ok());
  }
  // Both readers were released at the end of the block, so the other program can now take the
  // write lock.
  EXPECT_TRUE(Succeeded(other.Open(ImageBacking(disk_, 1), rw)));
}

TEST_F(DeviceVolumeAccess, ImageInUseByTheHostIsNotWritten) {
  FakeHost host(tmp_);
  // The loop device's backing file is the canonical form of disk_, so detection must match it
  // against the path being opened. loop8 backs an unrelated file and must not match.
  host.AddLoop("loop7", fs::weakly_canonical(disk_).string());
  host.AddLoop("loop8", "/elsewhere/other.img");
  VolumeAccess access(host.paths);
  VolumeOpenOptions rw;
  rw.writable = true;
  auto refused = access.Open(ImageBacking(disk_, 1), rw);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, EBUSY);
  EXPECT_NE(refused.error().message.find("attached to loop device loop7"), std::string::npos)
      << refused.error().message;
  EXPECT_TRUE(access.Open(ImageBacking(disk_, 1), {}).ok()) << "reading stays allowed";

  // A second FakeHost on the same folder truncates the mount table. Clearing sysBlock then removes
  // loop7, so only the mount below can mark the image as in use.
  FakeHost fuse(tmp_);
  fs::remove_all(fuse.paths.sysBlock);
  fs::create_directories(fuse.paths.sysBlock);
  // mountinfo writes a space in a path as \040. The expected message shows it decoded to a space.
  fuse.AddMount("0:55", "/mnt/my\\040disk", disk_.string());
  EXPECT_EQ(ImageFileInUse(disk_, fuse.paths), "disk.img is mounted on /mnt/my disk");
  EXPECT_EQ(ImageFileInUse(tmp_ / "part.img", fuse.paths), "");
}

TEST(DeviceHostUse, MountedDevicesPartitionsAndHoldersAreInUse) {
  TempDir tmp;
  FakeHost host(tmp);
  // sdb (8:16) with partitions sdb1 (8:17) and sdb2 (8:18).
  const fs::path sdb = host.paths.sysDevBlock / "8:16";
  for (const auto& [name, dev] : {std::pair{"sdb1", "8:17"}, std::pair{"sdb2", "8:18"}}) {
    fs::create_directories(sdb / name);
    std::ofstream(sdb / name / "partition") << "1\n";
    std::ofstream(sdb / name / "dev") << dev << "\n";
  }
  EXPECT_EQ(BlockDeviceInUse(8, 16, "/dev/sdb", host.paths), "");
  host.AddMount("8:18", "/media/usb", "/dev/sdb2");
  // A mounted partition makes its whole disk in use, but not a sibling partition (8:17 stays
  // free).
  EXPECT_EQ(BlockDeviceInUse(8, 16, "/dev/sdb", host.paths), "/dev/sdb2 is mounted on /media/usb");
  EXPECT_EQ(BlockDeviceInUse(8, 18, "/dev/sdb2", host.paths), "/dev/sdb2 is mounted on /media/usb");
  EXPECT_EQ(BlockDeviceInUse(8, 17, "/dev/sdb1", host.paths), "");
  // An entry under holders, as a device-mapper device would add, marks the partition in use by
  // that holder.
  fs::create_directories(host.paths.sysDevBlock / "8:17" / "holders" / "dm-0");
  EXPECT_EQ(BlockDeviceInUse(8, 17, "/dev/sdb1", host.paths), "/dev/sdb1 is in use by dm-0");
}

TEST(DeviceDriveTable, LettersResolveToTheirBackings) {
  TempDir tmp;
  auto machine = Machine::Create(tmp / "m", Edition::WinXP, 256);
  ASSERT_TRUE(machine.ok()) << machine.error().message;
  const fs::path image = tmp / "m" / "d.img";
  ASSERT_TRUE(MakeFatImage(image, 2048, 12, "DDRIVE"));
  ASSERT_TRUE(Succeeded(machine->Update(
      [](MachineConfig& c) -> Result<void> {
        DriveBacking d;
        d.kind = BackingKind::Image;
        // A relative name, resolved inside the machine folder m, which is where d.img was made.
        d.written = "d.img";
        c.drives['D'] = d;
        DriveBacking a;
        a.kind = BackingKind::Image;
        a.written = "missing.img";
        c.drives['A'] = a;
        return Ok();
      })));
  FakeHost host(tmp);
  VolumeAccess access(host.paths);
  DriveTable drives(*machine, access);
  // C comes with the created machine. A is listed even though its image file does not exist.
  EXPECT_EQ(drives.Letters(), (std::vector<char>{'A', 'C', 'D'}));
  EXPECT_EQ(drives.DriveType('A'), kDriveRemovable);
  // Letters are matched regardless of case.
  EXPECT_EQ(drives.DriveType('d'), kDriveFixed);
  EXPECT_EQ(drives.DriveType('Q'), kDriveNoRootDir);
  EXPECT_EQ(drives.HostFolder('C'), tmp / "m" / "drives" / "C");
  // D is backed by an image, so it has no host folder.
  EXPECT_FALSE(drives.HostFolder('D').has_value());
  auto d = drives.Probe('D');
  ASSERT_TRUE(Succeeded(d));
  EXPECT_EQ(d->label, "DDRIVE");
  auto folder = drives.OpenVolume('C', {});
  ASSERT_FALSE(folder.ok());
  EXPECT_NE(folder.error().message.find("host folder"), std::string::npos);
  EXPECT_FALSE(drives.OpenVolume('Q', {}).ok());
  auto missing = drives.Probe('A');
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message.find("missing.img"), std::string::npos) << missing.error().message;
}

}  // namespace
}  // namespace zarnix::platform

namespace zarnix::platform {
namespace {

using namespace zarnix::platform::testing;

// Random boot-sector fields must never crash the probe, and whatever it
// accepts must lie inside the image.
TEST(DeviceVolumeProbe, RandomGeometryIsAcceptedOnlyWhenItFits) {
  // Applies random byte changes to the BPB of a FAT32 image. Any geometry the probe accepts must
  // stay inside the image file.
  TempDir tmp;
  const fs::path base = tmp / "base.img";
  ASSERT_TRUE(MakeFatImage(base, 34 * 1024, 32, "R"));
  const std::uint64_t size = fs::file_size(base);
  const auto original = ReadBytes(base, 0, 512);
  std::uint32_t seed = 12345;
  auto next = [&] {
    // A linear congruential step with a fixed seed, so every run makes the same 400 changes. Bits
    // 16-23 of the state become the byte.
    seed = seed * 1103515245u + 12345u;
    return static_cast<std::uint8_t>(seed >> 16);
  };
  int accepted = 0;
  for (int round = 0; round < 400; ++round) {
    std::vector<std::uint8_t> sector = original;
    // Change a few bytes of the BPB (offsets 11-89).
    const int changes = 1 + next() % 4;
    // 11 + (0 to 78) covers offsets 11-89.
    for (int i = 0; i < changes; ++i) sector[11 + next() % 79] = next();
    // The base image itself is rewritten each round. Since the sector is rebuilt from the original
    // first, each round's changes stand alone.
    WriteBytes(base, 0, sector);
    int err = 0;
    auto dev = FileBlockDevice::Open(base, false, {}, err);
    ASSERT_NE(dev, nullptr);
    VolumeInfo info = ProbeVolume(*dev);
    if (info.kind == VolumeKind::None) continue;
    ++accepted;
    const BootSectorInfo& b = info.boot;
    EXPECT_LE(b.totalSectors * b.bytesPerSector, size) << "round " << round;
    EXPECT_LT(b.dataStart, b.totalSectors) << "round " << round;
    EXPECT_LE(b.dataStart + b.clusterCount * b.sectorsPerCluster, b.totalSectors) << "round " << round;
  }
  // Without this check, a probe that refused everything would pass the range checks above
  // trivially.
  EXPECT_GT(accepted, 0);  // harmless changes (serial, label) keep the volume
}

}  // namespace
}  // namespace zarnix::platform

#include "platform/machine/NtfsVolumeLabel.h"
#include "platform/ondisk/NtfsBootLayout.h"

namespace zarnix::platform {
namespace {

using namespace zarnix::platform::testing;

TEST(DeviceNtfsLabel, ReadFromVolumeRecordAndNeverGuessed) {
  TempDir tmp;
  const fs::path image = tmp / "n.img";
  // The literal is split so that the hex escape \xA9 stops before "es" instead of taking in the
  // following e as another hex digit.
  ASSERT_TRUE(MakeNtfsImage(image, 8, "Donn\xC3\xA9" "es"));
  VolumeInfo info = ProbeFile(image);
  ASSERT_EQ(info.kind, VolumeKind::Ntfs);
  EXPECT_EQ(info.label, "Donn\xC3\xA9" "es");

  // Where $Volume's record lies, from the boot sector.
  const auto boot = ReadBytes(image, 0, 512);
  // Cluster size in bytes is bytes per sector times sectors per cluster, both read from the boot
  // sector.
  const std::uint64_t cluster = std::uint64_t{ondisk::ntfs::boot::BytesPerSector::Get(boot)} *
                                ondisk::ntfs::boot::SectorsPerCluster::Get(boot);
  const std::uint64_t recordSize =
      ondisk::ntfs::RecordSizeBytes(ondisk::ntfs::boot::ClustersPerFileRecord::Get(boot), cluster);
  // $Volume's record lies at the MFT's first cluster, in bytes, plus kVolumeRecord whole records.
  const std::uint64_t record = ondisk::ntfs::boot::MftLcn::Get(boot) * cluster + kVolumeRecord * recordSize;
  const auto original = ReadBytes(image, record, static_cast<std::size_t>(recordSize));
  ASSERT_EQ(std::string(original.begin(), original.begin() + 4), "FILE");

  struct Damage {
    const char* what;
    std::size_t offset;
    std::vector<std::uint8_t> bytes;
  };
  // Offset 1022 is the last two bytes of the second 512-byte stride, which the update sequence
  // check covers. Offsets 4 and 20 hold the update array's offset and the first attribute's
  // offset. The first attribute's offset plus 4 is that attribute's length field.
  const Damage damages[] = {
      {"torn second stride", 1022, {0x12, 0x34}},
      {"bad signature", 0, {'B', 'A', 'A', 'D'}},
      {"update array outside the record", 4, {0xF0, 0xFF}},
      {"first attribute past the end", 20, {0xF0, 0xFF}},
      {"zero-length attribute", static_cast<std::size_t>(original[20] | (original[21] << 8)) + 4, {0, 0, 0, 0}},
      {"huge attribute", static_cast<std::size_t>(original[20] | (original[21] << 8)) + 4, {0xFF, 0xFF, 0, 0}},
  };
  for (const auto& d : damages) {
    // The record is restored before each damage, so only one fault is present at a time.
    WriteBytes(image, record, original);
    WriteBytes(image, record + d.offset, d.bytes);
    VolumeInfo damaged = ProbeFile(image);
    // Each fault costs only the label: the boot sector alone still makes the volume NTFS, and no
    // label is guessed.
    EXPECT_EQ(damaged.kind, VolumeKind::Ntfs) << d.what;
    EXPECT_EQ(damaged.label, "") << d.what;
  }
  WriteBytes(image, record, original);
  // Restoring the record brings the label back, so the empty labels above came from the damage
  // alone.
  EXPECT_EQ(ProbeFile(image).label, "Donn\xC3\xA9" "es");
}

}  // namespace
}  // namespace zarnix::platform
