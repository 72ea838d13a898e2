// zarnix-cli list over a machine with a host-folder C:, a FAT32 D: made by
// mkfs.fat and filled by mcopy, and an NTFS E: made by mkntfs and filled by
// ntfscp: the large-file list equals what sleuthkit finds, and --delete
// followed by zarnix-machine recycle restore gives the same bytes back.
#include <gtest/gtest.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include "platform/MachineTool.h"
#include "platform/machine/LanSessions.h"
#include "tests/cli/CliRun.h"
#include "tests/fat/FatImageFixture.h"

using namespace zarnix;
using namespace zarnix::testing;

namespace {

// Regular files of an image above a size, as fls lists them ("D:\DOCS\x.bin"),
// with their sizes; the file system's own entries and streams left out.
std::map<std::string, std::uint64_t> FlsLargerThan(const fs::path& image, char letter, std::uint64_t bytes) {
  std::map<std::string, std::uint64_t> out;
  std::istringstream in(RunCommand("fls -r -p -l -u " + ShellQuote(image.string())));
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> cols;
    std::stringstream ls(line);
    for (std::string c; std::getline(ls, c, '\t');) cols.push_back(c);
    if (cols.size() < 8 || cols[0].rfind("r/r", 0) != 0) continue;
    std::string name = cols[1];
    if (name.find('$') != std::string::npos || name.find(':') != std::string::npos) continue;
    const std::uint64_t size = std::stoull(cols[6]);
    if (size <= bytes) continue;
    std::replace(name.begin(), name.end(), '/', '\\');
    out[std::string(1, letter) + ":\\" + name] = size;
  }
  return out;
}

std::string Pattern(std::size_t size, char seed) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed + static_cast<char>(i % 251));
  return s;
}

class CliList : public ::testing::Test {
 protected:
  void SetUp() override {
    int rc = 0;
    RunCommand("command -v mkfs.fat && command -v mcopy && command -v mkntfs && command -v ntfscp && "
               "command -v ntfscat && command -v fls",
               &rc);
    if (rc != 0) GTEST_SKIP() << "dosfstools, mtools, ntfs-3g or sleuthkit missing";
    machine_ = dir_.path() / "machine";
    fat_ = dir_.path() / "d.img";
    ntfs_ = dir_.path() / "e.img";
    cDrive_ = machine_ / "drives" / "C";
    fs::create_directories(cDrive_ / "WINDOWS");
    fs::create_directories(machine_ / "state");
    RunCommand("mkfs.fat -C -F 32 -s 1 " + ShellQuote(fat_.string()) + " 65536", &rc);
    ASSERT_EQ(rc, 0);
    RunCommand("truncate -s 24M " + ShellQuote(ntfs_.string()) + " && mkntfs -F -f -q " + ShellQuote(ntfs_.string()),
               &rc);
    ASSERT_EQ(rc, 0);
    std::ofstream(machine_ / "machine.ini") << "[Machine]\nEdition=XP\nMemoryMB=256\n[Drives]\nC=folder:drives/C\nD=image:"
                                            << fat_.string() << "\nE=image:" << ntfs_.string() << "\n";
  }

  // Puts content at path ("DOCS/a.bin") on C:, D: or E:.
  void Put(char letter, const std::string& path, const std::string& content) {
    const fs::path src = dir_.path() / "src";
    std::ofstream(src, std::ios::binary | std::ios::trunc) << content;
    int rc = 0;
    if (letter == 'C') {
      fs::create_directories((cDrive_ / path).parent_path());
      fs::copy_file(src, cDrive_ / path, fs::copy_options::overwrite_existing);
    } else if (letter == 'D') {
      if (const auto slash = path.rfind('/'); slash != std::string::npos) {
        RunCommand("mmd -D s -i " + ShellQuote(fat_.string()) + " ::/" + path.substr(0, slash));
      }
      RunCommand("mcopy -o -i " + ShellQuote(fat_.string()) + " " + ShellQuote(src.string()) + " ::/" + path, &rc);
    } else {
      RunCommand("ntfscp -f " + ShellQuote(ntfs_.string()) + " " + ShellQuote(src.string()) + " " + path, &rc);
    }
    ASSERT_EQ(rc, 0) << path;
  }

