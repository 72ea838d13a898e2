#include "prefs/ExclusionEntry.h"

#include <cctype>
#include <cerrno>

#include "infra/MachineFiles.h"
#include "prefs/SettingsStore.h"

namespace zarnix::prefs {

namespace {

constexpr const char* kNoSuchFile = "No such file.";
constexpr const char* kBadExtension = "Type a file extension between double quotes, such as \"mp3\".";
constexpr const char* kWildcardPath = "A path to exclude cannot hold the wildcards * and ?.";

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

Error Refused(const char* text) { return Error::WithCode(EINVAL, text); }

}  // namespace

Result<std::string> ExclusionLine(Infra& infra, const std::string& typed) {
  if (!typed.empty() && typed[0] == '"') {
    // The stored form is "." & the text between the quotes, so the quotes
    // must both be there and something must lie between them.
    if (typed.size() < 2 || typed.back() != '"') return Refused(kBadExtension);
    std::string extension = Lower(typed.substr(1, typed.size() - 2));
    if (!extension.empty() && extension[0] == '.') extension.erase(0, 1);
    if (extension.empty() || extension.find('"') != std::string::npos) return Refused(kBadExtension);
    return "\"" + extension + "\"";
  }
  // A wildcard would make the existence check match a pattern, and the
  // engine compares paths, not patterns.
  if (typed.find_first_of("*?") != std::string::npos) return Refused(kWildcardPath);
  std::string probe = typed;
  if (probe.size() > 3 && probe.back() == '\\') probe.pop_back();
  if (!FileExists(infra, probe)) return Refused(kNoSuchFile);
  return typed;
}

std::string StoredExclusion(const std::string& line) {
  if (line.size() >= 2 && line.front() == '"') return "." + line.substr(1, line.size() - 2);
  return line;
}

std::string ShownExclusion(const std::string& stored) {
  if (!stored.empty() && stored[0] == '.') return "\"" + Lower(stored.substr(1)) + "\"";
  return stored;
}

}  // namespace zarnix::prefs
