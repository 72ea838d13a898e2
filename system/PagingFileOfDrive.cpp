#include "system/PagingFileOfDrive.h"

#include <algorithm>
#include <cctype>

#include "ntfs/PagingFiles.h"
#include "platform/IniDocument.h"
#include "platform/Registry.h"

namespace zarnix::system {
namespace {

std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

std::string Trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

bool IsFullPathOn(char letter, const std::string& path) {
  return path.size() > 3 && std::toupper(static_cast<unsigned char>(path[0])) == letter && path[1] == ':' &&
         path[2] == '\\';
}

}  // namespace

std::string NtPagingFileOn(char letter, const std::vector<std::string>& pagingFilesLines) {
  std::string found;
  for (const std::string& line : pagingFilesLines) {
    // The registry's own lines start with the upper-case letter.
    if (line.empty() || line[0] != letter) continue;
    const std::size_t blank = line.find(' ');
    if (blank == std::string::npos) continue;
    const std::string path = line.substr(0, blank);
    found = path.size() < 4 ? std::string() : path;
  }
  return found;
}

std::string NtPagingFileOf(platform::Registry* registry, char letter) {
  if (registry == nullptr) return {};
  const auto value = registry->GetValue(platform::RegRoot::LocalMachine, ntfs::kMemoryManagementKey, "PagingFiles");
  if (!value) return {};
  return NtPagingFileOn(letter, value->type == platform::RegType::MultiString ? value->strings
                                                                              : std::vector<std::string>{value->text});
}

std::string SwapFileOn(char letter, const std::string& systemIni, const std::string& windowsDir) {
  const platform::IniDocument ini = platform::IniDocument::Parse(systemIni);
  const auto value = [&](const char* key) {
    const auto v = ini.Get("386Enh", key);
    return v ? Trimmed(*v) : std::string();
  };
  if (Upper(value("Paging")) == "OFF") return {};
  std::string path = value("PagingFile");
  if (path.empty()) {
    const std::string drive = value("PagingDrive");
    path = drive.size() >= 2 && drive[1] == ':' ? drive.substr(0, 2) + "\\WIN386.SWP" : windowsDir + "\\WIN386.SWP";
  }
  return IsFullPathOn(letter, path) ? path : std::string();
}

std::string PagingFileNameOf(const std::string& path) {
  const std::size_t slash = path.rfind('\\');
  return Upper(slash == std::string::npos ? path : path.substr(slash + 1));
}

}  // namespace zarnix::system
