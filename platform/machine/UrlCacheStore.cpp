#include "platform/machine/UrlCacheStore.h"

#include <sstream>

#include "platform/AtomicFile.h"

namespace zarnix::platform {

namespace {

constexpr std::size_t kMaxEntries = 100000;  // a damaged file cannot make the list endless

std::filesystem::path LockOf(const std::filesystem::path& file) {
  std::filesystem::path p = file;
  p += ".lock";
  return p;
}

Result<std::vector<UrlCacheEntry>> Parse(const std::filesystem::path& file) {
  std::vector<UrlCacheEntry> out;
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return out;
  const std::string text = TRY(ReadWholeFile(file));
  std::istringstream in(text);
  for (std::string line; std::getline(in, line) && out.size() < kMaxEntries;) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    const std::size_t tab = line.find('\t');
    UrlCacheEntry e;
    e.name = line.substr(0, tab);
    if (tab != std::string::npos) e.file = line.substr(tab + 1);
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace

Result<std::vector<UrlCacheEntry>> UrlCacheStore::Entries() const {
  FileLock lock(LockOf(file_), FileLock::Mode::Shared);
  return Parse(file_);
}

Result<void> UrlCacheStore::Write(const std::vector<UrlCacheEntry>& entries) {
  std::string text;
  for (const UrlCacheEntry& e : entries) {
    // A name or file with a line break or tab would split the entry.
    if (e.name.find_first_of("\t\r\n") != std::string::npos || e.file.find_first_of("\t\r\n") != std::string::npos) {
      return Error::Invalid("a URL cache entry holds a tab or line break");
    }
    text += e.name + "\t" + e.file + "\n";
  }
  return ReplaceFileAtomically(file_, text);
}

Result<UrlCacheEntry> UrlCacheStore::Remove(const std::string& name) {
  FileLock lock(LockOf(file_), FileLock::Mode::Exclusive);
  if (!lock.Held()) return Error::WithCode(EBUSY, lock.Error());
  auto entries = TRY(Parse(file_));
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (it->name != name) continue;
    UrlCacheEntry removed = *it;
    entries.erase(it);
    TRY(Write(entries));
    return removed;
  }
  return Error::WithCode(ENOENT, "no URL cache entry " + name);
}

Result<void> UrlCacheStore::AddMissing(const std::vector<UrlCacheEntry>& add) {
  FileLock lock(LockOf(file_), FileLock::Mode::Exclusive);
  if (!lock.Held()) return Error::WithCode(EBUSY, lock.Error());
  auto entries = TRY(Parse(file_));
  bool changed = false;
  for (const UrlCacheEntry& e : add) {
    bool present = false;
    for (const UrlCacheEntry& have : entries) present = present || have.name == e.name;
    if (!present) {
      entries.push_back(e);
      changed = true;
    }
  }
  if (!changed) return Ok();
  return Write(entries);
}

}  // namespace zarnix::platform
