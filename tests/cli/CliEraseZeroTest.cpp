// `erase --zero`: the free clusters of a FAT volume end up zero and the
// image gives their storage back, so that a copy of the image made by
// qemu-img leaves them out. The fixture's free space holds deleted files'
// random bytes, which neither a copy nor a compaction could drop before.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <map>
#include <random>

#include "tests/cli/CliJson.h"
#include "tests/cli/CliRun.h"
#include "tests/cli/CliVolumeReadBack.h"
#include "tests/fat/FatImageFixture.h"

using namespace zarnix;
using namespace zarnix::testing;

namespace {

constexpr std::int64_t kClusterBytes = 4096;
constexpr std::int64_t kClusters = 6000;  // 24 MB of data area

struct ZeroFixture {
  std::map<std::string, std::string> kept;
  std::vector<std::string> deleted;  // a sample of each deleted file's bytes
};

std::string RandomBytes(std::mt19937& rng, std::size_t n) {
  std::string s(n, '\0');
  for (char& ch : s) ch = static_cast<char>(rng() & 0xFF);
  return s;
}

// Ten files of random bytes, seven of them deleted again: most of the
// volume is free space that was written, between files that stay.
ZeroFixture BuildFat(const fs::path& image) {
  FatImage img = FatImage::Create(image, {.fatBits = 16, .clusters = kClusters, .sectorsPerCluster = 8});
  std::mt19937 rng(7);
  ZeroFixture f;
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 10; ++i) {
    files.emplace_back("/R" + std::to_string(i) + ".BIN", RandomBytes(rng, static_cast<std::size_t>(1600 * 1024 + 777 * i)));
    img.AddFile(files.back().first, files.back().second);
  }
  // Deleted only once all are written, or the next file would reuse them.
  for (int i = 0; i < 10; ++i) {
    const auto& [name, data] = files[static_cast<std::size_t>(i)];
    if (i % 3 == 0) {
      f.kept[name] = data;
    } else {
      img.Delete(name);
      f.deleted.push_back(data.substr(100 * 1024, 64));
    }
  }
  img.AddFile("/SMALL.TXT", "kept\n");
  f.kept["/SMALL.TXT"] = "kept\n";
  return f;
}

std::uint64_t Le(const std::vector<std::uint8_t>& b, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | b.at(at + static_cast<std::size_t>(i));
  return v;
}

// Free clusters (FAT16 entry 0) whose bytes are not all zero, read from the
// image's own FAT; -1 when the boot sector is not what the fixture made.
std::int64_t NonZeroFreeClusters(const fs::path& image) {
  const std::vector<std::uint8_t> b = ReadWholeFile(image);
  if (b.size() < 512) return -1;
  const std::uint64_t sector = Le(b, 11, 2), perCluster = Le(b, 13, 1), reserved = Le(b, 14, 2);
  const std::uint64_t fats = Le(b, 16, 1), rootEntries = Le(b, 17, 2), fatSectors = Le(b, 22, 2);
  if (sector != 512 || perCluster * sector != kClusterBytes) return -1;
  const std::uint64_t fat = reserved * sector;
  const std::uint64_t data = (reserved + fats * fatSectors) * sector + rootEntries * 32;
  std::int64_t dirty = 0;
  for (std::uint64_t c = 2; c < static_cast<std::uint64_t>(kClusters) + 2; ++c) {
    if (Le(b, fat + 2 * c, 2) != 0) continue;
    const std::uint64_t at = data + (c - 2) * kClusterBytes;
    if (at + kClusterBytes > b.size()) return -1;
    for (std::uint64_t k = 0; k < kClusterBytes; ++k) {
      if (b[at + k] != 0) {
        ++dirty;
        break;
      }
    }
  }
  return dirty;
}

std::uint64_t Allocated(const fs::path& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_blocks) * 512 : 0;
}

