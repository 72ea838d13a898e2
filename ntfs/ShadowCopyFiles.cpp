#include "ntfs/ShadowCopyFiles.h"

#include <algorithm>

namespace zarnix::ntfs {
namespace {

// The identifier the service names its files by; a store's name puts its
// own identifier, in braces, in front of it.
constexpr std::string_view kServiceId = "{3808876b-c176-4e48-b7ae-04046e6cc752}";
// "{" + 36 characters of an identifier + "}".
constexpr std::size_t kBracedIdLength = 38;
static_assert(kServiceId.size() == kBracedIdLength);

char LowerAsciiChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return LowerAsciiChar(x) == LowerAsciiChar(y); });
}

bool IsBracedId(std::string_view text) {
  return text.size() == kBracedIdLength && text.front() == '{' && text.back() == '}';
}

}  // namespace

bool IsShadowCopyFileName(std::string_view name) {
  if (SameIgnoringCase(name, kServiceId)) return true;
  return name.size() == 2 * kBracedIdLength && IsBracedId(name.substr(0, kBracedIdLength)) &&
         SameIgnoringCase(name.substr(kBracedIdLength), kServiceId);
}

bool IsShadowCopyFolder(std::string_view folderPath, std::string_view driveName) {
  // driveName, one backslash, the folder's name: nothing deeper.
  return folderPath.size() == driveName.size() + 1 + kShadowCopyFolderName.size() &&
         SameIgnoringCase(folderPath.substr(0, driveName.size()), driveName) &&
         folderPath[driveName.size()] == '\\' &&
         SameIgnoringCase(folderPath.substr(driveName.size() + 1), kShadowCopyFolderName);
}

}  // namespace zarnix::ntfs
