// FAT images damaged at test time the way a checker meets them, shared by
// the check command's tests and the Check disk window's: a FAT16 volume
// with two files the damage may touch (A.TXT, B.TXT) and files it never
// touches (SAFE.TXT and the /FRAG folder), whose contents must survive a
// correction unchanged.
#pragma once

#include <cstdint>
#include <map>
#include <string>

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

}  // namespace zarnix::testing