  // The content as the host, mtype or ntfscat read it; empty when missing.
  std::string Read(char letter, const std::string& path) {
    if (letter == 'C') {
      std::ifstream in(cDrive_ / path, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), {});
    }
    if (letter == 'D') return RunCommand("mtype -i " + ShellQuote(fat_.string()) + " ::/" + path);
    return RunCommand("ntfscat " + ShellQuote(ntfs_.string()) + " " + path);
  }

  CliRun List(std::vector<std::string> words) {
    words.insert(words.begin(), {"--machine", machine_.string(), "list"});
    return RunCli(words);
  }

  TempDir dir_;
  fs::path machine_, fat_, ntfs_, cDrive_;
};

TEST_F(CliList, LargeFilesAreWhatSleuthkitFindsAndDeleteThenRestoreGivesTheSameBytes) {
  constexpr std::size_t kMiB = 1048576;
  const std::string exact = Pattern(kMiB, 'a');
  const std::string plus1 = Pattern(kMiB + 1, 'b');
  const std::string big = Pattern(3 * kMiB + 5, 'c');
  Put('D', "exact.bin", exact);
  Put('D', "DOCS/plus1.bin", plus1);
  Put('D', "DOCS/big.bin", big);
  Put('D', "DOCS/small.txt", "small");
  Put('E', "exact.bin", exact);
  Put('E', "plus1.bin", plus1);
  Put('C', "Data/big.bin", big);

  CliRun d = List({"large", "D:", "--size", "1", "--json"});
  ASSERT_EQ(d.code, 0) << d.err;
  std::map<std::string, std::uint64_t> listed;
  for (const auto& row : nlohmann::json::parse(d.out)) listed[row["path"]] = row["size"].get<std::uint64_t>();
  const std::map<std::string, std::uint64_t> fls = FlsLargerThan(fat_, 'D', kMiB);
  EXPECT_EQ(listed, fls);
  EXPECT_EQ(fls.size(), 2u) << "the fixture puts two files above 1 MB on D:";

  // Text columns: date, size in bytes, path.
  CliRun e = List({"large", "e", "--size", "1"});
  ASSERT_EQ(e.code, 0) << e.err;
  EXPECT_NE(e.out.find("\t1048577\tE:\\plus1.bin\n"), std::string::npos) << e.out;
  EXPECT_EQ(e.out.find("exact.bin"), std::string::npos) << e.out;

  // Delete sends them to the recycle folders: above 1 MB sleuthkit then
  // finds only what those folders hold.
  CliRun del = List({"large", "C:", "D:", "E:", "--size", "1", "--delete", "--json"});
  ASSERT_EQ(del.code, 0) << del.err;
  const nlohmann::json gone = nlohmann::json::parse(del.out);
  ASSERT_EQ(gone.size(), 4u) << del.out;
  for (const auto& row : gone) EXPECT_TRUE(row["deleted"].get<bool>()) << row.dump();
  for (const auto& [image, letter, bin] : {std::tuple{fat_, 'D', "D:\\RECYCLED\\"}, std::tuple{ntfs_, 'E', "E:\\RECYCLER\\"}}) {
    const auto left = FlsLargerThan(image, letter, kMiB);
    EXPECT_EQ(left.size(), letter == 'D' ? 2u : 1u);
    for (const auto& [path, size] : left) EXPECT_EQ(path.rfind(bin, 0), 0u) << path;
  }
  EXPECT_FALSE(fs::exists(cDrive_ / "Data" / "big.bin"));
  EXPECT_EQ(Read('D', "exact.bin"), exact) << "a file of exactly 1 MB is not larger";

  platform::MachineToolContext context;
  context.location.option = machine_.string();
  std::ostringstream out, err;
  ASSERT_EQ(platform::RunMachineTool({"recycle", "restore", "C:\\Data\\big.bin", "D:\\DOCS\\plus1.bin",
                                      "D:\\DOCS\\big.bin", "E:\\plus1.bin"},
                                     out, err, context),
            0)
      << err.str();
  EXPECT_EQ(Read('C', "Data/big.bin"), big);
  EXPECT_EQ(Read('D', "DOCS/plus1.bin"), plus1);
  EXPECT_EQ(Read('D', "DOCS/big.bin"), big);
  EXPECT_EQ(Read('E', "plus1.bin"), plus1);
  int rc = 0;
  RunCommand("fsck.fat -n " + ShellQuote(fat_.string()), &rc);
  EXPECT_EQ(rc, 0);
  RunCommand("ntfsfix -n " + ShellQuote(ntfs_.string()), &rc);
  EXPECT_EQ(rc, 0);
}

