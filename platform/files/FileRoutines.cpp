#include "platform/files/FileRoutines.h"

#include <cerrno>

#include "platform/files/WinNames.h"

namespace zarnix::platform::files {
namespace {

bool Match(std::u16string_view name, std::u16string_view pattern) {
  // Iterative glob with one backtrack point: linear in practice, never exponential.
  std::size_t n = 0;
  std::size_t p = 0;
  std::size_t starP = std::u16string_view::npos;
  std::size_t starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == u'?' || pattern[p] == name[n])) {
      ++n;
      ++p;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      starP = p++;
      starN = n;
    } else if (starP != std::u16string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

}  // namespace

bool MatchesWildcard(std::string_view name, std::string_view pattern) {
  if (pattern == "*.*" || pattern == "*") return true;
  std::u16string n;
  std::u16string p;
  if (!Utf8ToUtf16(name, n) || !Utf8ToUtf16(pattern, p)) return false;
  n = UpcaseName(n);
  p = UpcaseName(p);
  if (Match(n, p)) return true;
  // "name.*" also matches "name", as it does on Windows.
  if (p.size() >= 2 && p.compare(p.size() - 2, 2, u".*") == 0) return Match(n, p.substr(0, p.size() - 2));
  return false;
}

FileStatus FindMatching(DriveFiles& drive, std::string_view pattern, std::vector<FileInfo>& out) {
  out.clear();
  std::vector<std::string> parts;
  if (FileStatus st = SplitWindowsPath(pattern, parts)) return st;
  if (parts.empty()) return EINVAL;
  std::string folder;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    folder.push_back('\\');
    folder += parts[i];
  }
  if (folder.empty()) folder.push_back('\\');
  const std::string& leaf = parts.back();
  if (leaf.find_first_of("*?") == std::string::npos) {
    FileInfo info;
    FileStatus st = drive.Stat(pattern, info);
    if (st == 0) out.push_back(std::move(info));
    return st == ENOENT ? 0 : st;
  }
  std::vector<FileInfo> list;
  if (FileStatus st = drive.List(folder, list)) return st == ENOENT ? 0 : st;
  for (auto& info : list) {
    if (MatchesWildcard(info.name, leaf) || (!info.shortName.empty() && MatchesWildcard(info.shortName, leaf))) {
      out.push_back(std::move(info));
    }
  }
  return 0;
}

bool AnyMatching(DriveFiles& drive, std::string_view pattern) {
  std::vector<FileInfo> found;
  return FindMatching(drive, pattern, found) == 0 && !found.empty();
}

FileStatus ForceDeleteFile(DriveFiles& drive, std::string_view path) {
  FileInfo info;
  if (FileStatus st = drive.Stat(path, info)) return st;
  if (info.isFolder) return EISDIR;
  if (info.attributes & kSettableAttrs & ~kAttrArchive) {
    if (FileStatus st = drive.SetAttributes(path, 0)) return st;
  }
  return drive.Delete(path);
}

FileStatus CreateOrEmptyFile(DriveFiles& drive, std::string_view path) {
  FileInfo info;
  FileStatus st = drive.Stat(path, info);
  if (st == 0) {
    if (info.isFolder) return EISDIR;
    if (info.attributes & kSettableAttrs & ~kAttrArchive) {
      if (FileStatus a = drive.SetAttributes(path, 0)) return a;
    }
  } else if (st != ENOENT) {
    return st;
  }
  return drive.Create(path, false);
}

}  // namespace zarnix::platform::files
