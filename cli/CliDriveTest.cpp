#include "cli/CliDriveTest.h"

#include <chrono>
#include <cstring>
#include <ostream>

#include "cli/CliAnalyze.h"
#include "cli/CliOutput.h"
#include "cli/CliSession.h"
#include "platform/check/DriveTest.h"

namespace zarnix::cli {
namespace {

// The engine's transfer buffer: what one read of the test asks for.
constexpr std::size_t kTransferBytes = 1 << 20;

class TimedHooks final : public platform::check::DriveTestHooks {
 public:
  explicit TimedHooks(std::int64_t limitNs) : limitNs_(limitNs) {}
  std::int64_t NowNs() override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void Progress(const platform::check::DriveTestFigures& f) override { elapsedNs_ = f.elapsedNs; }
  bool StopRequested() override { return elapsedNs_ >= limitNs_; }

 private:
  std::int64_t limitNs_;
  std::int64_t elapsedNs_ = 0;
};

}  // namespace

int RunDriveTestCommand(const DriveTestOptions& o, std::ostream& out, std::ostream& err) {
  Result<CliDrive> opened = OpenCommandTarget(o, false);
  if (!opened) return RefuseCommand(o.json, opened.error().message, kExitUsage, out, err);
  CliDrive target = opened.release_value();
  const platform::VolumeInfo info = platform::ProbeVolume(*target.device);
  const platform::check::DataArea area = platform::check::DataAreaOf(info.boot, target.device->SizeBytes());
  target.device.reset();
  auto reader = platform::check::OpenDirect(*target.access, target.backing);
  if (!reader) return RefuseCommand(o.json, target.description + ": " + reader.error().message, kExitUsage, out, err);

  TimedHooks hooks(std::int64_t{o.seconds} * 1'000'000'000);
  const platform::check::DriveTestResult r =
      platform::check::RunDriveTest(**reader, area, kTransferBytes, hooks);
  if (r.end == platform::check::DriveTestEnd::NothingToRead) {
    return RefuseCommand(o.json, target.description + ": the data area holds nothing to read", kExitUsage, out, err);
  }
  const bool failed = r.end == platform::check::DriveTestEnd::ReadFailed;
  const double rate = r.figures.MegabytesPerSecond();
  const double seconds = static_cast<double>(r.figures.elapsedNs) / 1e9;
  const std::string failure =
      failed ? "the read at byte " + std::to_string(area.firstByte + r.failedOffset) + " of the volume failed: " +
                   std::strerror(r.error)
             : std::string();
  if (o.json) {
    Json j = {{"target", target.description},
              {"megabytesPerSecond", rate},
              {"bytesRead", r.figures.bytes},
              {"blocks", r.figures.blocks},
              {"seconds", seconds},
              {"dataAreaStart", area.firstByte},
              {"dataAreaBytes", area.lengthBytes},
              {"pageCacheBypassed", (*reader)->Direct()}};
    j["error"] = failed ? Json{{"message", failure}} : Json(nullptr);
    out << DumpJson(j);
  } else {
    out << target.description << ": " << platform::check::RateText(rate) << " (" << r.figures.bytes / 1048576
        << " MiB in " << static_cast<std::int64_t>(seconds * 1000) << " ms"
        << ((*reader)->Direct() ? "" : "; the host's cache could not be bypassed") << ")\n";
  }
  if (failed) err << "zarnix-cli: " << target.description << ": " << failure << "\n";
  return failed ? kExitVolumeErrors : kExitOk;
}

}  // namespace zarnix::cli
