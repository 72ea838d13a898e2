// Building FAT images for tests with the independent tools (mkfs.fat,
// mtools) and asking the independent checkers (fsck.fat, fsstat, fls,
// istat) about them. Header-only so any test folder can include it.
//
//   TempDir dir;
//   FatImage img = FatImage::Create(dir.path() / "v.img", {.fatBits = 16, .clusters = 5000});
//   img.MakeDir("/DOCS");
//   img.AddFile("/DOCS/a long name.txt", std::string(3000, 'x'));
//   FatFacts facts = img.Facts();            // fsck.fat -n -v
//   auto names = img.FlsPaths();             // fls -r -p -u
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/IstatRuns.h"

namespace zarnix::testing {

namespace fs = std::filesystem;

inline std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// Runs a shell command; returns its standard output, exit status in *status.
inline std::string RunCommand(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r");
  if (!p) {
    if (status) *status = -1;
    return out;
  }
  std::array<char, 4096> buf{};
  std::size_t n = 0;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  const int rc = pclose(p);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "zarnix-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct FatImageSpec {
  int fatBits = 16;             // 12, 16 or 32
  std::int64_t clusters = 0;    // data clusters wanted exactly (0: from sizeBytes)
  std::int64_t sizeBytes = 0;   // used when clusters is 0
  int sectorSize = 512;
  int sectorsPerCluster = 1;
  int rootEntries = 512;        // FAT12/16
};

// What fsck.fat -n -v reports.
struct FatFacts {
  std::int64_t dataClusters = -1;
  std::int64_t usedClusters = -1;
  int fatBits = 0;
  int exitStatus = -1;
};

inline std::vector<std::uint8_t> ReadWholeFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline std::string Sha256Of(const fs::path& p) {
  const std::string out = RunCommand("sha256sum " + ShellQuote(p.string()));
  return out.substr(0, 64);
}

class FatImage {
 public:
  // mkfs.fat on a file sized for exactly spec.clusters data clusters (the
  // boot sector's sector count is trimmed when mkfs.fat would not go that
  // low for the width, as near the FAT12/FAT16 boundary).
  static FatImage Create(const fs::path& path, const FatImageSpec& spec) {
    FatImage img(path);
    const std::int64_t ss = spec.sectorSize;
    const std::int64_t spc = spec.sectorsPerCluster;
    std::int64_t totalSectors = 0;
    std::int64_t wantClusters = spec.clusters;
    const std::int64_t reserved = spec.fatBits == 32 ? 32 : 1;
    const std::int64_t rootSectors = spec.fatBits == 32 ? 0 : (spec.rootEntries * 32 + ss - 1) / ss;
    // mkfs.fat refuses FAT16 below 4087 clusters; make 4087 and trim.
    const std::int64_t mkfsClusters =
        (spec.fatBits == 16 && wantClusters > 0 && wantClusters < 4087) ? 4087 : wantClusters;
    if (mkfsClusters > 0) {
      const std::int64_t fatBytes = (mkfsClusters + 2) * spec.fatBits / 8 + 1;
      const std::int64_t fatSectors = (fatBytes + ss - 1) / ss;
      totalSectors = reserved + 2 * fatSectors + rootSectors + mkfsClusters * spc;
    } else {
      totalSectors = spec.sizeBytes / ss;
    }
    {
      std::ofstream(path, std::ios::binary | std::ios::trunc);
    }
    fs::resize_file(path, static_cast<std::uintmax_t>(totalSectors * ss));
    std::ostringstream cmd;
    cmd << "mkfs.fat -a -I -F " << spec.fatBits << " -S " << ss << " -s " << spc << " -R " << reserved;
    if (spec.fatBits != 32) cmd << " -r " << spec.rootEntries;
    cmd << " " << ShellQuote(path.string()) << " >/dev/null";
    int st = 0;
    RunCommand(cmd.str(), &st);
    EXPECT_EQ(st, 0) << cmd.str();
    if (wantClusters > 0 && mkfsClusters != wantClusters) {
      img.TrimToClusters(wantClusters, spc, ss);
    }
    return img;
  }

  explicit FatImage(fs::path path) : path_(std::move(path)) {}
  const fs::path& path() const { return path_; }

  // mtools commands on the image; paths are "/DIR/NAME".
  std::string Mtools(const std::string& tool, const std::string& args) const {
    int st = 0;
    const std::string out = RunCommand("MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=0 " + tool + " -i " +
                                           ShellQuote(path_.string()) + " " + args,
                                       &st);
    EXPECT_EQ(st, 0) << tool << " " << args;
    return out;
  }
  void MakeDir(const std::string& path) const { Mtools("mmd", ShellQuote("::" + path)); }
  void AddFile(const std::string& path, const std::string& content) const {
    const fs::path src = path_.string() + ".src";
    {
      std::ofstream out(src, std::ios::binary | std::ios::trunc);
      out << content;
    }
    Mtools("mcopy -o", ShellQuote(src.string()) + " " + ShellQuote("::" + path));
    fs::remove(src);
  }
  void Delete(const std::string& path) const { Mtools("mdel", ShellQuote("::" + path)); }

