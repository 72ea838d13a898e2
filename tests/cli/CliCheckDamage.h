// FAT images damaged at test time the way a checker meets them, shared by
// the check command's tests and the Check disk window's: a FAT16 volume
// with two files the damage may touch (A.TXT, B.TXT) and files it never
// touches (SAFE.TXT and the /FRAG folder), whose contents must survive a
// correction unchanged.
#pragma once

#include <cstdint>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/fat/FatImageFixture.h"

namespace zarnix::testing {

enum class FatDamage { None, LostCluster, FatCopiesDiffer, CrossLink, BadEntry };

struct FatDamageCase {
  const char* name;
  FatDamage damage;
};

inline constexpr FatDamageCase kFatDamageCases[] = {
    {"Clean", FatDamage::None},
    {"LostCluster", FatDamage::LostCluster},
    {"FatCopiesDiffer", FatDamage::FatCopiesDiffer},
    {"CrossLink", FatDamage::CrossLink},
    {"BadEntry", FatDamage::BadEntry},
};

// The contents of each file the damage never touches, read back with mtools.
inline std::map<std::string, std::string> UntouchedContentsOf(const FatImage& img) {
  std::map<std::string, std::string> out;
  out["/SAFE.TXT"] = img.Mtools("mtype", "::/SAFE.TXT");
  for (int i = 1; i < 12; i += 2) {
    const std::string p = "/FRAG/F" + std::to_string(i) + ".DAT";
    out[p] = img.Mtools("mtype", "::" + p);
  }
  for (int i = 0; i < 3; ++i) {
    const std::string p = "/FRAG/BIG" + std::to_string(i) + ".DAT";
    out[p] = img.Mtools("mtype", "::" + p);
  }
  return out;
}

// The clusters of a file in chain order, as mshowfat lists them ("<2-4><9>").
inline std::vector<std::uint32_t> ClustersOf(const FatImage& img, const std::string& path) {
  const std::string shown = img.Mtools("mshowfat", ShellQuote("::" + path));
  std::vector<std::uint32_t> out;
  static const std::regex run(R"(<(\d+)(?:-(\d+))?>)");
  for (std::sregex_iterator it(shown.begin(), shown.end(), run), end; it != end; ++it) {
    const auto first = static_cast<std::uint32_t>(std::stoul((*it)[1]));
    const auto last = (*it)[2].matched ? static_cast<std::uint32_t>(std::stoul((*it)[2])) : first;
    for (std::uint32_t c = first; c <= last; ++c) out.push_back(c);
  }
  return out;
}

// Writes one FAT entry in every FAT copy, whatever the width.
inline void SetFatEntry(const FatImage& img, int fatBits, std::uint32_t cluster, std::uint32_t value) {
  const std::uint64_t bps = img.LoadLe(11, 2);
  const std::uint64_t fatSectors = img.LoadLe(22, 2) != 0 ? img.LoadLe(22, 2) : img.LoadLe(36, 4);
  for (std::uint64_t copy = 0; copy < img.LoadLe(16, 1); ++copy) {
    const std::uint64_t fat = (img.LoadLe(14, 2) + copy * fatSectors) * bps;
    if (fatBits == 12) {
      const std::uint64_t at = fat + cluster + cluster / 2;
      const std::uint64_t pair = img.LoadLe(at, 2);
      img.PatchLe(at, (cluster & 1) ? ((pair & 0x000F) | (std::uint64_t{value} << 4)) : ((pair & 0xF000) | value), 2);
    } else {
      img.PatchLe(fat + cluster * static_cast<std::uint64_t>(fatBits / 8), value, fatBits / 8);
    }
  }
}

// The byte offset of the short entry named name83 ("OTHER   BIN"), found by
// its name on a 32-byte boundary: a test's names and contents make it unique.
inline std::uint64_t ShortEntryOffset(const FatImage& img, const std::string& name83) {
  const std::vector<std::uint8_t> bytes = img.Bytes();
  for (std::uint64_t at = 0; at + 32 <= bytes.size(); at += 32) {
    if (std::equal(name83.begin(), name83.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at)) &&
        bytes[at + 11] != 0x0F) {
      return at;
    }
  }
  ADD_FAILURE() << name83 << " has no folder entry";
  return 0;
}

class DamagedFat {
 public:
  explicit DamagedFat(const fs::path& path) : img_(FatImage::Create(path, {.fatBits = 16, .clusters = 5000})) {
    img_.AddFile("/A.TXT", std::string(3000, 'a'));
    img_.AddFile("/B.TXT", std::string(1500, 'b'));
    img_.AddFile("/SAFE.TXT", std::string(5000, 's'));
    img_.MakeDir("/FRAG");
    img_.MakeFragmentedFiles("/FRAG", 6, 512);
  }

  const FatImage& Image() const { return img_; }

  void Apply(FatDamage damage) const {
    switch (damage) {
      case FatDamage::None:
        return;
      case FatDamage::LostCluster:
        SetEntry(4950, 0xFFFF, true, true);
        return;
      case FatDamage::FatCopiesDiffer:
        SetEntry(4950, 0xFFFF, false, true);
        return;
      case FatDamage::CrossLink:
        // B.TXT starts on A.TXT's first cluster; its own chain is left
        // behind, lost.
        img_.PatchLe(RootEntry("B       TXT") + 26, img_.LoadLe(RootEntry("A       TXT") + 26, 2), 2);
        return;
      case FatDamage::BadEntry:
        img_.Patch(RootEntry("A       TXT") + 1, {'?'});
        return;
    }
  }

