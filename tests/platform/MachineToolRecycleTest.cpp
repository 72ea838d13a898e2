// `zarnix-machine recycle` over a machine with a host-folder C:, a FAT32
// D: made by mkfs.fat and filled by mcopy, and an NTFS E: made by mkntfs
// and filled by ntfscp. What a restore gives back is read by those
// independent tools, and the volumes are checked by fsck.fat and ntfsfix.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <iterator>
#include <map>
#include <sstream>

#include "MachineToolFixture.h"
#include "platform/files/OpenDrive.h"
#include "platform/files/RecycleBin.h"
#include "platform/files/host/HostDriveFiles.h"

namespace zarnix::platform {
namespace {

using namespace zarnix::platform::testing;

// Runs the command through the shell and returns everything it wrote to stdout. The exit status is
// ignored, and a failed popen gives an empty string, so callers can only compare text.
std::string Output(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// Byte i is seed + i mod 251. With seed 'a', byte 3 is 'd'. Because the period is 251 rather than
// a power of two, byte 256 differs from byte 0, so data placed at a wrong block offset does not
// compare equal.
std::string Pattern(std::size_t size, char seed) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed + static_cast<char>(i % 251));
  return s;
}

// Skips unless every outside tool is installed. It then creates the machine with init and adds a
// 34 MiB FAT32 image as D: and a 16 MiB NTFS image as E:.
class RecycleTool : public MachineToolFixture {
 protected:
  void SetUp() override {
    // The brace group fails if any command -v lookup fails, so one missing tool skips the whole
    // test.
    if (testing::Run("{ command -v mcopy && command -v mtype && command -v ntfscp && command -v ntfscat && command -v ntfsfix && "
            "command -v fsck.fat && command -v fls; }") != 0) {
      GTEST_SKIP() << "mtools, dosfstools or ntfs-3g missing";
    }
    // The base fixture is set up only after the skip check.
    MachineToolFixture::SetUp();
    ASSERT_EQ(Tool({"init"}).code, 0);
    cDrive_ = tmp_ / "m" / "drives" / "C";
    fat_ = tmp_ / "d.img";
    ntfs_ = tmp_ / "e.img";
    ASSERT_TRUE(MakeFatImage(fat_, 34 * 1024, 32, "RECYD"));
    ASSERT_TRUE(MakeNtfsImage(ntfs_, 16, "RECYE"));
    ASSERT_EQ(Tool({"add-drive", "D", fat_.string()}).code, 0);
    ASSERT_EQ(Tool({"add-drive", "E", ntfs_.string()}).code, 0);
  }

  // Puts content at path ("DOCS/a.bin") on C:, D: or E: with the host or
  // the independent tools.
  void Put(char letter, const std::string& path, const std::string& content) {
    // The content goes through a scratch host file, because mcopy and ntfscp copy only from host
    // files.
    const fs::path src = tmp_ / "src";
    std::ofstream(src, std::ios::binary | std::ios::trunc) << content;
    if (letter == 'C') {
      fs::create_directories((cDrive_ / path).parent_path());
      fs::copy_file(src, cDrive_ / path, fs::copy_options::overwrite_existing);
    } else if (letter == 'D') {
      // Only the parent folder is made, and mmd's result is not checked, since the folder may
      // already exist. The E: branch makes no folders, so E: paths in these tests are top level.
      if (const auto slash = path.rfind('/'); slash != std::string::npos) {
        testing::Run("mmd -D s -i " + Quoted(fat_) + " ::/" + path.substr(0, slash));
      }
      ASSERT_EQ(testing::Run("mcopy -o -i " + Quoted(fat_) + " " + Quoted(src) + " ::/" + path), 0);
    } else {
      ASSERT_EQ(testing::Run("ntfscp -f " + Quoted(ntfs_) + " " + Quoted(src) + " " + path), 0);
    }
  }

