// A scripted NTFS volume for the mover tests: files by path, each a list of
// clusters in virtual order, moved all or nothing like the file system's
// move operation.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/ntfs/ScriptedNtVolume.h"

namespace zarnix::ntfs::testing {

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
class ScriptedVolume final : public ScriptedNtVolume {
 public:
  ScriptedVolume() : ScriptedNtVolume(kClusters, 512) {}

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
  ClusterRuns Runs(const std::string& path) { return RunsOfClusters(files[path]); }

  ntctl::NtStatus OpenFile(std::string_view path, std::uint32_t, std::unique_ptr<ntctl::NtFile>& out) override {
    if (files.count(std::string(path)) == 0) return ntctl::kErrFileNotFound;
    out = std::make_unique<NamedFile>(std::string(path));
    return ntctl::kOk;
  }
  ntctl::NtStatus GetRetrievalPointers(ntctl::NtFile& file, std::int64_t, std::size_t,
                                       ntctl::RetrievalPointers& out) override {
    return PointersOfRuns(Runs(file.Path()), out);
  }
  ntctl::NtStatus MoveFile(ntctl::NtFile& file, std::int64_t vcn, std::int64_t lcn, std::uint32_t count) override {
    return MoveAllOrNothing(
        files[file.Path()], vcn, lcn, count, [this](std::int64_t c) { return ClusterInUse(c); },
        [this](std::int64_t c, bool mine) { used[static_cast<std::size_t>(c)] = mine; });
  }

 protected:
  bool ClusterInUse(std::int64_t c) const override { return used[static_cast<std::size_t>(c)]; }
};

}  // namespace zarnix::ntfs::testing
