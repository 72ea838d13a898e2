#include "fat/Vwin32ClientBackend.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "fat/FatMoverBackend.h"
#include "fat/FolderWalk.h"

namespace zarnix::fat {

platform::IoStatus Vwin32ClientSectorReader::ReadBytes(std::uint64_t offset, std::span<std::uint8_t> out) {
  if (out.empty()) return 0;
  if (offset > volumeBytes_ || out.size() > volumeBytes_ - offset) return EINVAL;
  const std::uint64_t bps = client_.SectorBytes();
  const std::uint64_t first = offset / bps;
  const std::uint64_t last = (offset + out.size() - 1) / bps;
  if (last > 0xFFFFFFFFull) return EINVAL;
  const std::uint64_t count = last - first + 1;
  if (offset % bps == 0 && out.size() % bps == 0) {
    return client_.ReadSectors(static_cast<std::uint32_t>(first), out, static_cast<std::uint32_t>(count)) ? 0 : EIO;
  }
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(count * bps));
  if (!client_.ReadSectors(static_cast<std::uint32_t>(first), buf, static_cast<std::uint32_t>(count))) return EIO;
  std::memcpy(out.data(), buf.data() + (offset - first * bps), out.size());
  return 0;
}

bool Vwin32ClientBackend::IdentifyVolume(engine::EngineState& s, bool lock) {
  if (client_.state.DeviceHandle == platform::vwin32::kInvalidHandle && !client_.OpenDrive(lock)) return false;
  if (!client_.ProbeSectorSize() || !inner_.IdentifyVolume(s, lock)) return false;
  client_.SetBytesPerSector(static_cast<std::uint32_t>(s.BytesPerSector));
  return true;
}

bool Vwin32ClientBackend::LockDrive(engine::EngineState& s) {
  if (client_.state.ExclusiveOrNoLock) return true;
  return LockForWriting(s, client_);
}

void Vwin32ClientBackend::ReleaseDrive(engine::EngineState&) { client_.ReleaseDrive(); }

bool Vwin32ClientBackend::WalkFolders(engine::EngineState& s) {
  // The walk marks the files other programs hold open: it works under the
  // write lock, with the open-file list as it stands now. A drive written
  // since the FAT was read is walked no further; the pass starts over.
  if (!client_.state.ExclusiveOrNoLock) {
    if (!LockForWriting(s, client_)) return false;
    if (s.DriveWritten) return false;
  }
  if (client_.HeldLocked()) {
    client_.EnumerateOpenFiles();
    // What the walk decides now matches the list.
    client_.state.OpenFilesStale = false;
  }
  const bool ok = fat::WalkFolders(s, reader_, &client_);
  // Levels 3 and 2 go back between steps so other programs are not held up.
  client_.YieldDrive();
  return ok;
}

}  // namespace zarnix::fat