  // The file's content as the host or the independent tools read it; empty
  // when it is not there.
  std::string Read(char letter, const std::string& path) {
    if (letter == 'C') {
      std::ifstream in(cDrive_ / path, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Tool errors go to /dev/null, so a missing file reads back as an empty string.
    if (letter == 'D') return Output("mtype -i " + Quoted(fat_) + " ::/" + path + " 2>/dev/null");
    return Output("ntfscat " + Quoted(ntfs_) + " " + path + " 2>/dev/null");
  }

  // Sends path to the drive's recycle folder as the tools window does.
  void Recycle(char letter, const std::string& windowsPath, std::int64_t when) {
    // Opens C: as a host folder and D: or E: as image files. Flush must succeed so the image holds
    // the change before the outside tools read it.
    files::FileStatus st = 0;
    std::unique_ptr<files::DriveFiles> drive;
    if (letter == 'C') {
      drive = files::OpenHostDrive(cDrive_, st);
    } else {
      auto opened = files::OpenImageFiles(letter == 'D' ? fat_ : ntfs_, {}, {});
      ASSERT_TRUE(opened.ok()) << opened.error().message;
      drive = opened.release_value();
    }
    ASSERT_TRUE(drive);
    ASSERT_EQ(files::Recycle(*drive, windowsPath, letter, when), 0) << windowsPath;
    ASSERT_EQ(drive->Flush(), 0);
  }

  fs::path cDrive_, fat_, ntfs_;
};

TEST_F(RecycleTool, ListRestoreAndEmptyOnHostFatAndNtfsDrives) {
  // The big file is 3 MiB plus 17 bytes, so it spans many clusters and ends partway into the last
  // one.
  const std::string big = Pattern(3 * 1048576 + 17, 'a');
  const std::string small = Pattern(700, 'b');
  const std::string again = Pattern(900, 'c');
  Put('C', "Data/big.bin", big);
  Put('D', "DOCS/big.bin", big);
  Put('E', "big.bin", big);
  Put('D', "DOCS/small.txt", small);
  Put('E', "small.txt", small);
  // Each deletion gets its own time (1000 to 1004), so entries in the listing can be told apart by
  // it.
  Recycle('C', "\\Data\\big.bin", 1000);
  Recycle('D', "\\DOCS\\big.bin", 1001);
  Recycle('E', "\\big.bin", 1002);
  Recycle('D', "\\DOCS\\small.txt", 1003);
  Recycle('E', "\\small.txt", 1004);
  ASSERT_TRUE(Read('D', "DOCS/big.bin").empty());
  ASSERT_TRUE(Read('E', "big.bin").empty());

  MachineToolResult list = Tool({"recycle", "list", "--json"});
  ASSERT_EQ(list.code, 0) << list.err;
  const nlohmann::json items = nlohmann::json::parse(list.out);
  // With no drive given, the list covers all drives: five items across C:, D: and E:.
  ASSERT_EQ(items.size(), 5u) << list.out;
  std::map<std::string, nlohmann::json> byOriginal;
  for (const auto& i : items) byOriginal[i["original"].get<std::string>()] = i;
  const std::pair<const char*, std::size_t> expected[] = {{"C:\\Data\\big.bin", big.size()},
                                                          {"D:\\DOCS\\big.bin", big.size()},
                                                          {"E:\\big.bin", big.size()},
                                                          {"D:\\DOCS\\small.txt", small.size()},
                                                          {"E:\\small.txt", small.size()}};
  for (const auto& [original, size] : expected) {
    ASSERT_TRUE(byOriginal.count(original)) << original << "\n" << list.out;
    EXPECT_EQ(byOriginal[original]["size"].get<std::uint64_t>(), size) << original;
    EXPECT_FALSE(byOriginal[original]["folder"].get<bool>());
  }
  EXPECT_EQ(byOriginal["E:\\big.bin"]["deleted"].get<std::int64_t>(), 1002);
  // 1002 seconds after the epoch is 16 minutes 42 seconds, printed in UTC.
  EXPECT_EQ(byOriginal["E:\\big.bin"]["deletedUtc"].get<std::string>(), "1970-01-01T00:16:42Z");
  // Item names are D, the lowercase drive letter, a number counted per drive, and the original
  // extension. E:'s big file is De1 even though it was the third deletion overall. The FAT drive
  // uses RECYCLED and the NTFS drive RECYCLER.
  EXPECT_EQ(byOriginal["D:\\DOCS\\big.bin"]["item"].get<std::string>(), "D:\\RECYCLED\\Dd1.bin");
  EXPECT_EQ(byOriginal["E:\\big.bin"]["item"].get<std::string>(), "E:\\RECYCLER\\De1.bin");

  // One drive alone, as text columns.
  MachineToolResult d = Tool({"recycle", "list", "d:"});
  ASSERT_EQ(d.code, 0) << d.err;
  EXPECT_NE(d.out.find("D:\\DOCS\\small.txt\t"), std::string::npos) << d.out;
  EXPECT_NE(d.out.find("\t700\tfile\tD:\\RECYCLED\\Dd2.txt\n"), std::string::npos) << d.out;
  EXPECT_EQ(d.out.find("E:"), std::string::npos) << d.out;

  // The original place taken: refused with the reason, and what is there
  // stays as it is. On the host folder a link planted there counts too.
  Put('D', "DOCS/big.bin", again);
  fs::create_symlink(tmp_ / "outside", cDrive_ / "Data" / "big.bin");
  for (const char* path : {"D:\\DOCS\\big.bin", "C:\\Data\\big.bin"}) {
    MachineToolResult taken = Tool({"recycle", "restore", path});
    EXPECT_EQ(taken.code, 1) << path;
    EXPECT_EQ(taken.err, std::string("zarnix-machine: cannot restore ") + path +
                             ": something of that name is there; it is left as it is\n");
  }
  EXPECT_EQ(Read('D', "DOCS/big.bin"), again);
  EXPECT_TRUE(fs::is_symlink(cDrive_ / "Data" / "big.bin"));
  EXPECT_FALSE(fs::exists(tmp_ / "outside"));

  // Restored by original path and by item path: the same bytes, read by
  // the independent tools, at the original place.
  fs::remove(cDrive_ / "Data" / "big.bin");
  // An original path matches in any letter case, and an item path works too. The output reports
  // each original with its stored spelling.
  MachineToolResult restored = Tool({"recycle", "restore", "C:\\DATA\\BIG.BIN", "E:\\big.bin", "D:\\RECYCLED\\Dd2.txt"});
  ASSERT_EQ(restored.code, 0) << restored.err;
  EXPECT_EQ(restored.out, "Restored C:\\Data\\big.bin\nRestored E:\\big.bin\nRestored D:\\DOCS\\small.txt\n");
  EXPECT_EQ(Read('C', "Data/big.bin"), big);
  EXPECT_EQ(Read('E', "big.bin"), big);
  EXPECT_EQ(Read('D', "DOCS/small.txt"), small);
  MachineToolResult twice = Tool({"recycle", "restore", "E:\\big.bin"});
  EXPECT_EQ(twice.code, 1);
  // Once an item has been restored, it is no longer in the recycle folder, so a second restore
  // fails with exit code 1.
  EXPECT_EQ(twice.err, "zarnix-machine: nothing from E:\\big.bin is in the recycle folder of E:\n");

  // Empty removes what is left (D:\DOCS\big.bin, E:\small.txt) for good.
  MachineToolResult emptied = Tool({"recycle", "empty", "--json"});
  ASSERT_EQ(emptied.code, 0) << emptied.err;
  // With --json, empty lists the removed items: the two that were left.
  EXPECT_EQ(nlohmann::json::parse(emptied.out).size(), 2u) << emptied.out;
  MachineToolResult after = Tool({"recycle", "list"});
  EXPECT_EQ(after.code, 0);
  EXPECT_EQ(after.out, "");
  // Sleuthkit finds nothing left in the recycle folders.
  EXPECT_EQ(Output("fls -r -p -u " + Quoted(fat_) + " | grep RECYCLED/"), "");
  EXPECT_EQ(Output("fls -r -p -u " + Quoted(ntfs_) + " | grep RECYCLER/"), "");
  // Without -r, the listing shows the RECYCLED folder itself, which empty keeps.
  EXPECT_NE(Output("fls -p -u " + Quoted(fat_)).find("RECYCLED"), std::string::npos) << "the folder itself stays";
  EXPECT_EQ(Read('D', "DOCS/big.bin"), again);
  EXPECT_EQ(Read('E', "big.bin"), big);
  // Both checkers run with -n, which checks without repairing. Exit 0 means the volume is
  // consistent.
  EXPECT_EQ(testing::Run("fsck.fat -n " + Quoted(fat_)), 0);
  EXPECT_EQ(testing::Run("ntfsfix -n " + Quoted(ntfs_)), 0);
}

TEST_F(RecycleTool, BadWordsAreRefusedBeforeAnythingMoves) {
  Put('D', "a.txt", "x");
  Recycle('D', "\\a.txt", 5);
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  // Usage errors exit with 2. A valid D: path followed by an unknown Q: still refuses the whole
  // command, so arguments are checked before any item moves.
  const Case cases[] = {
      {{"recycle", "list", "B"}, 2, "zarnix-machine: \"B\" is not a drive letter (use A or C to Z)\n"},
      {{"recycle", "empty", "Q"}, 2, "zarnix-machine: the machine has no drive Q:\n"},
      {{"recycle", "restore", "a.txt"}, 2,
       "zarnix-machine: \"a.txt\" is not a full path of a file (like D:\\Folder\\name.txt)\n"},
      {{"recycle", "restore", "D:\\a.txt", "Q:\\a.txt"}, 2, "zarnix-machine: the machine has no drive Q:\n"},
      {{"recycle", "restore", "D:\\"}, 2,
       "zarnix-machine: \"D:\\\" is not a full path of a file (like D:\\Folder\\name.txt)\n"},
  };
  for (const Case& c : cases) {
    MachineToolResult r = Tool(c.args);
    EXPECT_EQ(r.code, c.code) << c.args.back();
    EXPECT_EQ(r.err, c.err) << c.args.back();
  }
  // The item is still where the delete left it.
  EXPECT_EQ(Read('D', "a.txt"), "");
  EXPECT_EQ(Read('D', "RECYCLED/Dd1.txt"), "x");
}

// Works on a host-folder drive, whose index sits at RECYCLER/ZARNIX.IDX. Hand-appended records
// follow the layout of stored name, time and original path, separated by tabs.
TEST(RecycleIndex, RecordsThatPointOutsideTheRecycleFolderAreNotItems) {
  TempDir tmp;
  fs::create_directories(tmp / "c");
  files::FileStatus st = 0;
  auto drive = files::OpenHostDrive(tmp / "c", st);
  ASSERT_TRUE(drive);
  ASSERT_EQ(files::WriteWholeFile(*drive, "\\keep.txt", std::vector<std::uint8_t>{'k'}), 0);
  ASSERT_EQ(files::WriteWholeFile(*drive, "\\real.txt", std::vector<std::uint8_t>{'r'}), 0);
  ASSERT_EQ(files::Recycle(*drive, "\\real.txt", 'C', 7), 0);
  // Records a hand could add: a stored name that climbs out of the folder,
  // and an origin inside the recycle folder itself.
  std::ofstream(tmp / "c" / "RECYCLER" / "ZARNIX.IDX", std::ios::app) << "..\\keep.txt\t8\t\\moved.txt\n"
                                                                      << "Dc1.txt\t9\t\\RECYCLER\\x.txt\n";
  std::vector<files::RecycledItem> items;
  ASSERT_EQ(files::ListRecycled(*drive, items), 0);
  // Only the real item is listed. The ".." record and the record whose origin lies inside the
  // recycle folder are both ignored.
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].originalPath, "\\real.txt");
  // Restoring by the climbing stored name gives ENOENT, and keep.txt outside the folder stays
  // untouched.
  EXPECT_EQ(files::RestoreRecycled(*drive, "..\\keep.txt"), ENOENT);
  EXPECT_TRUE(fs::exists(tmp / "c" / "keep.txt"));
  std::vector<files::RecycledItem> removed;
  // Empty removes only the real item, Dc1.txt, and keep.txt outside the folder stays.
  ASSERT_EQ(files::EmptyRecycled(*drive, &removed), 0);
  EXPECT_EQ(removed.size(), 1u);
  EXPECT_TRUE(fs::exists(tmp / "c" / "keep.txt"));
  EXPECT_FALSE(fs::exists(tmp / "c" / "RECYCLER" / "Dc1.txt"));
}

}  // namespace
}  // namespace zarnix::platform
