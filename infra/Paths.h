// Short (8.3) and long forms of paths.
#pragma once

#include <optional>
#include <string>

#include "infra/Infra.h"

namespace zarnix {

// The machine's path names: short and long forms of existing paths.
class PathNameService {
 public:
  virtual ~PathNameService() = default;
  virtual std::optional<std::string> ShortPathName(const std::string& path) = 0;
  virtual std::optional<std::string> LongPathName(const std::string& path) = 0;
  // True when the path lies on a file system where case tells names apart
  // (a host folder of the machine on a case-sensitive file system).
  virtual bool IsCaseSensitive(const std::string& path) {
    (void)path;
    return false;
  }
};

// A path of the host ("/home/..."), not a Windows path of the machine.
bool IsHostPath(const std::string& path);

// TrimAtNul; texts shorter than 2 characters give ""; one trailing
// backslash is removed; the short form is taken when there is one and the
// result is upper-cased. A host path, or a path where case matters, keeps
// its case and its long names: changing them would name another file.
std::string ShortPathUpper(Infra& infra, const std::string& path);
// The long form of a short path; the input unchanged when there is none.
std::string LongPathOf(Infra& infra, const std::string& path);

// The program folder as the program keeps it: ShortPathUpper of the folder
// with exactly one trailing separator ("C:\PROGRA~1\ZARNIX\", or
// "/home/u/zarnix/" for a host folder, whose case is kept).
std::string ProgramDirOf(Infra& infra, const std::string& folder);
// ProgramDir & "Zarnix.log".
std::string LogFileIn(const std::string& programDir);

}  // namespace zarnix