  // Fragmented files: one-cluster files with every other one deleted, then
  // two-cluster files copied in; mtools allocates from the lowest free
  // cluster, so each of them lands in two holes.
  void MakeFragmentedFiles(const std::string& folder, int count, std::size_t clusterBytes) const {
    for (int i = 0; i < 2 * count; ++i) {
      AddFile(folder + "/F" + std::to_string(i) + ".DAT", std::string(clusterBytes, static_cast<char>('a' + i % 26)));
    }
    for (int i = 0; i < 2 * count; i += 2) Delete(folder + "/F" + std::to_string(i) + ".DAT");
    if (LoadLe(22, 2) == 0) {
      // FAT32: mtools allocates after the FSInfo "next free" hint; point it
      // at the start so the holes are used.
      const std::uint64_t fsinfo = LoadLe(48, 2) * LoadLe(11, 2);
      PatchLe(fsinfo + 492, 2, 4);
    }
    for (int i = 0; i < count / 2; ++i) {
      AddFile(folder + "/BIG" + std::to_string(i) + ".DAT", std::string(clusterBytes * 2 - 1, 'z'));
    }
  }

  FatFacts Facts() const {
    FatFacts f;
    const std::string out = RunCommand("fsck.fat -n -v " + ShellQuote(path_.string()), &f.exitStatus);
    std::smatch m;
    if (std::regex_search(out, m, std::regex(R"((\d+) data clusters)"))) f.dataClusters = std::stoll(m[1]);
    if (std::regex_search(out, m, std::regex(R"((\d+)/(\d+) clusters)"))) f.usedClusters = std::stoll(m[1]);
    if (std::regex_search(out, m, std::regex(R"((\d+) bit entries)"))) f.fatBits = std::stoi(m[1]);
    return f;
  }

  // fls -r -p -u: path -> is folder, without the tool's virtual entries.
  std::map<std::string, bool> FlsPaths(std::int64_t sectorOffset = 0) const {
    std::map<std::string, bool> out;
    const std::string text = RunCommand("fls -r -p -u -o " + std::to_string(sectorOffset) + " " +
                                        ShellQuote(path_.string()));
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
      const auto tab = line.find('\t');
      if (tab == std::string::npos || line.size() < 3) continue;
      if (line[0] == 'v' || line[0] == 'V') continue;
      out[line.substr(tab + 1)] = line[0] == 'd';
    }
    return out;
  }

  // fls inode numbers by path, for istat.
  std::map<std::string, std::string> FlsInodes(std::int64_t sectorOffset = 0) const {
    std::map<std::string, std::string> out;
    const std::string text = RunCommand("fls -r -p -u -o " + std::to_string(sectorOffset) + " " +
                                        ShellQuote(path_.string()));
    std::istringstream in(text);
    std::string line;
    std::regex re(R"(^[a-z-]/[a-z-] \*? ?(\d+):\t(.*)$)");
    std::smatch m;
    while (std::getline(in, line)) {
      if (std::regex_match(line, m, re)) out[m[2]] = m[1];
    }
    return out;
  }

  // Runs of a file's sectors as istat lists them (contiguous sector ranges).
  int IstatRunCount(const std::string& inode, std::int64_t sectorOffset = 0) const {
    const std::string text = RunCommand("istat -o " + std::to_string(sectorOffset) + " " +
                                        ShellQuote(path_.string()) + " " + inode);
    return IstatSectorRuns(text);
  }

  std::vector<std::uint8_t> Bytes() const { return ReadWholeFile(path_); }
  void Patch(std::uint64_t offset, const std::vector<std::uint8_t>& bytes) const {
    std::fstream f(path_, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  void PatchLe(std::uint64_t offset, std::uint64_t value, int width) const {
    std::vector<std::uint8_t> b(static_cast<std::size_t>(width));
    for (int i = 0; i < width; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    Patch(offset, b);
  }
  std::uint64_t LoadLe(std::uint64_t offset, int width) const {
    std::ifstream f(path_, std::ios::binary);
    f.seekg(static_cast<std::streamoff>(offset));
    std::uint64_t v = 0;
    for (int i = 0; i < width; ++i) v |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(f.get())) << (8 * i);
    return v;
  }

 private:
  // Lowers the boot sector's sector count so that exactly `clusters` data
  // clusters remain, and cuts the file to match.
  void TrimToClusters(std::int64_t clusters, std::int64_t spc, std::int64_t ss) const {
    const std::int64_t reserved = static_cast<std::int64_t>(LoadLe(14, 2));
    const std::int64_t fats = static_cast<std::int64_t>(LoadLe(16, 1));
    const std::int64_t rootEntries = static_cast<std::int64_t>(LoadLe(17, 2));
    const std::int64_t fatSize = static_cast<std::int64_t>(LoadLe(22, 2));
    const std::int64_t firstData = reserved + fats * fatSize + (rootEntries * 32 + ss - 1) / ss;
    const std::int64_t total = firstData + clusters * spc;
    if (total < 65536) {
      PatchLe(19, static_cast<std::uint64_t>(total), 2);
    } else {
      PatchLe(19, 0, 2);
      PatchLe(32, static_cast<std::uint64_t>(total), 4);
    }
    fs::resize_file(path_, static_cast<std::uintmax_t>(total * ss));
  }

  fs::path path_;
};

// The first primary partition's start sector in an MBR disk image (0 if none).
inline std::int64_t FirstPartitionStart(const fs::path& image, int number = 1) {
  FatImage f(image);
  if (f.LoadLe(510, 2) != 0xAA55) return 0;
  return static_cast<std::int64_t>(f.LoadLe(446 + 16 * static_cast<std::uint64_t>(number - 1) + 8, 4));
}

}  // namespace zarnix::testing
