/*
 * Runs large cluster moves on a worker thread that talks to the engine only through three
 * MoverEvents and named values in the settings key. StartMover writes the device path, starts
 * WorkerMain and waits for its first done signal. MoveClustersVia writes one request, sets start
 * and waits for done while servicing the UI. StopMover sets done and then start, which the worker
 * reads as the order to end. Requests are served only between StartMover and StopMover.
 */
#include "ntfs/MoverWorker.h"

#include "infra/ErrorState.h"
#include "ntfs/NtVolumeAccess.h"
#include "ntfs/WriteFault.h"

namespace zarnix::ntfs {

namespace ntctl = platform::ntctl;
using platform::RegRoot;
using platform::RegValue;

namespace {

void ProcessFault(engine::EngineState& s, const std::string& text, const std::string& tag) {
  s.Errors.ProcessFault = true;
  s.Errors.ErrorText = text;
  ErrTrap(s.Errors, tag, 0);
}

bool Write(MoverChannel& m, const std::string& name, const RegValue& v) {
  return m.Registry != nullptr &&
         m.Registry->SetValue(RegRoot::LocalMachine, m.SettingsKeyPath, name, v) == platform::kRegOk;
}

std::optional<RegValue> Read(MoverChannel& m, const std::string& name) {
  if (m.Registry == nullptr) return std::nullopt;
  return m.Registry->GetValue(RegRoot::LocalMachine, m.SettingsKeyPath, name);
}

// ok is false when the value is missing or is not a Dword, and 0 is returned then; callers must
// check ok because 0 is also a valid value.
std::uint32_t ReadDword(MoverChannel& m, const std::string& name, bool& ok) {
  const auto v = Read(m, name);
  ok = v.has_value() && v->type == platform::RegType::Dword;
  return ok ? v->dword : 0;
}

// One request: open the file, move, answer.
void ServeRequest(MoverChannel& m, ntctl::NtVolumeControl* volume) {
  // ok gathers every read, so one missing or mistyped value leaves st at kErrInvalidParameter. The
  // request is still answered, so the engine's wait ends.
  bool ok = true;
  bool part = false;
  const auto path = Read(m, "FI");
  const std::uint32_t access = ReadDword(m, "DA", part);
  ok = ok && part;
  const std::uint32_t lcn = ReadDword(m, "LC", part);
  ok = ok && part;
  const std::uint32_t vcn = ReadDword(m, "VC", part);
  ok = ok && part;
  const std::uint32_t count = ReadDword(m, "VB", part);
  ok = ok && part && path.has_value() && path->type == platform::RegType::String;
  ntctl::NtStatus st = ntctl::kErrInvalidParameter;
  if (ok && volume != nullptr && !m.MoverCancelEvent.IsSet()) {
    std::string inVolume = path->text;
    // Drops a drive prefix, so "E:\d\f" becomes "\d\f", the path inside the volume.
    if (inVolume.size() >= 2 && inVolume[1] == ':') inVolume = inVolume.substr(2);
    std::unique_ptr<ntctl::NtFile> file;
    st = volume->OpenFile(inVolume, access, file);
    if (st == ntctl::kOk) st = volume->MoveFile(*file, vcn, lcn, count);
  } else if (m.MoverCancelEvent.IsSet()) {
    // A cancel seen before any work is answered with kMoverCancelled and no move.
    st = kMoverCancelled;
  }
  // Both results are written before done is set, so the engine reads them only after its wait
  // ends.
  Write(m, "ST", RegValue::Dword(st));
  Write(m, "MV", RegValue::Dword(st == ntctl::kOk ? 1u : 0u));
  m.MoverDoneEvent.Set();
}

void WorkerMain(MoverChannel& m) {
  const auto dp = Read(m, "DP");
  // The volume is resolved once; nullptr makes every request fail with invalid parameter.
  ntctl::NtVolumeControl* volume =
      dp.has_value() && m.ResolveVolume ? m.ResolveVolume(dp->text) : nullptr;
  m.MoverDoneEvent.Set();  // ready
  for (;;) {
    // The wait is bounded and followed by an IsSet check, so a timeout only loops again.
    m.MoverStartEvent.Wait(1000);
    if (!m.MoverStartEvent.IsSet()) continue;
    // A start while done is still set is the request to end.
    if (m.MoverDoneEvent.IsSet()) break;
    // Taking the request: the start event must not fire again for it.
    m.MoverStartEvent.Reset();
    ServeRequest(m, volume);
  }
  // Lets MoveClustersVia stop waiting for an answer that will never come.
  m.WorkerAlive = false;
}

}  // namespace

bool StartMover(engine::EngineState& s, MoverChannel& m) {
  // Assigning to a std::thread that is still joinable calls terminate, so the old worker is joined
  // first.
  if (m.Worker.joinable()) StopMover(s, m);
  // Stale events are cleared so a leftover done is not taken for ready.
  m.MoverDoneEvent.Reset();
  m.MoverCancelEvent.Reset();
  m.MoverStartEvent.Reset();
  engine::UiOf(s).ServiceUi();
  // A DriveName of "E:" gives "\\.\E:".
  if (!Write(m, "DP", RegValue::String("\\\\.\\" + s.DriveName))) {
    SetRegistryFault(s.Errors, "OU");
    return false;
  }
  try {
    // Set before the thread runs, so the worker's final false cannot be overwritten.
    m.WorkerAlive = true;
    m.Worker = std::thread(WorkerMain, std::ref(m));
  } catch (const std::system_error& e) {
    m.WorkerAlive = false;
    ProcessFault(s, "Open failed Sts=" + std::to_string(e.code().value()), "OU");
    return false;
  }
  const bool ready = m.MoverDoneEvent.Wait(5000);
  engine::UiOf(s).ServiceUi();
  if (!ready) {
    ProcessFault(s, "TimeOut", "OU");
    return false;
  }
  // Clears the ready signal so it is not read as the answer to the first request.
  m.MoverDoneEvent.Reset();
  return true;
}

void StopMover(engine::EngineState& s, MoverChannel& m) {
  // Done must be set before start: a start seen alone would be taken as a request.
  m.MoverDoneEvent.Set();
  engine::UiOf(s).ServiceUi();
  m.MoverStartEvent.Set();
  if (m.Worker.joinable()) m.Worker.join();
  m.MoverStartEvent.Reset();
  m.MoverDoneEvent.Reset();
}

bool MoveClustersVia(engine::EngineState& s, NtfsState& n, MoverChannel* m, ntctl::NtFile& file,
                     const std::string& path, std::int32_t targetCluster, std::int64_t startVcn,
                     std::int32_t clusterCount, std::uint32_t access) {
  // For example, 512 clusters of 4096 bytes is 2,097,152 bytes, which reaches the threshold and
  // goes to the worker.
  const std::int64_t bytes = static_cast<std::int64_t>(clusterCount) * s.BytesPerCluster;
  if (m == nullptr || bytes < kMoverThresholdBytes) {
    return MoveClusters(s, n, file, targetCluster, startVcn, clusterCount);
  }
  // Cleared on every return path.
  struct InProgress {
    bool& flag;
    explicit InProgress(bool& f) : flag(f) { flag = true; }
    ~InProgress() { flag = false; }
  } inProgress(n.MoveInProgress);
  const std::int64_t lcn = static_cast<std::int64_t>(targetCluster) - ClusterOffset(s);
  // Each value travels as a 32-bit Dword, so a negative LCN or a VCN above 32 bits is refused.
  if (lcn < 0 || startVcn < 0 || startVcn > 0xFFFFFFFFll) return false;
  // The previous request's answer must not be taken for this one's.
  if (!Write(*m, "MV", RegValue::Dword(0)) || !Write(*m, "ST", RegValue::Dword(0)) ||
      !Write(*m, "FI", RegValue::String(path)) || !Write(*m, "DA", RegValue::Dword(access)) ||
      !Write(*m, "LC", RegValue::Dword(static_cast<std::uint32_t>(lcn))) ||
      !Write(*m, "VC", RegValue::Dword(static_cast<std::uint32_t>(startVcn))) ||
      !Write(*m, "VB", RegValue::Dword(static_cast<std::uint32_t>(clusterCount)))) {
    SetRegistryFault(s.Errors, "NM");
    return false;
  }
  if (!m->WorkerAlive) {
    ProcessFault(s, "Event error", "NM");
    return false;
  }
  m->MoverDoneEvent.Reset();
  m->MoverCancelEvent.Reset();
  m->MoverStartEvent.Set();
  for (;;) {
    // Waits in 250 ms slices so the UI is serviced and a user cancel reaches the worker through
    // the cancel event.
    const bool done = m->MoverDoneEvent.Wait(250);
    engine::UiOf(s).ServiceUi();
    if (done) break;
    engine::UiOf(s).ShowProgressFraction(-1.0);
    if (s.Errors.CancelRequested) m->MoverCancelEvent.Set();
    // A worker that is gone will never answer.
    if (!m->WorkerAlive) {
      m->MoverCancelEvent.Set();
      ProcessFault(s, " Wait error=0", "NM");
      return false;
    }
  }
  bool ok = false;
  const std::uint32_t mv = ReadDword(*m, "MV", ok);
  // The worker's move, like one made here, may have met a failed barrier.
  StopOnWriteFault(s, n);
  if (!ok) {
    SetRegistryFault(s.Errors, "NM");
    return false;
  }
  if (mv != 0) return true;
  // A failed move returns false; an "ST" that cannot be read is also a registry fault.
  ReadDword(*m, "ST", ok);
  if (!ok) SetRegistryFault(s.Errors, "NM");
  return false;
}

}  // namespace zarnix::ntfs
