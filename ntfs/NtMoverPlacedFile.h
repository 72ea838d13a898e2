// Building a new file at a chosen place on the NT family: the file is grown
// run by run through the drive's file service and each new piece is moved
// where it belongs with the file system's move operation. Serves the new
// paging file of virtual memory setup and the erasing of free space.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/Placement.h"
#include "ntfs/MoverWorker.h"
#include "ntfs/NtfsState.h"
#include "platform/files/DriveFiles.h"
#include "platform/ntctl/NtVolumeControl.h"

namespace zarnix::ntfs {

// What the builder needs of the drive's file service. It must work on the
// same open volume as the control operations, so that both see one
// allocation. Errors are Windows error codes (39 and 112: disk full).
class PlacedFileHost {
 public:
  virtual ~PlacedFileHost() = default;
  // Attributes cleared, created empty or truncated.
  virtual std::uint32_t CreateEmpty(const std::string& path) = 0;
  // Grows (new clusters read as zeros) or cuts the file.
  virtual std::uint32_t SetLength(const std::string& path, std::int64_t bytes) = 0;
  virtual std::uint32_t Write(const std::string& path, std::int64_t offset, std::span<const std::uint8_t> data) = 0;
  virtual void Delete(const std::string& path) = 0;
  // The file's length in bytes; -1 when there is no such file.
  virtual std::int64_t Length(const std::string& path) = 0;
};

// The file operations of the volume the pass has open (NtVolumeControl),
// for paths with or without the drive ("E:\\name" or "\\name"). Using
// the pass's own volume keeps one allocation: what the builder grows, the
// control operations see and move at once.
class VolumeFileHost final : public PlacedFileHost {
 public:
  explicit VolumeFileHost(platform::ntctl::NtVolumeControl& volume) : volume_(volume) {}
  std::uint32_t CreateEmpty(const std::string& path) override;
  std::uint32_t SetLength(const std::string& path, std::int64_t bytes) override;
  std::uint32_t Write(const std::string& path, std::int64_t offset, std::span<const std::uint8_t> data) override;
  void Delete(const std::string& path) override;
  std::int64_t Length(const std::string& path) override;

 private:
  platform::ntctl::NtVolumeControl& volume_;
};

// The same operations over a drive's file service, for a drive that no
// control operation has open (a host folder, or between passes).
class DriveFilesHost final : public PlacedFileHost {
 public:
  explicit DriveFilesHost(platform::files::DriveFiles& files) : files_(files) {}
  std::uint32_t CreateEmpty(const std::string& path) override;
  std::uint32_t SetLength(const std::string& path, std::int64_t bytes) override;
  std::uint32_t Write(const std::string& path, std::int64_t offset, std::span<const std::uint8_t> data) override;
  void Delete(const std::string& path) override;
  std::int64_t Length(const std::string& path) override;

 private:
  platform::files::DriveFiles& files_;
};

inline constexpr std::uint32_t kErrHandleDiskFull = 39;
inline constexpr std::uint32_t kErrDiskFull = 112;

struct PlacedFileJob {
  PlacedFileHost* Host = nullptr;
  MoverChannel* Mover = nullptr;                   // large moves; nullptr: in this thread
  const std::vector<std::uint8_t>* IoBuffer = nullptr;  // erase mode: what is written
  // The file's content is scratch (the erase file): the volume may let its
  // writes and moves share barriers (NtVolumeControl::SetScratchFile).
  bool Scratch = false;
};

// Builds DriveRoot & name from count clusters placed from cluster start
// upward, only in free space. Erase mode writes the IoBuffer content and
// takes every free cluster it can. start comes back as the first cluster
// placed. Returns the clusters placed; 0 after an error or a stop, when the
// file is deleted again (tag "CFA").
std::int64_t AllocatePlacedFile(engine::DefragContext& ctx, NtfsState& n, PlacedFileJob& job, const std::string& name,
                                std::int32_t& start, std::int64_t count, bool erase);

// Locates the count clusters just added to a growing file that had
// doneClusters before, and trims the growth so that a move to target is
// possible: count comes back as what is to be moved, newStart as where those
// clusters lie. True when they already lie at target.
bool PlaceNewClusters(engine::EngineState& s, NtfsState& n, PlacedFileHost& host, const std::string& path,
                      platform::ntctl::NtFile& handle, std::int64_t doneClusters, std::int32_t target,
                      std::int64_t& count, std::int32_t& newStart);

}  // namespace zarnix::ntfs