TEST_F(CliList, DocumentsAreTheCopiesOfOneExactNameOnEveryDrive) {
  Put('C', "Reports/Report.doc", "one");
  Put('C', "Old/Report.doc", "two");
  Put('C', "Backup/WINDOWS/Report.doc", "the Windows folder's name is passed by");
  Put('D', "DOCS/Report.doc", "three");
  Put('E', "report.doc", "another name");
  Put('D', "single.pdf", "alone");
  const CliRun r = List({"documents", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::set<std::string> paths;
  for (const auto& row : nlohmann::json::parse(r.out)) paths.insert(row["path"].get<std::string>());
  EXPECT_EQ(paths, (std::set<std::string>{"C:\\Old\\Report.doc", "C:\\Reports\\Report.doc", "D:\\DOCS\\Report.doc"}));
  const CliRun onlyD = List({"documents", "D"});
  EXPECT_EQ(onlyD.code, 0);
  EXPECT_EQ(onlyD.out, "") << "one copy on D: alone is no duplicate";
}

// The files of the FAT image whose sectors, as istat lists them, form
// more than one run ("D:\\L1.BIN").
std::set<std::string> SleuthkitFragmented(const fs::path& image) {
  std::set<std::string> out;
  std::istringstream in(RunCommand("fls -r -p -u " + ShellQuote(image.string())));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("r/r ", 0) != 0) continue;
    const std::string inode = line.substr(4, line.find(':') - 4);
    std::string name = line.substr(line.find('\t') + 1);
    if (name.find('$') != std::string::npos) continue;
    const std::string stat = RunCommand("istat " + ShellQuote(image.string()) + " " + inode);
    std::istringstream sectors(stat.substr(stat.find("Sectors:") + 8));
    std::int64_t previous = -2, runs = 0;
    for (std::int64_t sector; sectors >> sector; previous = sector) runs += sector != previous + 1 ? 1 : 0;
    std::replace(name.begin(), name.end(), '/', '\\');
    if (runs > 1) out.insert("D:\\" + name);
  }
  return out;
}

