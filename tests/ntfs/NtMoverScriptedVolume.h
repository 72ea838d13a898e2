// A scripted NTFS volume for the mover tests: files by path, each a list of
// clusters in virtual order, moved all or nothing like the file system's
// move operation.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ntctl/NtVolumeControl.h"

namespace zarnix::ntfs::testing {

namespace ntctl = platform::ntctl;

constexpr std::int64_t kClusters = 256;

class NamedFile final : public ntctl::NtFile {
 public:
  explicit NamedFile(std::string p) : path_(std::move(p)) {}
  const std::string& Path() const override { return path_; }
  std::uint64_t RecordNumber() const override { return 80; }
  bool IsFolder() const override { return false; }

 private:
  std::string path_;
};

// Files by path, each a list of clusters in virtual order.
class ScriptedVolume final : public ntctl::NtVolumeControl {
 public:
  std::map<std::string, std::vector<std::int64_t>> files;
  std::vector<bool> used = std::vector<bool>(kClusters, false);

  void Place(const std::string& path, std::initializer_list<std::pair<std::int64_t, std::int64_t>> runs) {
    auto& f = files[path];
    for (auto [a, n] : runs) {
      for (std::int64_t c = a; c < a + n; ++c) {
        f.push_back(c);
        used[static_cast<std::size_t>(c)] = true;
      }
    }
  }
  std::vector<std::pair<std::int64_t, std::int64_t>> Runs(const std::string& path) {
    std::vector<std::pair<std::int64_t, std::int64_t>> r;
    for (std::int64_t c : files[path]) {
      if (!r.empty() && r.back().first + r.back().second == c) {
        ++r.back().second;
      } else {
        r.emplace_back(c, 1);
      }
    }
    return r;
  }

  std::string FileSystemName() const override { return "NTFS"; }
  bool IsWritable() const override { return true; }
  std::uint32_t BytesPerSector() const override { return 512; }
  std::uint32_t BytesPerCluster() const override { return 512; }
  std::int64_t TotalClusters() const override { return kClusters; }
  ntctl::NtStatus GetNtfsVolumeData(ntctl::NtfsVolumeData&) override { return ntctl::kErrInvalidFunction; }
  ntctl::NtStatus GetFileRecord(std::uint64_t, std::uint64_t&, std::vector<std::uint8_t>&) override {
    return ntctl::kErrInvalidFunction;
  }
  ntctl::NtStatus GetVolumeBitmap(std::int64_t startingLcn, std::span<std::uint8_t> out,
                                  ntctl::VolumeBitmapResult& result) override {
    const std::int64_t first = startingLcn / 8 * 8;
    result.StartingLcn = first;
    result.BitmapSize = kClusters - first;
    std::size_t i = 0;
    for (; i < out.size() && first + static_cast<std::int64_t>(i) * 8 < kClusters; ++i) {
      std::uint8_t b = 0;
      for (int k = 0; k < 8; ++k) {
        const std::int64_t c = first + static_cast<std::int64_t>(i) * 8 + k;
        if (c >= kClusters || used[static_cast<std::size_t>(c)]) b = static_cast<std::uint8_t>(b | (1u << k));
      }
      out[i] = b;
    }
    result.BytesCopied = i;
    return ntctl::kOk;
  }
  ntctl::NtStatus OpenFile(std::string_view path, std::uint32_t, std::unique_ptr<ntctl::NtFile>& out) override {
    if (files.count(std::string(path)) == 0) return ntctl::kErrFileNotFound;
    out = std::make_unique<NamedFile>(std::string(path));
    return ntctl::kOk;
  }
  ntctl::NtStatus OpenFileById(std::uint64_t, std::uint32_t, std::unique_ptr<ntctl::NtFile>&) override {
    return ntctl::kErrInvalidFunction;
  }
  ntctl::NtStatus GetRetrievalPointers(ntctl::NtFile& file, std::int64_t, std::size_t,
                                       ntctl::RetrievalPointers& out) override {
    out = {};
    std::int64_t vcn = 0;
    for (auto [lcn, n] : Runs(file.Path())) {
      vcn += n;
      out.Extents.push_back({vcn, lcn});
    }
    return out.Extents.empty() ? ntctl::kErrHandleEof : ntctl::kOk;
  }
  ntctl::NtStatus MoveFile(ntctl::NtFile& file, std::int64_t vcn, std::int64_t lcn, std::uint32_t count) override {
    auto& f = files[file.Path()];
    if (vcn < 0 || vcn + count > static_cast<std::int64_t>(f.size()) || lcn < 0 || lcn + count > kClusters) {
      return ntctl::kErrInvalidParameter;
    }
    for (std::int64_t c = lcn; c < lcn + count; ++c) {
      if (used[static_cast<std::size_t>(c)]) return ntctl::kErrAccessDenied;
    }
    for (std::uint32_t k = 0; k < count; ++k) {
      std::int64_t& at = f[static_cast<std::size_t>(vcn + k)];
      used[static_cast<std::size_t>(at)] = false;
      at = lcn + k;
      used[static_cast<std::size_t>(at)] = true;
    }
    return ntctl::kOk;
  }
  ntctl::NtStatus SetCompression(ntctl::NtFile&, std::uint16_t) override { return ntctl::kErrInvalidFunction; }
  ntctl::NtStatus ReadSectors(std::uint64_t, std::span<std::uint8_t>) override { return ntctl::kErrInvalidFunction; }
  ntctl::NtStatus Flush() override { return ntctl::kOk; }
};

}  // namespace zarnix::ntfs::testing
