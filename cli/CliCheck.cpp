#include "cli/CliCheck.h"

#include <ostream>

#include "cli/CliAnalyze.h"
#include "cli/CliOutput.h"
#include "cli/CliSession.h"
#include "platform/check/VolumeChecker.h"

namespace zarnix::cli {

int RunCheck(const CheckOptions& o, std::ostream& out, std::ostream& err) {
  Result<CliDrive> opened = OpenCommandTarget(o, false);
  if (!opened) return RefuseCommand(o.json, opened.error().message, kExitUsage, out, err);
  CliDrive target = opened.release_value();
  // The check takes the lock it needs itself (shared to look, exclusive to
  // correct); this first opening only made sure the target holds a volume.
  target.device.reset();
  // Marking bad clusters is a correction: the scan corrects as the
  // window's does.
  const bool fix = o.fix || o.scan;
  Result<platform::check::VolumeCheckReport> checked =
      platform::check::CheckVolume(*target.access, target.backing, {.fix = fix, .scan = o.scan});
  if (!checked) return RefuseCommand(o.json, target.description + ": " + checked.error().message, kExitUsage, out, err);
  const platform::check::VolumeCheckReport& r = *checked;
  if (r.driveInUse) {
    return RefuseCommand(o.json, target.description + ": cannot be checked now: " + r.inUse, kExitUsage, out, err);
  }
  const int status = (r.problemsLeft || (!fix && r.problemsFound)) ? kExitVolumeErrors : kExitOk;
  if (o.json) {
    Json j = {{"target", target.description},
              {"fileSystem", r.fileSystem},
              {"problemsFound", r.problemsFound},
              {"corrected", r.corrected},
              {"problemsLeft", r.problemsLeft},
              {"badClusters", r.badClusters},
              {"lines", r.lines},
              {"files", r.fileLines},
              {"summary", r.lines.empty() ? std::string() : r.lines.back()}};
    Json cut = Json::array();
    for (const platform::check::FileCut& c : r.filesCut) {
      cut.push_back({{"path", c.path},
                     {"sizeBefore", c.sizeBefore},
                     {"sizeAfter", c.sizeAfter ? Json(*c.sizeAfter) : Json()}});  // null: removed
    }
    j["filesCut"] = cut;
    j["error"] = nullptr;
    out << DumpJson(j);
    return status;
  }
  out << target.description << " (" << r.fileSystem << ")\n";
  for (const std::string& line : r.lines) out << "  " << line << "\n";
  return status;
}

}  // namespace zarnix::cli