  std::map<std::string, std::string> UntouchedContents() const { return UntouchedContentsOf(img_); }

  // fsck.fat -n on a copy of the image: the oracle's own verdict.
  int OracleExit(const fs::path& scratch) const {
    fs::copy_file(img_.path(), scratch, fs::copy_options::overwrite_existing);
    int status = -1;
    RunCommand("fsck.fat -n " + ShellQuote(scratch.string()), &status);
    fs::remove(scratch);
    return status;
  }

 private:
  std::uint64_t Bps() const { return img_.LoadLe(11, 2); }
  std::uint64_t FatStart() const { return img_.LoadLe(14, 2) * Bps(); }
  std::uint64_t FatBytes() const { return img_.LoadLe(22, 2) * Bps(); }

  void SetEntry(std::uint32_t cluster, std::uint32_t value, bool first, bool second) const {
    if (first) img_.PatchLe(FatStart() + 2 * cluster, value, 2);
    if (second) img_.PatchLe(FatStart() + FatBytes() + 2 * cluster, value, 2);
  }

  std::uint64_t RootEntry(const std::string& name83) const {
    const std::uint64_t root = FatStart() + 2 * FatBytes();
    const std::uint64_t entries = img_.LoadLe(17, 2);
    const std::vector<std::uint8_t> bytes = img_.Bytes();
    for (std::uint64_t i = 0; i < entries; ++i) {
      const std::uint64_t at = root + 32 * i;
      if (std::string(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + 11)) ==
          name83) {
        return at;
      }
    }
    ADD_FAILURE() << name83 << " is not in the root folder";
    return root;
  }

  FatImage img_;
};

// Two cross-linked files on a volume of any width, for the check's tests.
// How OTHER.BIN comes to share FILE.TXT's clusters: its second cluster's
// FAT entry links into FILE.TXT's chain, or its folder entry starts there,
// or its last cluster links on into FILE.TXT's chain (past its own data).
enum class CrossLinkJoin { Link, Entry, PastItsEnd };

// /OTHER.BIN in the root, which fsck.fat reads before /DIR/FILE.TXT, so
// it is FILE.TXT (the intact one) that fsck.fat alone would cut. OTHER.BIN
// is joined to FILE.TXT's third cluster; the two then share 28 clusters.
class CrossLinked {
 public:
  static constexpr std::size_t kCluster = 512;
  // Bytes that differ from cluster to cluster, so a copy of the wrong one shows.
  static std::string Pattern(std::size_t n, unsigned mul, unsigned add) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * mul + add) % 251);
    return s;
  }
  inline static const std::string kOther = Pattern(2000, 7, 1);   // 4 clusters
  inline static const std::string kFile = Pattern(15000, 13, 5);  // 30 clusters

  CrossLinked(const fs::path& path, int fatBits, std::int64_t clusters)
      : img_(FatImage::Create(path, {.fatBits = fatBits, .clusters = clusters})), bits_(fatBits) {
    img_.AddFile("/OTHER.BIN", kOther);
    img_.MakeDir("/DIR");
    img_.AddFile("/DIR/FILE.TXT", kFile);
  }

  const FatImage& Image() const { return img_; }
  std::string Read(const std::string& path) const { return img_.Mtools("mtype", ShellQuote("::" + path)); }

  void FillFreeSpace() const {
    const FatFacts facts = img_.Facts();
    img_.AddFile("/FILL.BIN",
                 std::string(static_cast<std::size_t>(facts.dataClusters - facts.usedClusters) * kCluster, 'f'));
    const FatFacts full = img_.Facts();
    ASSERT_EQ(full.dataClusters, full.usedClusters);
  }

  // Joins the two; what OTHER.BIN then reads through its own chain.
  std::string Join(CrossLinkJoin how) const {
    const std::vector<std::uint32_t> other = ClustersOf(img_, "/OTHER.BIN");
    const std::vector<std::uint32_t> file = ClustersOf(img_, "/DIR/FILE.TXT");
    EXPECT_EQ(other.size(), 4u);
    EXPECT_EQ(file.size(), 30u);
    if (other.size() != 4 || file.size() != 30) return {};
    if (how == CrossLinkJoin::PastItsEnd) {
      SetFatEntry(img_, bits_, other[3], file[2]);
      return kOther;
    }
    if (how == CrossLinkJoin::Link) {
      SetFatEntry(img_, bits_, other[1], file[2]);
      return kOther.substr(0, 2 * kCluster) + kFile.substr(2 * kCluster, kOther.size() - 2 * kCluster);
    }
    const std::uint64_t entry = ShortEntryOffset(img_, "OTHER   BIN");
    img_.PatchLe(entry + 26, file[2] & 0xFFFF, 2);
    if (bits_ == 32) img_.PatchLe(entry + 20, file[2] >> 16, 2);
    return kFile.substr(2 * kCluster, kOther.size());
  }

  int FsckExit() const {
    int status = -1;
    RunCommand("fsck.fat -n " + ShellQuote(img_.path().string()), &status);
    return status;
  }

 private:
  FatImage img_;
  int bits_;
};

}  // namespace zarnix::testing