// On the Windows 98 SE path the free clusters are zeroed in place; on the
// XP path the erase file's clusters are given back before it is deleted.
// Either way the raw image's allocation shrinks, never grows.
TEST(CliEraseZero, RawImageGetsHolesWhereTheFreeClustersWere) {
  for (const char* edition : {"98SE", "XP"}) {
    SCOPED_TRACE(edition);
    TempDir dir;
    const fs::path image = dir.path() / "v.img";
    const ZeroFixture f = BuildFat(image);
    ASSERT_GT(NonZeroFreeClusters(image), 1000) << "the fixture's free space holds no deleted data";
    const std::uint64_t before = Allocated(image);

    const CliRun r = RunCli({"erase", image.string(), "--zero", "--edition", edition});
    ASSERT_EQ(r.code, 0) << r.err << r.out;
    EXPECT_NE(r.out.find("with zeros; Done"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Allocated: "), std::string::npos) << r.out;
    const std::uint64_t after = Allocated(image);
    std::printf("%s raw image allocated: %llu bytes before, %llu after\n", edition,
                static_cast<unsigned long long>(before), static_cast<unsigned long long>(after));
    // Six deleted files of 1.6 MB each were given back, less the host
    // blocks a cluster run shares with used clusters at its ends.
    EXPECT_LT(after + 8 * 1024 * 1024, before) << r.out;

    EXPECT_EQ(NonZeroFreeClusters(image), 0);
    const std::string bytes(reinterpret_cast<const char*>(ReadWholeFile(image).data()), fs::file_size(image));
    for (const std::string& sample : f.deleted) EXPECT_EQ(bytes.find(sample), std::string::npos);
    std::string report;
    EXPECT_TRUE(VolumeIsClean(image, false, report)) << report;
    for (const auto& [path, data] : f.kept) EXPECT_TRUE(ReadBack(image, path, false) == data) << path << " changed";
  }

  // --zero is the pattern's alternative, not a pattern of its own.
  TempDir dir;
  const CliRun both = RunCli({"erase", (dir.path() / "v.img").string(), "--zero", "--pattern", "0"});
  EXPECT_EQ(both.code, 2) << both.err;
}

// The volume in a qcow2 disk, erased on the Windows 98 SE path (free
// clusters trimmed through qemu-nbd) and on the XP path (the erase file
// written with zeros): a copy of the disk by qemu-img is then no larger
// than the volume's used space plus 5 % of its size.
TEST(CliEraseZero, Qcow2CopyHoldsOnlyTheUsedSpace) {
  for (const char* edition : {"98SE", "XP"}) {
    SCOPED_TRACE(edition);
    TempDir dir;
    const fs::path raw = dir.path() / "v.raw";
    const ZeroFixture f = BuildFat(raw);
    const fs::path vm = dir.path() / "guest.qcow2";
    int st = -1;
    RunCommand("qemu-img convert -f raw -O qcow2 " + ShellQuote(raw.string()) + " " + ShellQuote(vm.string()), &st);
    ASSERT_EQ(st, 0);
    const CliRun analysis = RunCli({"analyze", vm.string(), "--json"});
    ASSERT_EQ(analysis.code, 0) << analysis.err;
    const std::uint64_t used = static_cast<std::uint64_t>(JsonNumber(analysis.out, "usedClusters")) * kClusterBytes;
    const std::uint64_t bound = used + fs::file_size(raw) / 20;
    const fs::path copyBefore = dir.path() / "before.qcow2";
    RunCommand("qemu-img convert -O qcow2 " + ShellQuote(vm.string()) + " " + ShellQuote(copyBefore.string()), &st);
    ASSERT_EQ(st, 0);
    ASSERT_GT(fs::file_size(copyBefore), bound) << "the fixture's deleted data would not be copied anyway";

    const CliRun r = RunCli({"erase", vm.string(), "--zero", "--edition", edition});
    ASSERT_EQ(r.code, 0) << r.err << r.out;
    EXPECT_NE(r.out.find("Allocated: "), std::string::npos) << r.out;
    std::printf("%s qcow2: %s", edition, r.out.c_str());
    const std::string check = RunCommand("qemu-img check " + ShellQuote(vm.string()) + " 2>&1", &st);
    EXPECT_EQ(st, 0) << check;

    const fs::path copy = dir.path() / "copy.qcow2";
    RunCommand("qemu-img convert -O qcow2 " + ShellQuote(vm.string()) + " " + ShellQuote(copy.string()), &st);
    ASSERT_EQ(st, 0);
    std::printf("%s qcow2 copy: %llu bytes before the erase, %llu after; used %llu, bound %llu\n", edition,
                static_cast<unsigned long long>(fs::file_size(copyBefore)),
                static_cast<unsigned long long>(fs::file_size(copy)), static_cast<unsigned long long>(used),
                static_cast<unsigned long long>(bound));
    EXPECT_LE(fs::file_size(copy), bound);

    const fs::path back = dir.path() / "back.raw";
    RunCommand("qemu-img convert -O raw " + ShellQuote(copy.string()) + " " + ShellQuote(back.string()), &st);
    ASSERT_EQ(st, 0);
    EXPECT_EQ(NonZeroFreeClusters(back), 0);
    std::string report;
    EXPECT_TRUE(VolumeIsClean(back, false, report)) << report;
    for (const auto& [path, data] : f.kept) EXPECT_TRUE(ReadBack(back, path, false) == data) << path << " changed";
  }
}

}  // namespace
