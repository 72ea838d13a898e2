// Large cluster moves go to a mover worker that speaks the request
// protocol of the separate mover process: a start event with the request
// in the settings key ("FI" path, "DA" access, "LC" target cluster, "VC"
// first virtual cluster, "VB" cluster count), a done event with the result
// ("MV" non-zero on success, "ST" status), and a cancel event. The worker
// is a thread of this program, so it works on the same open volume and
// every reader sees what it wrote.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "engine/EngineState.h"
#include "ntfs/MoverEvent.h"
#include "ntfs/NtfsState.h"
#include "platform/Registry.h"
#include "platform/ntctl/NtVolumeControl.h"

namespace zarnix::ntfs {

// Moves from this size up go to the worker.
inline constexpr std::int64_t kMoverThresholdBytes = 2 * 1024 * 1024;
// "ST" when a request was abandoned on cancel.
inline constexpr std::uint32_t kMoverCancelled = 1223;

struct MoverChannel {
  MoverEvent MoverStartEvent;   // "Zarnixm": a request is ready (with done set: stop)
  MoverEvent MoverDoneEvent;    // "Zarnixd": ready, or the request is finished
  MoverEvent MoverCancelEvent;  // "Zarnixe": abandon the current request
  platform::Registry* Registry = nullptr;  // the settings key is the mailbox
  std::string SettingsKeyPath = "Software\\Halvorn\\Zarnix\\Settings";
  // Finds the open volume named by "DP" ("\\.\E:"); nullptr when there is none.
  std::function<platform::ntctl::NtVolumeControl*(const std::string& devicePath)> ResolveVolume;
  std::thread Worker;
  std::atomic<bool> WorkerAlive{false};
};

// Starts the worker for DriveName's volume and waits (up to 5000 ms) for its
// ready signal (tag "OU").
bool StartMover(engine::EngineState& s, MoverChannel& m);
// Asks the worker to end and joins it.
void StopMover(engine::EngineState& s, MoverChannel& m);

// Moves clusters: below 2 MB in this thread, from 2 MB up through the
// worker, awaited in 250 ms slices (tag "NM"). MoveInProgress is true only
// while it runs.
bool MoveClustersVia(engine::EngineState& s, NtfsState& n, MoverChannel* m, platform::ntctl::NtFile& file,
                     const std::string& path, std::int32_t targetCluster, std::int64_t startVcn,
                     std::int32_t clusterCount, std::uint32_t access);

}  // namespace zarnix::ntfs
