#include "ntfs/NtfsVolumeBackend.h"

#include "ntfs/NtfsAnalysis.h"

namespace zarnix::ntfs {

bool NtfsVolumeBackend::IdentifyVolume(engine::EngineState& s, bool /*lock*/) {
  // The volume stays open for the whole pass.
  if (volume_ == nullptr && !OpenVolumeHandle(s, n_, opener_, writable_, volume_)) return false;
  n_.Volume = volume_.get();
  if (volume_->FileSystemName() != "NTFS") {
    s.Errors.ErrorText = "Invalid media";
    return false;
  }
  s.IsNtfs = true;
  s.IsFat32 = false;
  s.FileSystemName = "NTFS";
  return ReadNtfsVolumeData(s, n_);
}

void NtfsVolumeBackend::ReleaseDrive(engine::EngineState& /*s*/) {
  n_.Volume = nullptr;
  volume_.reset();
}

std::int32_t NtfsVolumeBackend::FindFileChain(engine::EngineState& s, const std::string& path,
                                              engine::RunList& runs) {
  runs.Clear();
  if (n_.Volume == nullptr) return 0;
  const std::int64_t total = OpenAndGetFileRuns(s, n_, 0, path, runs);
  return total > 0 && runs.Count() > 0 ? runs.Starts[0] : 0;
}

bool NtfsVolumeBackend::AnalyzeNtfs(engine::EngineState& s) { return ntfs::AnalyzeNtfs(s, n_); }

}  // namespace zarnix::ntfs
