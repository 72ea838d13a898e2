#include "infra/Paths.h"

#include "infra/TextRoutines.h"

namespace zarnix {
namespace {

bool CaseMatters(Infra& infra, const std::string& path) {
  if (IsHostPath(path)) return true;
  PathNameService* names = infra.services.pathNames;
  return names != nullptr && names->IsCaseSensitive(path);
}

}  // namespace

bool IsHostPath(const std::string& path) { return !path.empty() && path[0] == '/'; }

std::string ShortPathUpper(Infra& infra, const std::string& path) {
  std::string p = TrimAtNul(path);
  if (p.size() < 2) return {};
  if (p.back() == '\\' || (IsHostPath(p) && p.back() == '/')) p.pop_back();
  if (CaseMatters(infra, p)) return p;
  if (PathNameService* names = infra.services.pathNames) {
    if (const auto shortForm = names->ShortPathName(p); shortForm && !shortForm->empty()) {
      p = *shortForm;
    }
  }
  return UpperAscii(p);
}

std::string LongPathOf(Infra& infra, const std::string& path) {
  if (IsHostPath(path)) return path;
  if (PathNameService* names = infra.services.pathNames) {
    if (const auto longForm = names->LongPathName(path); longForm && !longForm->empty()) {
      return *longForm;
    }
  }
  return path;
}

std::string ProgramDirOf(Infra& infra, const std::string& folder) {
  const std::string dir = ShortPathUpper(infra, folder);
  if (IsHostPath(folder)) return dir.empty() ? "/" : dir + "/";
  return dir + "\\";
}

std::string LogFileIn(const std::string& programDir) { return programDir + "Zarnix.log"; }

}  // namespace zarnix
