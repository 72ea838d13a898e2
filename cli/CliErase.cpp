#include "cli/CliErase.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <ostream>

#include "cli/CliAnalyze.h"
#include "cli/CliInterrupt.h"
#include "cli/CliOutput.h"
#include "cli/CliSession.h"
#include "platform/Clock.h"
#include "platform/HostAllocation.h"
#include "system/DriveSession.h"
#include "system/erase/EraseFreeSpace.h"

namespace zarnix::cli {
namespace {

std::string HexByte(std::uint8_t b) {
  static const char* digits = "0123456789ABCDEF";
  return std::string("0x") + digits[b >> 4] + digits[b & 15];
}

// One decimal: a small image's change shows.
std::string Megabytes(std::uint64_t bytes) {
  const std::uint64_t tenths = (bytes * 10 + (1 << 19)) >> 20;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

}  // namespace

bool ParsePatternByte(const std::string& text, std::uint8_t& byte) {
  if (text.empty() || text.size() > 8) return false;
  char* end = nullptr;
  const unsigned long v = std::strtoul(text.c_str(), &end, 0);
  if (end == nullptr || *end != '\0' || text[0] == '-' || text[0] == '+' || v > 255) return false;
  byte = static_cast<std::uint8_t>(v);
  return true;
}

int RunErase(const EraseOptions& o, std::ostream& out, std::ostream& err) {
  std::uint8_t pattern = 0;
  if (!ParsePatternByte(o.pattern, pattern)) {
    return RefuseCommand(o.json, "--pattern: \"" + o.pattern + "\" is not a byte (0 to 255, or 0x00 to 0xFF)",
                         kExitUsage, out, err);
  }
  if (o.zero) pattern = 0;
  Result<CliDrive> opened = OpenCommandTarget(o, true);
  if (!opened) return RefuseCommand(o.json, opened.error().message, kExitUsage, out, err);
  CliDrive target = opened.release_value();
  // The host file's allocation is what zeroing can shrink: an image file
  // or a virtual machine's disk (a block device has none to show).
  const bool showAllocation = o.zero && target.backing.kind == platform::BackingKind::Image;
  const std::optional<std::uint64_t> allocatedBefore =
      showAllocation ? platform::AllocatedBytes(target.backing.hostPath) : std::nullopt;

  engine::EngineState s;
  CliUi ui(err, o.progress);
  ui.state = &s;
  system::ApplyEdition(s, target.edition);
  s.Ui = &ui;
  s.MapCellCount = 0;
  InterruptScope interrupt;
  ui.stop = InterruptScope::StopFlag();
  system::EraseRequest request;
  request.Edition = target.edition;
  request.Pattern = pattern;
  request.Zero = o.zero;
  request.MachineRegistry = target.machineRegistry.get();
  platform::Clock& clock = platform::SystemClock();
  const auto started = std::chrono::steady_clock::now();
  const system::EraseOutcome outcome =
      system::EraseDriveFreeSpace(*target.device, target.driveLetter, request, s, clock);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ui.EndProgress();
  // Closed first: a virtual machine disk's server writes its metadata out
  // when the client leaves, and only then is the image's size final.
  target.device.reset();
  target.access.reset();
  // Both figures or none, as plain numbers (GCC 12 cannot follow two
  // optionals tested together and warns of an uninitialised read).
  std::uint64_t bytesBefore = 0;
  std::uint64_t bytesAfter = 0;
  bool allocationKnown = false;
  if (allocatedBefore) {
    if (const std::optional<std::uint64_t> after = platform::AllocatedBytes(target.backing.hostPath)) {
      bytesBefore = *allocatedBefore;
      bytesAfter = *after;
      allocationKnown = true;
    }
  }
  if (!outcome.Unavailable.empty() && outcome.ErasedClusters == 0 && !s.Errors.UserCancel) {
    return RefuseCommand(o.json, target.description + ": " + outcome.Unavailable, kExitUsage, out, err);
  }

  if (outcome.Refused) {
    // Refused by the checks a defragment makes first: reported as the
    // defragment reports them, and nothing was written.
    std::string endMessage = EndMessage(s.Errors);
    if (endMessage.empty()) {
      endMessage = s.Errors.UserCancel ? "This operation was canceled" : "The operation was stopped before it finished.";
    }
    const std::string summary = target.description + ": nothing erased; the volume failed the checks made before any write";
    if (o.json) {
      Json j = {{"target", target.description},
                {"path", system::DrivePathName(outcome.Path)},
                {"fileSystem", s.FileSystemName},
                {"refused", true},
                {"erasedClusters", 0},
                {"completed", false},
                {"summary", summary}};
      j["error"] = ErrorJson(endMessage, s.Errors);
      out << DumpJson(j);
    } else {
      out << summary << "\n";
    }
    return ReportUnfinished(target.description, endMessage, s.Errors, false, o.target, err);
  }

  std::string endMessage = EndMessage(s.Errors);
  if (endMessage.empty() && s.Errors.UserCancel) endMessage = "This operation was canceled";
  if (endMessage.empty() && !outcome.Completed) {
    endMessage = s.Errors.ErrorText.empty() ? "The operation was stopped before it finished." : s.Errors.ErrorText;
  }
  const std::int64_t bytes = outcome.ErasedClusters * s.BytesPerCluster;
  const std::string summary = target.description + ": " + (outcome.Completed ? "erased " : "stopped after ") +
                              system::ErasedMegabytes(outcome.ErasedClusters, s.BytesPerCluster) + " of free space (" +
                              std::to_string(outcome.ErasedClusters) + " clusters) with " +
                              (o.zero ? std::string("zeros") : HexByte(pattern)) + (outcome.Completed ? "; Done" : "");
  if (o.json) {
    Json j = {{"target", target.description},
              {"path", system::DrivePathName(outcome.Path)},
              {"fileSystem", s.FileSystemName},
              {"pattern", pattern},
              {"erasedClusters", outcome.ErasedClusters},
              {"erasedBytes", bytes},
              {"bytesPerCluster", s.BytesPerCluster},
              {"completed", outcome.Completed},
              {"seconds", std::round(seconds * 10) / 10},
              {"summary", summary}};
    j["zero"] = o.zero;
    if (allocationKnown) {
      j["allocatedBytesBefore"] = bytesBefore;
      j["allocatedBytesAfter"] = bytesAfter;
    }
    j["error"] = ErrorJson(endMessage, s.Errors);
    out << DumpJson(j);
  } else {
    out << summary << "\n";
    if (allocationKnown) {
      out << "Allocated: " << Megabytes(bytesBefore) << " MB before, " << Megabytes(bytesAfter) << " MB after\n";
    }
  }
  return ReportUnfinished(target.description, endMessage, s.Errors, false, o.target, err);
}

}  // namespace zarnix::cli