TEST_F(CliList, FragmentedFilesAreWhatSleuthkitFindsAndComeBackWhole) {
  // Small files with gaps between them, then larger ones split over the gaps.
  for (int i = 1; i <= 10; ++i) Put('D', "S" + std::to_string(i) + ".BIN", Pattern(3000 + 1024u * i, static_cast<char>('a' + i)));
  for (int i = 1; i <= 10; i += 2) RunCommand("mdel -i " + ShellQuote(fat_.string()) + " ::S" + std::to_string(i) + ".BIN");
  // Forget FAT32's hint of where free space starts, so the gaps fill first.
  RunCommand("printf '\\377\\377\\377\\377' | dd of=" + ShellQuote(fat_.string()) + " bs=1 seek=$((512 + 0x1EC)) conv=notrunc");
  std::map<std::string, std::string> content;
  for (int i = 1; i <= 3; ++i) {
    content["L" + std::to_string(i) + ".BIN"] = Pattern(20000 + 3000u * i, static_cast<char>('p' + i));
    Put('D', "L" + std::to_string(i) + ".BIN", content["L" + std::to_string(i) + ".BIN"]);
  }
  const std::set<std::string> expected = SleuthkitFragmented(fat_);
  ASSERT_FALSE(expected.empty()) << "the fixture should fragment the large files";

  const CliRun r = List({"fragmented", "D:", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::set<std::string> listed;
  for (const auto& row : nlohmann::json::parse(r.out)) listed.insert(row["path"].get<std::string>());
  EXPECT_EQ(listed, expected);

  // Deleted from the list and restored: the same bytes, and a clean volume.
  const CliRun del = List({"fragmented", "D:", "--delete"});
  ASSERT_EQ(del.code, 0) << del.err;
  std::vector<std::string> restore = {"recycle", "restore"};
  for (const std::string& path : expected) {
    EXPECT_EQ(Read('D', path.substr(3)), "") << path << " is still there";
    restore.push_back(path);
  }
  platform::MachineToolContext context;
  context.location.option = machine_.string();
  std::ostringstream out, err;
  ASSERT_EQ(platform::RunMachineTool(restore, out, err, context), 0) << err.str();
  for (const std::string& path : expected) EXPECT_EQ(Read('D', path.substr(3)), content[path.substr(3)]) << path;
  int rc = 0;
  RunCommand("fsck.fat -n " + ShellQuote(fat_.string()), &rc);
  EXPECT_EQ(rc, 0);
}

TEST_F(CliList, StatusViewsReadTheMachineAndTheHost) {
  // The LAN users come from the machine's sessions once its Windows has
  // the network library the view asks for.
  platform::MachineToolContext context;
  context.location.option = machine_.string();
  std::ostringstream out, err;
  ASSERT_EQ(platform::RunMachineTool({"lan", "add", "PC1", "ann"}, out, err, context), 0) << err.str();
  EXPECT_EQ(List({"lan"}).out, "") << "no network library, no users";
  ASSERT_TRUE(platform::InstallNetworkLibrary(cDrive_, true).ok());
  const CliRun lan = List({"lan", "--json"});
  ASSERT_EQ(lan.code, 0) << lan.err;
  EXPECT_EQ(nlohmann::json::parse(lan.out), nlohmann::json::parse(R"([{"computer":"PC1","user":"ann"}])"));

  // The open tasks are the user's own processes but the program itself (the
  // command runs in this very process): the parent is there, by id and user.
  const CliRun tasks = List({"processes", "--json"});
  ASSERT_EQ(tasks.code, 0) << tasks.err;
  bool parentListed = false;
  for (const nlohmann::json& t : nlohmann::json::parse(tasks.out)) {
    EXPECT_NE(t["id"].get<std::int64_t>(), ::getpid()) << "the program lists itself";
    if (t["id"].get<std::int64_t>() == ::getppid()) parentListed = true;
  }
  EXPECT_TRUE(parentListed) << tasks.out;

  const CliRun memory = List({"memory", "--json"});
  ASSERT_EQ(memory.code, 0) << memory.err;
  const nlohmann::json m = nlohmann::json::parse(memory.out);
  EXPECT_GE(m["usedPercent"].get<int>(), 0);
  EXPECT_LE(m["usedPercent"].get<int>(), 100);
  EXPECT_EQ(m["pagingMaximum"].get<std::string>().rfind("Maximum pagefile size", 0), 0u) << "an XP machine";
  // The machine's memory, not the host's; the host's figures say whose they are.
  const std::string total = m["totalPhysical"].get<std::string>();
  EXPECT_NE(total.find("256.0 MB"), std::string::npos) << total;  // MemoryMB=256 in machine.ini
  EXPECT_EQ(total.find("(host)"), std::string::npos) << total;
  EXPECT_NE(m["free"].get<std::string>().find("(host)"), std::string::npos);
}

TEST_F(CliList, BadWordsAreRefusedAsUsage) {
  struct Case {
    std::vector<std::string> words;
    std::string err;
  };
  const Case cases[] = {
      {{"documents", "--delete"},
       "zarnix-cli: --delete would remove every copy the documents list shows; pick the copies in the tools window\n"},
      {{"large", "Q:"}, "zarnix-cli: Q: no such drive on the machine " + machine_.string() + "\n"},
      {{"large", "D:\\DOCS"}, "zarnix-cli: \"D:\\DOCS\" is not a drive letter (use A or C to Z)\n"},
      {{"temporary", "C:"}, "zarnix-cli: list temporary takes no drive letters: it lists its own folder\n"},
      {{"fragmented", "D:", "E:"}, "zarnix-cli: list fragmented analyzes one drive: name it (like D:)\n"},
      {{"processes", "--delete"}, "zarnix-cli: list processes takes no drive letters and no --delete\n"},
      {{"documents", "--size", "3"}, "zarnix-cli: --size belongs to list large\n"},
  };
  for (const Case& c : cases) {
    const CliRun r = List(c.words);
    EXPECT_EQ(r.code, 2) << c.words.back();
    EXPECT_EQ(r.err, c.err) << c.words.back();
  }
  const CliRun bogus = List({"bogus"});
  EXPECT_EQ(bogus.code, 2);
  EXPECT_NE(bogus.err.find("zarnix-cli: "), std::string::npos) << bogus.err;
}

}  // namespace
