#include "cli/CliCheck.h"

#include <ostream>

#include "cli/CliAnalyze.h"
#include "cli/CliOutput.h"
#include "cli/CliSession.h"
#include "platform/files/fat/LostClusters.h"
#include "platform/machine/VolumeProbe.h"

namespace zarnix::cli {
namespace {

std::string Found(const platform::files::fat::LostClusterCount& n) {
  return std::to_string(n.clusters) + " lost clusters in " + std::to_string(n.chains) + " chains";
}

}  // namespace

int RunCheck(const CheckOptions& o, std::ostream& out, std::ostream& err) {
  Result<CliDrive> opened = OpenCommandTarget(o, o.fix);
  if (!opened) return RefuseCommand(o.json, opened.error().message, kExitUsage, out, err);
  CliDrive target = opened.release_value();
  const platform::VolumeInfo info = platform::ProbeVolume(*target.device);
  if (info.kind == platform::VolumeKind::Ntfs) {
    return RefuseCommand(o.json, target.description + ": check looks for lost clusters of FAT volumes; this is NTFS",
                         kExitUsage, out, err);
  }
  auto counted = platform::files::fat::RepairLostClusters(*target.device, o.fix);
  if (!counted) {
    // Damage beyond lost clusters: nothing was written.
    const std::string message =
        target.description + ": " + counted.error().message + " (left to a full checker; nothing was changed)";
    return RefuseCommand(o.json, message, kExitVolumeErrors, out, err);
  }
  const platform::files::fat::LostClusterCount n = *counted;
  std::string summary;
  int status = kExitOk;
  if (n.clusters == 0) {
    summary = target.description + ": no lost clusters";
  } else if (o.fix) {
    summary = target.description + ": freed " + Found(n);
  } else {
    summary = target.description + ": " + Found(n) + "; --fix frees them";
    status = kExitVolumeErrors;
  }
  if (o.json) {
    Json j = {{"target", target.description},
              {"lostClusters", n.clusters},
              {"lostChains", n.chains},
              {"fixed", o.fix && n.clusters > 0},
              {"summary", summary}};
    j["error"] = nullptr;
    out << DumpJson(j);
  } else {
    out << summary << "\n";
  }
  return status;
}

}  // namespace zarnix::cli
