// A machine made from a Windows PC's disk: the letters its FAT and NTFS
// partitions get, and the edition read from the installation on C:.
#include <gtest/gtest.h>

#include <sstream>

#include "MachineToolFixture.h"
#include "TestHive.h"
#include "platform/MachineTool.h"
#include "platform/machine/DiskDriveLetters.h"
#include "platform/machine/HiveVersion.h"
#include "platform/machine/InstalledWindows.h"

namespace zarnix::platform {
namespace {

using namespace zarnix::platform::testing;

// ---- the order of drive letters ----

TEST(DiskLetterOrderTest, ActivePrimaryThenPrimariesThenLogicalDrives) {
  struct Case {
    const char* name;
    std::vector<VolumePartition> in;  // number, active
    std::vector<std::uint32_t> order;
  };
  const Case cases[] = {
      {"active third primary", {{1, false}, {3, true}, {5, false}, {6, false}}, {3, 1, 5, 6}},
      {"no active: the first primary", {{6, false}, {2, false}, {5, false}, {1, false}}, {1, 2, 5, 6}},
      {"logicals come after every primary", {{5, false}, {4, false}, {2, true}}, {2, 4, 5}},
      // A logical drive cannot start the PC; its flag gives it no C:.
      {"flag on a logical is ignored", {{5, true}, {1, false}, {6, false}}, {1, 5, 6}},
      {"only logical drives", {{7, false}, {5, false}}, {5, 7}},
      {"unpartitioned disk", {{0, true}}, {0}},
  };
  for (const Case& c : cases) {
    std::vector<std::uint32_t> got;
    for (const VolumePartition& p : InWindowsLetterOrder(c.in)) got.push_back(p.number);
    EXPECT_EQ(got, c.order) << c.name;
  }
}

// ---- versions ----

// A stand-in program file: an "MZ" header and, further in at a 32-bit
// aligned place, the fixed version block with the given product version
// (the file version differs, so that the wrong one read shows).
std::string ProgramFile(std::uint16_t major, std::uint16_t minor, std::uint16_t build, std::size_t at = 0x1F0) {
  std::vector<std::uint8_t> b(at + 0x80, 0);
  b[0] = 'M';
  b[1] = 'Z';
  ondisk::StoreLe<std::uint32_t>(&b[at], 0xFEEF04BD);
  ondisk::StoreLe<std::uint32_t>(&b[at + 4], 0x00010000);
  ondisk::StoreLe<std::uint32_t>(&b[at + 8], 0x00090009);  // file version 9.9.9.9
  ondisk::StoreLe<std::uint32_t>(&b[at + 12], 0x00090009);
  ondisk::StoreLe<std::uint32_t>(&b[at + 16], static_cast<std::uint32_t>(major) << 16 | minor);
  ondisk::StoreLe<std::uint32_t>(&b[at + 20], static_cast<std::uint32_t>(build) << 16);
  return std::string(b.begin(), b.end());
}

std::span<const std::uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(InstalledVersionTest, KernelVersionsGiveTheNineXEditions) {
  struct Case {
    std::uint16_t major, minor, build;
    std::optional<Edition> edition;
  };
  const Case cases[] = {
      {4, 0, 950, Edition::Win95},    {4, 0, 999, Edition::Win95},      {4, 0, 1000, Edition::Win95Osr2},
      {4, 0, 1111, Edition::Win95Osr2}, {4, 10, 1998, Edition::Win98},  {4, 10, 2221, Edition::Win98},
      {4, 10, 2222, Edition::Win98SE}, {4, 90, 3000, Edition::WinMe},  {4, 20, 0, std::nullopt},
      {5, 0, 2195, std::nullopt},     {3, 95, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::string file = ProgramFile(c.major, c.minor, c.build);
    const auto v = FindProductVersion(Bytes(file));
    ASSERT_TRUE(v) << c.major << "." << c.minor << "." << c.build;
    EXPECT_EQ(v->major, c.major);
    EXPECT_EQ(v->minor, c.minor);
    EXPECT_EQ(v->build, c.build);
    EXPECT_EQ(Win9xEditionOfVersion(*v), c.edition) << c.major << "." << c.minor << "." << c.build;
  }
}

TEST(InstalledVersionTest, FilesWithoutAWholeVersionBlockHaveNoVersion) {
  const std::string whole = ProgramFile(4, 10, 2222, 0x40);
  const std::string cases[] = {
      "",
      "MZ",
      std::string(4096, '\0'),
      whole.substr(0, 0x40 + 51),       // the block cut one byte short
      std::string("\xBD\x04\xEF\xFE", 4),  // a signature and nothing after it
  };
  for (const std::string& file : cases) EXPECT_FALSE(FindProductVersion(Bytes(file))) << file.size();
  EXPECT_TRUE(FindProductVersion(Bytes(whole.substr(0, 0x40 + 52))));
}

TEST(InstalledVersionTest, NtCurrentVersionGivesTheNtEditions) {
  const std::pair<const char*, std::optional<Edition>> cases[] = {
      {"4.0", Edition::Nt4}, {"5.0", Edition::Win2000}, {"5.1", Edition::WinXP},
      {"5.2", std::nullopt}, {"6.0", std::nullopt},     {"", std::nullopt},     {"5.10", std::nullopt},
  };
  for (const auto& [text, edition] : cases) EXPECT_EQ(NtEditionOfVersion(text), edition) << text;
}

TEST(HiveVersionTest, ValuesComeFromTheCurrentVersionKey) {
  TempDir tmp;
  const fs::path file = tmp / "software";
  ASSERT_TRUE(WriteHiveWithStrings(file, {"Microsoft", "Windows NT", "CurrentVersion"},
                                   {{"CurrentVersion", "5.1"},
                                    {"ProductName", "Microsoft Windows XP"},
                                    {"CSDVersion", "Service Pack 3"}}));
  const auto bytes = ReadBytes(file, 0, static_cast<std::size_t>(fs::file_size(file)));
  auto values = ReadNtVersionFromHive(bytes);
  ASSERT_TRUE(values) << values.error().message;
  EXPECT_EQ(values->currentVersion, "5.1");
  EXPECT_EQ(values->productName, "Microsoft Windows XP");
  EXPECT_EQ(values->csdVersion, "Service Pack 3");

  // The same values under another key are not the installation's version.
  ASSERT_TRUE(WriteHiveWithStrings(file, {"Microsoft", "Windows", "CurrentVersion"}, {{"CurrentVersion", "5.1"}}));
  auto elsewhere = ReadNtVersionFromHive(ReadBytes(file, 0, static_cast<std::size_t>(fs::file_size(file))));
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error().code, ENOENT);

  ASSERT_TRUE(WriteHiveWithStrings(file, {"Microsoft", "Windows NT", "CurrentVersion"}, {{"ProductName", "X"}}));
  auto noVersion = ReadNtVersionFromHive(ReadBytes(file, 0, static_cast<std::size_t>(fs::file_size(file))));
  ASSERT_FALSE(noVersion);
  EXPECT_EQ(noVersion.error().code, ENOENT);

  // Bytes that are no hive, and a hive cut short, are refused, not read.
  std::vector<std::uint8_t> garbage(8192, 0x5A);
  EXPECT_EQ(ReadNtVersionFromHive(garbage).error().code, EINVAL);
  std::vector<std::uint8_t> cut = EmptyHiveBytes();
  cut.resize(0x1800);
  EXPECT_FALSE(ReadNtVersionFromHive(cut));
}

// ---- init --from-disk ----

// The disk: partition 1 an NTFS data volume, partition 2 the active FAT32
// system volume, an extended partition holding one logical FAT16 drive,
// and a Linux partition that gets no letter.
constexpr std::uint64_t kNtfsLba = 2048, kNtfsSectors = 32768;
constexpr std::uint64_t kSystemLba = 34816, kSystemSectors = 81920;
constexpr std::uint64_t kExtendedLba = 116736, kExtendedSectors = 18432, kLogicalSectors = 16384;
constexpr std::uint64_t kLinuxLba = 135168, kLinuxSectors = 2048;

using FileList = std::vector<std::pair<std::string, std::string>>;  // path on C: with '/', content

bool Mtools(const std::string& command) { return Run("MTOOLS_SKIP_CHECK=1 " + command) == 0; }

// Puts the files on a FAT volume image, making their folders.
bool AddFiles(const fs::path& volume, const FileList& files, const fs::path& scratch) {
  for (const auto& [path, content] : files) {
    std::string folder;
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      folder = path.substr(0, slash);
      Mtools("mmd -i " + Quoted(volume) + " '::" + folder + "'");  // fails harmlessly when it exists
    }
    {
      std::ofstream(scratch, std::ios::binary | std::ios::trunc) << content;
    }
    if (!Mtools("mcopy -o -i " + Quoted(volume) + " " + Quoted(scratch) + " '::" + path + "'")) return false;
  }
  return true;
}

std::string Hive(const std::vector<std::pair<std::string, std::string>>& values, const fs::path& scratch) {
  if (!WriteHiveWithStrings(scratch, {"Microsoft", "Windows NT", "CurrentVersion"}, values)) return {};
  const auto bytes = ReadBytes(scratch, 0, static_cast<std::size_t>(fs::file_size(scratch)));
  return std::string(bytes.begin(), bytes.end());
}

std::string Md5(const fs::path& file) {
  std::string out;
  FILE* p = ::popen(("md5sum " + Quoted(file)).c_str(), "r");
  if (!p) return out;
  char buf[64] = {};
  if (std::fgets(buf, sizeof buf, p)) out = std::string(buf, 32);
  ::pclose(p);
  return out;
}

class MachineFromDiskTest : public MachineToolFixture {
 protected:
  void SetUp() override {
    MachineToolFixture::SetUp();
    ASSERT_TRUE(MakeNtfsImage(tmp_ / "data.ntfs", 16, "DATA"));
    ASSERT_TRUE(MakeFatImage(tmp_ / "logical.fat", kLogicalSectors / 2, 16, "LOGICAL"));
  }

