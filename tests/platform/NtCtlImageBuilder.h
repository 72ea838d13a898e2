// Builds small NTFS volume images at test time: mkntfs formats, a small
// builder on libntfs-3g adds content that the command-line tools cannot
// make on purpose (interleaved writes for fragmentation, many runs for an
// attribute list, named streams). Shared by the platform and ntfs tests.
#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/ntctl/LibNtfs.h"
#include "platform/text/Utf16.h"

namespace zarnix::testing {

// Runs a shell command and returns its standard output. Its standard error
// stays the test's own (the FAT fixture's RunCommand silences it), so a
// builder step that fails says why.
inline std::string RunTool(const std::string& cmd, int* exitCode = nullptr) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  std::array<char, 4096> buf{};
  std::size_t n = 0;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  const int rc = ::pclose(p);
  if (exitCode != nullptr) *exitCode = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += (c == '\'') ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Whether cluster c is marked in a volume bitmap's bytes.
inline bool Used(const std::vector<std::uint8_t>& bits, std::int64_t c) {
  return (bits[static_cast<std::size_t>(c / 8)] >> (c % 8)) & 1;
}

inline std::filesystem::path MakeTempDir(const std::string& stem) {
  std::string tmpl = (std::filesystem::temp_directory_path() / (stem + "XXXXXX")).string();
  char* d = ::mkdtemp(tmpl.data());
  return d != nullptr ? std::filesystem::path(d) : std::filesystem::path();
}

inline std::vector<std::uint8_t> PatternBytes(std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> v(size);
  std::mt19937 rng(seed);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

// Content placed on the test volume, by path.
struct NtfsFixtureFile {
  std::string Path;  // "\Docs\a.txt"
  std::vector<std::uint8_t> Data;
};

class NtfsImageBuilder {
 public:
  explicit NtfsImageBuilder(std::filesystem::path image) : image_(std::move(image)) {}

  // Formats a fresh volume of sizeMb megabytes with the given cluster size.
  bool Format(int sizeMb, int clusterBytes = 512) {
    {
      std::ofstream f(image_, std::ios::binary | std::ios::trunc);
      f.seekp(static_cast<std::streamoff>(sizeMb) * 1024 * 1024 - 1);
      f.put('\0');
    }
    int rc = -1;
    RunTool("mkntfs -F -f -q -c " + std::to_string(clusterBytes) + " -L test " +
                   Quote(image_.string()) + " 2>&1",
               &rc);
    return rc == 0;
  }

  bool Mount() {
    vol_ = ntfs_mount(image_.c_str(), NTFS_MNT_NONE);
    return vol_ != nullptr;
  }
  void Unmount() {
    if (vol_ != nullptr) ntfs_umount(vol_, FALSE);
    vol_ = nullptr;
  }
  ~NtfsImageBuilder() { Unmount(); }

  ntfs_inode* Lookup(const std::string& path) {
    return ntfs_pathname_to_inode(vol_, nullptr, path.c_str());
  }

  // Creates a folder or an empty file under the parent path ("/" = root).
  bool Create(const std::string& parent, const std::string& name, bool folder) {
    ntfs_inode* dir = Lookup(parent);
    if (dir == nullptr) return false;
    std::u16string u;
    platform::Utf8ToUtf16(name, u);
    ntfs_inode* ni = ntfs_create(dir, const_cpu_to_le32(0), reinterpret_cast<ntfschar*>(u.data()),
                                 static_cast<u8>(u.size()), folder ? S_IFDIR : S_IFREG);
    const bool ok = ni != nullptr;
    if (ni != nullptr) ntfs_inode_close(ni);
    ntfs_inode_close(dir);
    return ok;
  }

  // Appends bytes to a stream of a file ("" = unnamed data).
  bool Append(const std::string& path, const std::vector<std::uint8_t>& bytes,
              const std::string& stream = "") {
    ntfs_inode* ni = Lookup(path);
    if (ni == nullptr) return false;
    std::u16string s;
    platform::Utf8ToUtf16(stream, s);
    ntfschar* name = stream.empty() ? AT_UNNAMED : reinterpret_cast<ntfschar*>(s.data());
    ntfs_attr* na = ntfs_attr_open(ni, AT_DATA, name, static_cast<u32>(s.size()));
    if (na == nullptr && !stream.empty()) {
      if (ntfs_attr_add(ni, AT_DATA, name, static_cast<u8>(s.size()), nullptr, 0) == 0) {
        na = ntfs_attr_open(ni, AT_DATA, name, static_cast<u32>(s.size()));
      }
    }
    bool ok = false;
    if (na != nullptr) {
      const s64 n = ntfs_attr_pwrite(na, na->data_size, static_cast<s64>(bytes.size()), bytes.data());
      ok = n == static_cast<s64>(bytes.size());
      ntfs_attr_close(na);
    }
    ntfs_inode_close(ni);
    return ok;
  }

  // Gives a file an 8.3 name beside its long one (libntfs-3g closes both
  // inodes itself here).
  bool SetShortName(const std::string& parent, const std::string& name, const std::string& shortName) {
    ntfs_inode* dir = Lookup(parent);
    ntfs_inode* ni = Lookup(parent == "/" ? "/" + name : parent + "/" + name);
    if (dir == nullptr || ni == nullptr) {
      if (ni) ntfs_inode_close(ni);
      if (dir) ntfs_inode_close(dir);
      return false;
    }
    return ntfs_set_ntfs_dos_name(ni, dir, shortName.c_str(), shortName.size(), 0) == 0;
  }

  // The first and the last cluster of a file's unnamed data (-1 when it
  // has none on disk).
  std::int64_t FirstLcn(const std::string& path) { return EdgeLcn(path, true); }
  std::int64_t LastLcn(const std::string& path) { return EdgeLcn(path, false); }
  // The runs of a file's unnamed data on disk, in file order, as (first
  // cluster, clusters); empty when it has none.
  std::vector<std::pair<std::int64_t, std::int64_t>> DataRuns(const std::string& path) {
    std::vector<std::pair<std::int64_t, std::int64_t>> runs;
    ntfs_inode* ni = Lookup(path);
    if (ni == nullptr) return runs;
    ntfs_attr* na = ntfs_attr_open(ni, AT_DATA, AT_UNNAMED, 0);
    if (na != nullptr && NAttrNonResident(na) && ntfs_attr_map_whole_runlist(na) == 0) {
      for (int i = 0; na->rl[i].length != 0; ++i) {
        if (na->rl[i].lcn >= 0) runs.emplace_back(na->rl[i].lcn, na->rl[i].length);
      }
    }
    if (na != nullptr) ntfs_attr_close(na);
    ntfs_inode_close(ni);
    return runs;
  }
  // A file's MFT reference: record number, sequence number in the top 16
  // bits (0 when there is no such file).
  std::uint64_t FileReference(const std::string& path) {
    ntfs_inode* ni = Lookup(path);
    if (ni == nullptr) return 0;
    const std::uint64_t reference =
        static_cast<std::uint64_t>(ni->mft_no) | (static_cast<std::uint64_t>(le16_to_cpu(ni->mrec->sequence_number)) << 48);
    ntfs_inode_close(ni);
    return reference;
  }
  // Pieces of a file's unnamed data on disk (0 when it has none).
  int RunCount(const std::string& path) {
    ntfs_inode* ni = Lookup(path);
    if (ni == nullptr) return 0;
    int runs = 0;
    ntfs_attr* na = ntfs_attr_open(ni, AT_DATA, AT_UNNAMED, 0);
    if (na != nullptr && NAttrNonResident(na) && ntfs_attr_map_whole_runlist(na) == 0) {
      std::int64_t next = -1;
      for (int i = 0; na->rl[i].length != 0; ++i) {
        if (na->rl[i].lcn < 0) continue;
        if (na->rl[i].lcn != next) ++runs;
        next = na->rl[i].lcn + na->rl[i].length;
      }
    }
    if (na != nullptr) ntfs_attr_close(na);
    ntfs_inode_close(ni);
    return runs;
  }

  bool Delete(const std::string& parent, const std::string& name) {
    ntfs_inode* dir = Lookup(parent);
    ntfs_inode* ni = Lookup(parent == "/" ? "/" + name : parent + "/" + name);
    if (dir == nullptr || ni == nullptr) {
      if (ni) ntfs_inode_close(ni);
      if (dir) ntfs_inode_close(dir);
      return false;
    }
    std::u16string u;
    platform::Utf8ToUtf16(name, u);
    const int rc = ntfs_delete(vol_, nullptr, ni, dir, reinterpret_cast<ntfschar*>(u.data()),
                               static_cast<u8>(u.size()));
    ntfs_inode_close(dir);
    return rc == 0;
  }

 private:
  std::int64_t EdgeLcn(const std::string& path, bool first) {
    ntfs_inode* ni = Lookup(path);
    if (ni == nullptr) return -1;
    std::int64_t lcn = -1;
    ntfs_attr* na = ntfs_attr_open(ni, AT_DATA, AT_UNNAMED, 0);
    if (na != nullptr && NAttrNonResident(na) && ntfs_attr_map_whole_runlist(na) == 0) {
      for (int i = 0; na->rl[i].length != 0; ++i) {
        if (na->rl[i].lcn < 0) continue;
        lcn = first ? na->rl[i].lcn : na->rl[i].lcn + na->rl[i].length - 1;
        if (first) break;
      }
    }
    if (na != nullptr) ntfs_attr_close(na);
    ntfs_inode_close(ni);
    return lcn;
  }

  std::filesystem::path image_;
  ntfs_volume* vol_ = nullptr;
};

// The standard test volume: folders several levels deep, resident files,
// files fragmented by interleaved writes, one file whose run list needs an
// attribute list, a named stream, non-ASCII names and gaps left by deletes.
// Returns the unnamed-stream contents by Windows path.
inline bool BuildStandardNtfsImage(const std::filesystem::path& image,
                                   std::vector<NtfsFixtureFile>& files) {
  std::setlocale(LC_ALL, "C.UTF-8");  // libntfs-3g converts path names by locale
  NtfsImageBuilder b(image);
  if (!b.Format(8) || !b.Mount()) {
    std::fprintf(stderr, "cannot format or mount %s\n", image.c_str());
    return false;
  }
  bool ok = true;
  auto add = [&](const std::string& parent, const std::string& name, bool folder) {
    ok = ok && b.Create(parent, name, folder);
  };
  add("/", "Docs", true);
  add("/Docs", "Deep", true);
  add("/Docs/Deep", "Level3", true);
  add("/Docs/Deep/Level3", "Level4", true);
  add("/Docs/Deep/Level3/Level4", "Level5", true);
  add("/", "Many", true);
  std::map<std::string, std::vector<std::uint8_t>> content;
  auto put = [&](const std::string& parent, const std::string& name, std::vector<std::uint8_t> data) {
    add(parent, name, false);
    const std::string p = parent == "/" ? "/" + name : parent + "/" + name;
    if (ok && !b.Append(p, data)) {
      std::fprintf(stderr, "fixture: cannot write %s\n", p.c_str());
      ok = false;
    }
    content[p] = std::move(data);
  };
  put("/", "small.txt", PatternBytes(100, 1));                        // resident
  put("/Docs/Deep/Level3/Level4/Level5", "deep.bin", PatternBytes(9000, 2));
  put("/Docs", "\xC3\x9C" "ber-\xE6\x96\x87\xE4\xBB\xB6.txt", PatternBytes(3000, 3));  // Über-文件.txt
  put("/", "contig.bin", PatternBytes(200 * 1024, 4));
  put("/", "Long file name.text", PatternBytes(5000, 13));
  ok = ok && b.SetShortName("/", "Long file name.text", "LONGFI~1.TEX");
  // The allocator keeps each file contiguous while it can, so fragments
  // are forced: fill the volume with two-cluster pads and a ballast file,
  // free every other pad, and write the fragmented files into the holes.
  add("/", "Pad", true);
  for (int i = 0; i < 200; ++i) {
    const std::string name = "pad" + std::to_string(i);
    add("/Pad", name, false);
    ok = ok && b.Append("/Pad/" + name, PatternBytes(1024, 9));
  }
  add("/", "ballast", false);
  while (b.Append("/ballast", std::vector<std::uint8_t>(65536, 0))) {
  }
  while (b.Append("/ballast", std::vector<std::uint8_t>(512, 0))) {
  }
  if (!ok) std::fprintf(stderr, "fixture failed before ballast\n");
  for (int i = 0; i < 200; i += 2) {
    if (ok && !b.Delete("/Pad", "pad" + std::to_string(i))) {
      std::fprintf(stderr, "delete pad%d failed\n", i);
      ok = false;
    }
  }
  put("/", "frag1.bin", PatternBytes(20 * 1024, 10));
  put("/", "frag2.bin", PatternBytes(12 * 1024, 11));
  // Hundreds of runs: the mapping pairs outgrow the record, so the data
  // continues in extension records listed by an attribute list.
  add("/", "listed.bin", false);
  std::vector<std::uint8_t> listed = PatternBytes(60 * 1024, 12);
  for (std::size_t at = 0; ok && at < listed.size(); at += 2048) {
    ok = b.Append("/listed.bin", std::vector<std::uint8_t>(listed.begin() + static_cast<std::ptrdiff_t>(at),
                                                           listed.begin() + static_cast<std::ptrdiff_t>(at + 2048)));
  }
  content["/listed.bin"] = listed;
  if (!ok) std::fprintf(stderr, "fixture failed writing fragmented files\n");
  ok = ok && b.Delete("/", "ballast");
  if (!ok) std::fprintf(stderr, "fixture failed at ballast delete\n");
  // A named stream beside unnamed data.
  put("/Docs", "streams.txt", PatternBytes(700, 6));
  ok = ok && b.Append("/Docs/streams.txt", PatternBytes(5000, 7), "extra");
  // Files in a folder, some deleted to leave gaps.
  for (int i = 0; i < 30; ++i) {
    put("/Many", "file" + std::to_string(i) + ".dat", PatternBytes(1500 + 700 * static_cast<std::size_t>(i), 300 + static_cast<std::uint32_t>(i)));
  }
  for (int i = 0; i < 30; i += 3) {
    const std::string name = "file" + std::to_string(i) + ".dat";
    ok = ok && b.Delete("/Many", name);
    content.erase("/Many/" + name);
  }
  if (!ok) std::fprintf(stderr, "fixture failed at the end\n");
  b.Unmount();
  files.clear();
  for (auto& [p, d] : content) {
    std::string w = p;
    for (char& c : w) c = (c == '/') ? '\\' : c;
    files.push_back({w, std::move(d)});
  }
  return ok;
}

}  // namespace zarnix::testing
