/*
 * Builds a new file at a chosen cluster range by growing it through a PlacedFileHost and moving
 * each new piece with the volume's move operation. Each round of AllocatePlacedFile works in four
 * steps. FreeFrom takes the free run at the target. The file is then grown or, in erase mode,
 * written to through WriteErasePiece. PlaceNewClusters finds where the growth landed, and
 * MoveClustersVia moves what is not yet in place. The bitmap is read again after every placed
 * piece, so the next round chooses from the current free space. The two hosts offer the same
 * operations, one over the open volume and one over the drive's file service.
 */
#include "ntfs/NtMoverPlacedFile.h"

#include <algorithm>
#include <cerrno>
#include <limits>

#include "engine/FreeSegments.h"
#include "engine/MapModel.h"
#include "engine/IndexCast.h"
#include "infra/ErrorState.h"
#include "ntfs/NtVolumeAccess.h"
#include "ntfs/SpecialFiles.h"
#include "ntfs/VolumeBitmap.h"
#include "platform/Clock.h"

namespace zarnix::ntfs {

using engine::EngineState;
using engine::RunList;

namespace {

using engine::AsIndex;

// A round that places nothing ends the fill once this long has passed since the last placed piece,
// or since the start.
constexpr std::uint64_t kNoProgressMs = 60000;
// SettleIfNeeded waits this long in all, in 250 ms slices, unless a cancel comes first.
constexpr std::uint32_t kSettleMs = 7000;

RunList OneRun(std::int64_t start, std::int64_t length) {
  RunList r;
  r.Add(static_cast<std::int32_t>(start), static_cast<std::int32_t>(length));
  return r;
}

// Free clusters from target on: the segment holding target, else the next
// segment (target then moves to its start). 0 when there is none.
std::int64_t FreeFrom(const EngineState& s, std::int32_t& target) {
  // A nonzero slot holds target. Example: a segment at 100 of length 50 and target 120 give 30
  // free clusters, and target is unchanged.
  if (const std::int32_t k = engine::FindFreeSlotContaining(s, target); k != 0) {
    return static_cast<std::int64_t>(s.FreeStart[AsIndex(k)]) + s.FreeLength[AsIndex(k)] - target;
  }
  const std::int32_t k = engine::FindFreeAtOrAfter(s, target);
  if (k == 0 || AsIndex(k) >= s.FreeStart.size() || s.FreeLength[AsIndex(k)] <= 0 || s.FreeStart[AsIndex(k)] < target) return 0;
  target = s.FreeStart[AsIndex(k)];
  return s.FreeLength[AsIndex(k)];
}

// The file system needs a moment to make clusters given back reusable on
// NT 4.0 and 2000, and on FAT.
void SettleIfNeeded(EngineState& s) {
  if (s.IsNt4Or2000 || !s.IsNtfs) {
    for (std::uint32_t waited = 0; waited < kSettleMs && !s.Errors.CancelRequested; waited += 250) {
      engine::ClockOf(s).SleepMs(250);
      engine::UiOf(s).ServiceUi();
    }
  }
}

std::string ApiText(std::uint32_t code) { return "API." + std::to_string(code); }

// "E:\\name" -> "\\name": the volume knows nothing of drive letters.
std::string_view OnVolume(const std::string& path) {
  std::string_view p = path;
  if (p.size() >= 2 && p[1] == ':') p.remove_prefix(2);
  return p;
}

// Windows error codes for the file service's errno values.
std::uint32_t WinErrorOf(int e) {
  // ENOSPC maps to kErrDiskFull, so the erase fill sees disk full in the same way on both hosts;
  // unlisted values become 1117.
  switch (e) {
    case 0: return 0;
    case ENOSPC: return kErrDiskFull;
    case ENOENT: return 2;
    case ENOTDIR: return 3;
    case EROFS: return 19;
    case EINVAL: return 87;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EBUSY: return 5;
    default: return 1117;  // ERROR_IO_DEVICE
  }
}

bool AnyFreeCluster(const EngineState& s) {
  for (std::int32_t k = 1; k <= s.FreeLast && AsIndex(k) < s.FreeLength.size(); ++k) {
    if (s.FreeLength[AsIndex(k)] > 0) return true;
  }
  return false;
}

// Writes one piece of the erase file. "Disk full" is the end of the fill
// only when the bitmap shows no free cluster: the file system may refuse a
// large growth (it wants room for its own records) while smaller ones still
// fit, so the piece is tried again at half its size, down to one cluster.
// piece comes back as the clusters written.
std::uint32_t WriteErasePiece(EngineState& s, NtfsState& n, PlacedFileHost& host, const std::string& path,
                              std::int64_t offset, std::span<const std::uint8_t> data, std::int64_t& piece) {
  const std::int64_t bpc = s.BytesPerCluster;
  for (;;) {
    // w starts nonzero so the write runs at least once; it is repeated, up to 10 times, only for
    // errors other than disk full.
    std::uint32_t w = 1;
    const auto bytes = data.first(AsIndex(piece * bpc));
    for (int attempt = 0; attempt < 10 && w != 0 && w != kErrHandleDiskFull && w != kErrDiskFull; ++attempt) {
      w = host.Write(path, offset, bytes);
    }
    if (w != kErrHandleDiskFull && w != kErrDiskFull) return w;
    // What a refused write may have added is given back before the retry.
    host.SetLength(path, offset);
    RefreshFreeSpace(s, n);
    // Example: a refused 64-cluster piece is retried at 32, 16 and so on down to 1; at one
    // cluster, or with no free cluster left, disk full goes back to the caller as the end of the
    // fill.
    if (piece <= 1 || !AnyFreeCluster(s)) return w;
    piece /= 2;
  }
}

}  // namespace

std::uint32_t VolumeFileHost::CreateEmpty(const std::string& path) { return volume_.FileCreateEmpty(OnVolume(path)); }

std::uint32_t VolumeFileHost::SetLength(const std::string& path, std::int64_t bytes) {
  return volume_.FileSetLength(OnVolume(path), bytes);
}

std::uint32_t VolumeFileHost::Write(const std::string& path, std::int64_t offset, std::span<const std::uint8_t> data) {
  return volume_.FileWrite(OnVolume(path), offset, data);
}

void VolumeFileHost::Delete(const std::string& path) { volume_.FileDelete(OnVolume(path)); }

std::int64_t VolumeFileHost::Length(const std::string& path) {
  std::int64_t bytes = 0;
  return volume_.FileLength(OnVolume(path), bytes) == platform::ntctl::kOk ? bytes : -1;
}

std::uint32_t DriveFilesHost::CreateEmpty(const std::string& path) {
  platform::files::FileInfo info;
  if (files_.Stat(path, info) == 0 && !info.isFolder) files_.SetAttributes(path, info.attributes & platform::files::kAttrArchive);
  return WinErrorOf(files_.Create(path, false));
}

std::uint32_t DriveFilesHost::SetLength(const std::string& path, std::int64_t bytes) {
  // Negative sizes and offsets are refused with 87 before the unsigned file service sees them.
  if (bytes < 0) return 87;
  return WinErrorOf(files_.Truncate(path, static_cast<std::uint64_t>(bytes)));
}

std::uint32_t DriveFilesHost::Write(const std::string& path, std::int64_t offset, std::span<const std::uint8_t> data) {
  if (offset < 0) return 87;
  return WinErrorOf(files_.Write(path, static_cast<std::uint64_t>(offset), data));
}

void DriveFilesHost::Delete(const std::string& path) { files_.Delete(path); }

std::int64_t DriveFilesHost::Length(const std::string& path) {
  platform::files::FileInfo info;
  if (files_.Stat(path, info) != 0 || info.isFolder) return -1;
  return static_cast<std::int64_t>(info.size);
}

bool PlaceNewClusters(EngineState& s, NtfsState& n, PlacedFileHost& host, const std::string& path,
                      platform::ntctl::NtFile& handle, std::int64_t doneClusters, std::int32_t target,
                      std::int64_t& count, std::int32_t& newStart) {
  std::vector<std::int64_t> vcns;
  std::int64_t vcnCount = 0;
  // The runs land in s.Runs, replacing what the engine state held there; no runs, or a count of
  // zero or less, gives false.
  if (GetFileRuns(s, n, 0, path, handle, s.Runs, vcns, vcnCount) <= 0 || s.Runs.Count() == 0 || count <= 0) {
    return false;
  }
  const std::int64_t bpc = s.BytesPerCluster;
  // Walks back from the last run to the one holding the first of the count newest clusters, and a
  // ends as how many of them lie there. Example: lengths 10, 5, 8 and count 12: the last run gives
  // 8, leaving a = 4 in run 1.
  std::int64_t a = count;
  std::size_t i = s.Runs.Count() - 1;
  while (i > 0 && s.Runs.Lengths[i] < a) {
    a -= s.Runs.Lengths[i];
    --i;
  }
  a = std::min<std::int64_t>(a, s.Runs.Lengths[i]);
  if (i + 1 != s.Runs.Count()) {
    // The growth landed in pieces: only the first piece is kept and moved.
    count = a;
    host.SetLength(path, (doneClusters + a) * bpc);
    SettleIfNeeded(s);
  }
  // The kept clusters are the last a of run i: in the example, Starts[1] + 1.
  const std::int64_t start = static_cast<std::int64_t>(s.Runs.Starts[i]) + s.Runs.Lengths[i] - a;
  newStart = static_cast<std::int32_t>(start);
  if (start == target) return true;
  // The source and target ranges of count clusters overlap. Example: start 1000, target 1003,
  // count 10: count becomes 3, the file is cut to match, and later rounds place the rest.
  if (start < static_cast<std::int64_t>(target) + count && target < start + count) {
    // Moving onto itself is not possible: only as much as does not overlap.
    count = std::llabs(start - target);
    host.SetLength(path, (doneClusters + count) * bpc);
  }
  // False: the caller still has to move count clusters from newStart to target.
  return false;
}

std::int64_t AllocatePlacedFile(engine::DefragContext& ctx, NtfsState& n, PlacedFileJob& job, const std::string& name,
                                std::int32_t& start, std::int64_t count, bool erase) {
  EngineState& s = ctx.s;
  engine::EngineUi& ui = engine::UiOf(s);
  platform::Clock& clock = engine::ClockOf(s);
  const std::uint8_t kind = erase ? engine::CellKind::Erased : engine::CellKind::To;
  const std::int64_t bpc = s.BytesPerCluster;
  const std::string path = s.DriveRoot + name;
  std::int64_t placed = 0;
  bool failed = false;
  // Without a host, a volume, a cluster size or, in erase mode, data to write, nothing is created
  // and 0 is returned.
  if (job.Host == nullptr || n.Volume == nullptr || bpc <= 0 || (erase && (job.IoBuffer == nullptr || job.IoBuffer->empty()))) {
    return 0;
  }
  // In erase mode a piece is at most one buffer of clusters, and at least one; otherwise only free
  // space and the remaining count bound it.
  const std::int64_t maxChunk = erase ? std::max<std::int64_t>(static_cast<std::int64_t>(job.IoBuffer->size()) / bpc, 1)
                                      : std::numeric_limits<std::int64_t>::max();
  ui.ShowProgressFraction(-1.0);

  std::uint32_t code = job.Host->CreateEmpty(path);
  if (code == 0 && s.IsNtfs) {
    auto handle = OpenVolumeFile(n, path, platform::ntctl::kAccessReadAttributes);
    if (!handle || !SetUncompressed(n, *handle)) code = 5;
  }
  if (code != 0) {
    if (s.Errors.ErrorText.empty()) s.Errors.ErrorText = ApiText(code);
    ErrTrap(s.Errors, "CFA", 0);
    failed = true;
  }
  if (!failed && job.Scratch) n.Volume->SetScratchFile(OnVolume(path));

  std::int64_t done = 0;
  std::int32_t target = start;
  // Holds the target of the last refused move, so that a second refusal at the same cluster steps
  // past it.
  std::int64_t lastFailedStart = -1;
  std::uint64_t t0 = clock.TickMs();
  // Every round either places clusters, or moves on by at least one
  // cluster, or ends after a minute without progress.
  const std::int64_t maxRounds = 4 * (static_cast<std::int64_t>(s.ClusterCount) + 16);
  for (std::int64_t round = 0; !failed && done < count && round < maxRounds; ++round) {
    // from keeps this round's starting target, as FreeFrom may move target on to the next free
    // segment.
    std::int32_t from = target;
    const std::int64_t avail = FreeFrom(s, target);
    if (avail <= 0) break;
    // Example: 500 free clusters, a 256-cluster buffer and 100 left to place give a piece of 100.
    std::int64_t piece = std::min<std::int64_t>({avail, maxChunk, count - done});
    const RunList showing = OneRun(target, piece);
    engine::ShowRuns(s, showing, kind);

    if (erase) {
      const std::span<const std::uint8_t> data(job.IoBuffer->data(), AsIndex(std::min<std::int64_t>(
                                                                       piece * bpc, static_cast<std::int64_t>(job.IoBuffer->size()))));
      piece = static_cast<std::int64_t>(data.size()) / bpc;
      const std::uint32_t w = WriteErasePiece(s, n, *job.Host, path, done * bpc, data, piece);
      // Disk full after WriteErasePiece's halving ends erase mode without an error, because the
      // free space has been taken.
      if (w == kErrHandleDiskFull || w == kErrDiskFull) break;
      if (w != 0) {
        SetWriteFault(s.Errors, static_cast<std::int32_t>(w), s.IsWinNT);
        failed = true;
        break;
      }
    } else {
      ui.SetProgressValues(std::to_string(placed), std::to_string(piece));
      // One retry after servicing the UI; a second refusal ends the fill with what was placed so
      // far.
      if (job.Host->SetLength(path, (done + piece) * bpc) != 0) {
        ui.ServiceUi();
        if (job.Host->SetLength(path, (done + piece) * bpc) != 0) break;
      }
    }
    auto handle = OpenVolumeFile(n, path, platform::ntctl::kAccessReadAttributes);
    if (!handle) {
      if (s.Errors.ErrorText.empty()) s.Errors.ErrorText = ApiText(2);
      break;
    }
    std::int32_t newStart = 0;
    bool ok = PlaceNewClusters(s, n, *job.Host, path, *handle, done, target, piece, newStart);
    if (!ok && !s.Errors.CancelRequested && piece > 0 && piece <= std::numeric_limits<std::int32_t>::max()) {
      ok = MoveClustersVia(s, n, job.Mover != nullptr ? job.Mover : n.Mover, *handle, path, target, done, static_cast<std::int32_t>(piece), 128);
    }
    std::int32_t retryAt = target;
    if (!ok) {
      // A refused piece is cut off again, so the file holds done clusters.
      job.Host->SetLength(path, done * bpc);
      piece = 0;
      // Refused twice at the same cluster: the next try starts one further on.
      const bool repeated = target == lastFailedStart;
      if (!repeated) SettleIfNeeded(s);
      lastFailedStart = target;
      retryAt = repeated ? target + 1 : target;
    }
    if (piece > 0) {
      // start comes back as the first cluster placed, which can lie past the start asked for.
      if (done == 0) start = target;
      RefreshFreeSpace(s, n);
      placed += piece;
      if (erase) {
        ui.SetProgressValues(std::to_string(placed * bpc / (1024 * 1024)) + " MB", "");
      } else {
        engine::MarkRunsFilled(s, OneRun(target, piece));
      }
      done += piece;
      t0 = clock.TickMs();
      target = static_cast<std::int32_t>(std::min<std::int64_t>(static_cast<std::int64_t>(target) + piece, s.LastCluster + 1));
    } else {
      if (!erase) engine::RestoreRuns(s, showing);
      if (clock.TickMs() - t0 > kNoProgressMs) break;
      // FreeFrom never moves target backward, so retryAt is at least from; a repeated refusal
      // advances by one cluster.
      target = std::max(from, retryAt);
      RefreshFreeSpace(s, n);
    }
    ui.ShowProgressFraction(count > 0 ? static_cast<double>(done) / static_cast<double>(count) : 1.0);
    ui.ServiceUi();
    if (s.Errors.CancelRequested) {
      failed = true;
      break;
    }
  }

  // What the file's building shares is written out before anything else.
  if (job.Scratch) n.Volume->SetScratchFile({});
  // A failure or a cancel deletes the partly built file and returns 0, even when pieces were
  // placed.
  if (failed) {
    if (!s.Errors.ErrorText.empty()) ErrTrap(s.Errors, "CFA", 0);
    ui.ServiceUi();
    job.Host->Delete(path);
    placed = 0;
  }
  if (erase) ui.SetProgressValues("", "");
  WaitForHeldFree(ctx, n);
  RefreshFreeSpace(s, n);
  return placed;
}

}  // namespace zarnix::ntfs