  // A raw disk whose system volume holds the files.
  fs::path Disk(const std::string& name, const FileList& files) {
    const fs::path system = tmp_ / (name + ".fat32");
    const fs::path disk = tmp_ / (name + ".disk");
    EXPECT_TRUE(MakeFatImage(system, kSystemSectors / 2, 32, "SYSTEM"));
    EXPECT_TRUE(AddFiles(system, files, tmp_ / "scratch"));
    MakeSparseFile(disk, (kLinuxLba + kLinuxSectors) * 512);
    WritePartitionSector(disk, 0,
                         {{0x07, kNtfsLba, kNtfsSectors, 0},
                          {0x0C, kSystemLba, kSystemSectors, 0x80},
                          {0x05, kExtendedLba, kExtendedSectors, 0},
                          {0x83, kLinuxLba, kLinuxSectors, 0}});
    WritePartitionSector(disk, kExtendedLba, {{0x06, 2048, kLogicalSectors, 0}});
    PlaceVolume(disk, kNtfsLba, tmp_ / "data.ntfs");
    PlaceVolume(disk, kSystemLba, system);
    PlaceVolume(disk, kExtendedLba + 2048, tmp_ / "logical.fat");
    fs::remove(system);
    return disk;
  }

  // The drive lines `show` gives for the disk at path.
  static std::string DriveLines(const fs::path& disk) {
    const std::string d = disk.string();
    return "\nC: " + d + ":2 FAT32 \"SYSTEM\"\nD: " + d + ":1 NTFS \"DATA\"\nE: " + d + ":5 FAT16 \"LOGICAL\"\n";
  }

};

FileList NineX(const std::string& folder, std::uint16_t major, std::uint16_t minor, std::uint16_t build) {
  return {{folder + "/WIN.COM", "MZ win.com"},
          {folder + "/SYSTEM.DAT", "CREG stand-in"},
          {folder + "/SYSTEM/KERNEL32.DLL", ProgramFile(major, minor, build)}};
}

TEST_F(MachineFromDiskTest, EditionComesFromTheInstallationOnC) {
  const fs::path scratch = tmp_ / "hive";
  struct Case {
    const char* name;
    FileList files;
    int code;
    std::string expected;  // the show line's edition, or a part of the error
  };
  FileList osr2 = NineX("/WIN95", 4, 0, 1111);
  osr2.emplace_back("/MSDOS.SYS", "[Paths]\r\nWinDir=C:\\WIN95\r\nWinBootDir=C:\\WIN95\r\n[Options]\r\nBootGUI=1\r\n");
  // A Me in \WINDOWS that MSDOS.SYS does not name is not the one that starts.
  for (auto& f : NineX("/WINDOWS", 4, 90, 3000)) osr2.push_back(f);
  const Case cases[] = {
      {"98 SE", NineX("/WINDOWS", 4, 10, 2222), 0, "Windows 98SE (4.10.2222 A)"},
      {"95 OSR2 where MSDOS.SYS says", osr2, 0, "Windows 95OSR2 (4.0.1111"},
      {"XP from its hive",
       {{"/WINDOWS/system32/config/software",
         Hive({{"CurrentVersion", "5.1"}, {"ProductName", "Microsoft Windows XP"}, {"CSDVersion", "Service Pack 2"}},
              scratch)}},
       0,
       "Windows XP (5.1.2600"},
      {"2000 in WINNT",
       {{"/WINNT/system32/config/software", Hive({{"CurrentVersion", "5.0"}}, scratch)}},
       0,
       "Windows 2000 (5.0.2195"},
      {"a later NT", {{"/WINDOWS/system32/config/software", Hive({{"CurrentVersion", "5.2"}}, scratch)}}, 2, "5.2"},
      {"no installation", {{"/WINDOWS/TEMP/NOTE.TXT", "left here"}}, 2, "no Windows installation found"},
      {"9x without a version block",
       {{"/WINDOWS/WIN.COM", "MZ"}, {"/WINDOWS/SYSTEM.DAT", "CREG"}, {"/WINDOWS/SYSTEM/KERNEL32.DLL", "MZ nothing"}},
       2,
       "carries no version block"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path disk = Disk("disk" + std::to_string(n), c.files);
    const fs::path machine = tmp_ / ("m" + std::to_string(n++));
    const std::string before = Md5(disk);
    MachineToolResult init = Tool({"--machine", machine.string(), "init", "--from-disk", disk.string()});
    EXPECT_EQ(init.code, c.code) << init.out << init.err;
    EXPECT_EQ(Md5(disk), before) << "the disk was written";
    if (c.code != 0) {
      EXPECT_NE(init.err.find(c.expected), std::string::npos) << init.err;
      EXPECT_NE(init.err.find("give it with --edition"), std::string::npos) << init.err;
      EXPECT_FALSE(fs::exists(machine / "machine.ini"));
      continue;
    }
    MachineToolResult show = Tool({"--machine", machine.string(), "show"});
    ASSERT_EQ(show.code, 0) << show.err;
    EXPECT_NE(show.out.find(c.expected), std::string::npos) << show.out;
    EXPECT_NE(show.out.find(DriveLines(disk)), std::string::npos) << show.out;
    EXPECT_EQ(show.out.find("\nF:"), std::string::npos) << "the Linux partition got a letter\n" << show.out;
  }
}

TEST_F(MachineFromDiskTest, AQcow2DiskGivesTheSameMachine) {
  const fs::path raw = Disk("raw", NineX("/WINDOWS", 4, 10, 2222));
  // A name that says nothing of the format: it is told from the content.
  const fs::path vm = tmp_ / "guest.disk";
  ASSERT_EQ(testing::Run("qemu-img convert -f raw -O qcow2 " + Quoted(raw) + " " + Quoted(vm)), 0);
  const std::string before = Md5(vm);
  MachineToolResult init = Tool({"--machine", (tmp_ / "vm").string(), "init", "--from-disk", vm.string()});
  ASSERT_EQ(init.code, 0) << init.err;
  EXPECT_NE(init.out.find("Edition read from C:\\WINDOWS\\SYSTEM\\KERNEL32.DLL (4.10.2222)"), std::string::npos)
      << init.out;
  MachineToolResult show = Tool({"--machine", (tmp_ / "vm").string(), "show"});
  EXPECT_NE(show.out.find("Windows 98SE (4.10.2222 A)"), std::string::npos) << show.out;
  EXPECT_NE(show.out.find(DriveLines(vm)), std::string::npos) << show.out;
  EXPECT_EQ(Md5(vm), before);
}

TEST_F(MachineFromDiskTest, EditionOptionStandsWhereNoneCanBeRead) {
  const fs::path disk = Disk("bare", {{"/README.TXT", "no Windows here"}});
  MachineToolResult asked = Tool({"--machine", (tmp_ / "a").string(), "init", "--from-disk", disk.string()});
  EXPECT_EQ(asked.code, 2);
  MachineToolResult given =
      Tool({"--machine", (tmp_ / "a").string(), "init", "--from-disk", disk.string(), "--edition", "me"});
  ASSERT_EQ(given.code, 0) << given.err;
  MachineToolResult show = Tool({"--machine", (tmp_ / "a").string(), "show"});
  EXPECT_NE(show.out.find("Windows Me (4.90.3000"), std::string::npos) << show.out;
  EXPECT_NE(show.out.find(DriveLines(disk)), std::string::npos) << show.out;

  struct Refused {
    std::vector<std::string> args;
    int code;
    const char* message;
  };
  const Refused refused[] = {
      {{"init", "--from-disk", disk.string(), "--default"}, 2, "cannot be given together"},
      {{"init", "--from-disk", (tmp_ / "missing.img").string()}, 1, "No such disk"},
      {{"init", "--from-disk", (tmp_ / "data.ntfs").string(), "--edition", "XP", "--memory", "2"}, 2, "--memory"},
  };
  int n = 0;
  for (const Refused& r : refused) {
    std::vector<std::string> args = {"--machine", (tmp_ / ("r" + std::to_string(n++))).string()};
    args.insert(args.end(), r.args.begin(), r.args.end());
    MachineToolResult result = Tool(args);
    EXPECT_EQ(result.code, r.code) << r.message << ": " << result.err;
    EXPECT_NE(result.err.find(r.message), std::string::npos) << result.err;
  }
  // An unpartitioned volume is C: by itself.
  MachineToolResult bare = Tool({"--machine", (tmp_ / "b").string(), "init", "--from-disk", (tmp_ / "data.ntfs").string(),
                          "--edition", "2000"});
  ASSERT_EQ(bare.code, 0) << bare.err;
  EXPECT_NE(bare.out.find("\nC: " + (tmp_ / "data.ntfs").string() + " NTFS \"DATA\"\n"), std::string::npos)
      << bare.out;
}

}  // namespace
}  // namespace zarnix::platform
