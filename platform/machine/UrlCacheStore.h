// The machine's Internet URL cache: the entries the system reports
// ("Cookie:owner@example/", "Visited: Owner@http://...", plain addresses
// for web content), each with the file on C: it stands for (empty when it
// stands for none). Kept as a small text file in the machine's state
// folder, one entry a line ("name<TAB>file"), rewritten atomically under
// a lock.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/Result.h"

namespace zarnix::platform {

struct UrlCacheEntry {
  std::string name;
  std::string file;  // "C:\Documents and Settings\Owner\Cookies\owner@example[1].txt"
  bool operator==(const UrlCacheEntry&) const = default;
};

class UrlCacheStore {
 public:
  explicit UrlCacheStore(std::filesystem::path file) : file_(std::move(file)) {}
  // The store of a machine folder's state folder.
  static std::filesystem::path FileIn(const std::filesystem::path& stateFolder) { return stateFolder / "urlcache.txt"; }

  // Every entry in the order they were added; none when the file is missing.
  Result<std::vector<UrlCacheEntry>> Entries() const;
  // Removes the entry of that exact name and returns it; ENOENT when the
  // cache has none.
  Result<UrlCacheEntry> Remove(const std::string& name);
  // Adds the entries whose names are not there yet.
  Result<void> AddMissing(const std::vector<UrlCacheEntry>& entries);

 private:
  Result<void> Write(const std::vector<UrlCacheEntry>& entries);
  std::filesystem::path file_;
};

}  // namespace zarnix::platform
