// Erasing the free space of a drive: every cluster the volume shows free is
// overwritten with one byte pattern, so that leftovers of deleted files can
// no longer be read. Never a cluster a file owns:
//
//   Windows 95/98/Me   the free clusters' sectors are written directly
//                      through the device session, under its write lock,
//                      given back after every chunk; a write by another
//                      program while the lock was given back makes the FAT
//                      be read again before the next sector is written.
//   NT family          one temporary file, "Zarnix.zap" in the drive's
//                      root, is grown through the pass's own open volume
//                      (the file system places it in free clusters only),
//                      written with the pattern and deleted again.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "engine/EngineState.h"
#include "engine/VolumePass.h"
#include "platform/BlockDevice.h"
#include "platform/Clock.h"
#include "platform/Registry.h"
#include "platform/machine/Edition.h"
#include "system/DriveSession.h"

namespace zarnix::fat {
class Vwin32Client;
}
namespace zarnix::platform::vwin32 {
class EmulatedVwin32;
}
namespace zarnix::platform::ntctl {
class NtVolumeControl;
}
namespace zarnix::ntfs {
struct NtfsState;
}

namespace zarnix::system {

inline constexpr std::uint8_t kErasePattern = 0x55;
inline constexpr const char* kEraseFileName = "Zarnix.zap";
// The transfer buffer of one write: what the device session moves at once
// on Windows 9x, and one growth step of the erase file on the NT family.
inline constexpr std::uint32_t kEraseBuffer9xBytes = 64 * 1024;
inline constexpr std::uint32_t kEraseBufferNtBytes = 4 * 1024 * 1024;

// Free clusters at or after c in the free-space segments: the rest of the
// segment holding c, or else the whole next segment (c then moves to its
// start). 0, with c unchanged, when none is left.
std::int32_t NextFreeRun(const engine::EngineState& s, std::int32_t& c);

// FAT under the NT family: the geometry as the control operations report it
// (clusters numbered from 2, as the engine counts FAT clusters).
void IdentifyFatUnderNt(engine::EngineState& s, platform::ntctl::NtVolumeControl& v);

// Windows 9x: takes the write lock (without refreshing the open-file list),
// reads the FAT again and rebuilds the free-space segments. False when the
// lock was not obtained, the FAT could not be read (the lock is given back)
// or a stop was asked for (the drive is released).
bool RescanFatFreeSpace(engine::EngineState& s, fat::Vwin32Client& client, engine::VolumeBackend& reader);

// Windows 9x, the drive identified and level-1 locked: writes pattern (a
// whole number of sectors, the transfer buffer) over every free cluster
// that no chain from chainHeads reaches (ChainHeadsOf the checks' analysis).
// With zeroing (the device the session was opened over), the same clusters,
// in the same chunks and under the same lock, are zeroed through it
// instead, so that the image can give their storage back; pattern then
// only sets the chunk size. Returns the clusters erased; errors and stops
// are in s.Errors.
std::int64_t OverwriteFreeClusters(engine::EngineState& s, fat::Vwin32Client& client, engine::VolumeBackend& reader,
                                   std::span<const std::uint8_t> pattern, std::span<const std::int32_t> chainHeads,
                                   platform::BlockDevice* zeroing = nullptr);

// Where the volume's clusters lie on the device it was opened over, for an
// erase with zeros on the NT family: the erase file's clusters are given
// back through the device (holes punched, clusters trimmed) while the file
// still holds them, so no other program's data can be in them.
struct ClusterZeroing {
  platform::BlockDevice* device = nullptr;
  std::uint64_t firstClusterOffset = 0;  // byte offset of cluster firstCluster
  std::int64_t firstCluster = 0;         // 0 on NTFS, 2 on FAT
  std::uint64_t bytesPerCluster = 0;
};

// NT family, the volume open for writing and identified: fills the free
// space with the erase file and deletes it through the same volume. The MFT
// zone's free clusters are erased too. With zeroing, the file's clusters
// are zeroed through the device before it is deleted. Returns the clusters
// erased.
std::int64_t FillFreeSpaceNt(engine::EngineState& s, ntfs::NtfsState& n, platform::ntctl::NtVolumeControl& volume,
                             const std::vector<std::uint8_t>& pattern, const ClusterZeroing* zeroing = nullptr);

// Name of the delete-at-restart request that covers a drive's erase file.
std::string EraseFileRequestName(const std::string& driveName);
// The machine's start deletes the drive's erase file, should an erase end
// without deleting it itself (registered before the fill, withdrawn after).
bool RegisterEraseFileDelete(platform::Registry& registry, const std::string& driveName);
void WithdrawEraseFileDelete(platform::Registry& registry, const std::string& driveName);

struct EraseRequest {
  platform::Edition Edition = platform::Edition::Win98SE;
  std::uint8_t Pattern = kErasePattern;
  // Zeros instead of the pattern, written so that the image can give the
  // free clusters' storage back (holes in a raw image, trimmed clusters of
  // a virtual machine's disk) and a compaction or conversion of the image
  // leaves them out. Windows 9x: the free clusters are zeroed through the
  // device; NT family: the erase file is written with zeros and its
  // clusters are given back through the device before it is deleted.
  bool Zero = false;
  // The machine's registry, for the delete-at-restart of the erase file;
  // null for a bare image.
  platform::Registry* MachineRegistry = nullptr;
  // Windows 9x: sees the emulated device once the drive is attached (tests
  // queue other programs' writes through it).
  std::function<void(platform::vwin32::EmulatedVwin32&, std::uint32_t drive)> OnDevice;
};

struct EraseOutcome {
  DrivePath Path = DrivePath::None;
  // The fill ran to its end: the free space is erased ("Done").
  bool Completed = false;
  std::int64_t ErasedClusters = 0;
  // The drive could not be opened or identified; nothing was written.
  std::string Unavailable;
  // The checks a defragment makes first refused the volume (their errors
  // are in the engine state); nothing was written.
  bool Refused = false;
};

// The whole erase of one drive on the path the edition takes: the checks a
// defragment makes (EraseChecks.h), then the fill. s must carry the edition
// flags (ApplyEdition) and a clock; its error state receives the outcome
// ("ET" when an error occurred).
EraseOutcome EraseDriveFreeSpace(platform::BlockDevice& device, char driveLetter, const EraseRequest& request,
                                 engine::EngineState& s, platform::Clock& clock);

// Whole megabytes of a count of clusters, truncated, for "Erased:".
std::string ErasedMegabytes(std::int64_t clusters, std::int64_t bytesPerCluster);

}  // namespace zarnix::system
