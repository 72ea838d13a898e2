// Fixtures for the machine tests: temporary folders, volume images made by
// the real mkfs tools, disk images with hand-written partition tables, and
// the decompressed forensic sample disks.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/ondisk/LittleEndian.h"

namespace zarnix::platform::testing {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/zarnix-testXXXXXX";
    if (::mkdtemp(tmpl)) path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& Path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

inline int Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

inline std::string Quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// A FAT volume image of sizeKb KiB made by mkfs.fat; fatBits 12, 16 or 32.
inline bool MakeFatImage(const fs::path& image, std::uint32_t sizeKb, int fatBits, const std::string& label) {
  std::string cmd = "mkfs.fat -C -F " + std::to_string(fatBits) + (fatBits == 12 ? "" : " -s 1");
  if (!label.empty()) cmd += " -n '" + label + "'";
  return Run(cmd + " " + Quoted(image) + " " + std::to_string(sizeKb)) == 0;
}

// An NTFS volume image of sizeMb MiB made by mkntfs.
inline bool MakeNtfsImage(const fs::path& image, std::uint32_t sizeMb, const std::string& label) {
  {
    std::ofstream f(image, std::ios::binary | std::ios::trunc);
  }
  fs::resize_file(image, std::uint64_t{sizeMb} << 20);
  std::string cmd = "mkntfs -F -f -q";
  if (!label.empty()) cmd += " -L '" + label + "'";
  return Run(cmd + " " + Quoted(image)) == 0;
}

inline std::vector<std::uint8_t> ReadBytes(const fs::path& p, std::uint64_t offset, std::size_t n) {
  std::vector<std::uint8_t> out(n);
  std::ifstream in(p, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(n));
  out.resize(static_cast<std::size_t>(in.gcount()));
  return out;
}

inline void WriteBytes(const fs::path& p, std::uint64_t offset, const std::vector<std::uint8_t>& data) {
  std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// One 16-byte partition entry.
struct MbrSlot {
  std::uint8_t type = 0;
  std::uint32_t firstLba = 0;
  std::uint32_t count = 0;
  std::uint8_t status = 0;
};

// Writes a partition table (MBR or EBR) with up to four entries at sector lba.
inline void WritePartitionSector(const fs::path& disk, std::uint64_t lba, const std::vector<MbrSlot>& entries) {
  std::vector<std::uint8_t> sector(512, 0);
  for (std::size_t i = 0; i < entries.size() && i < 4; ++i) {
    std::uint8_t* e = sector.data() + 446 + 16 * i;
    e[0] = entries[i].status;
    e[4] = entries[i].type;
    ondisk::StoreLe<std::uint32_t>(e + 8, entries[i].firstLba);
    ondisk::StoreLe<std::uint32_t>(e + 12, entries[i].count);
  }
  sector[510] = 0x55;
  sector[511] = 0xAA;
  WriteBytes(disk, lba * 512, sector);
}

inline void MakeSparseFile(const fs::path& p, std::uint64_t bytes) {
  {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
  }
  fs::resize_file(p, bytes);
}

// Copies a whole volume image into a disk image at a sector.
inline void PlaceVolume(const fs::path& disk, std::uint64_t lba, const fs::path& volume) {
  std::ifstream in(volume, std::ios::binary);
  std::fstream out(disk, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(lba * 512));
  std::vector<char> buf(1 << 20);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    out.write(buf.data(), in.gcount());
  }
}

// The forensic sample disks, decompressed once per test run into a shared
// temporary folder. Empty path when the sample is not installed.
inline fs::path SampleDisk(const std::string& name) {
  static TempDir dir;
  const fs::path xz = fs::path("/usr/share/forensics-samples") / (name + ".xz");
  const fs::path out = dir / name;
  if (fs::exists(out)) return out;
  if (!fs::exists(xz)) return {};
  if (std::system(("xz -dc " + Quoted(xz) + " > " + Quoted(out)).c_str()) != 0) return {};
  return out;
}

}  // namespace zarnix::platform::testing
