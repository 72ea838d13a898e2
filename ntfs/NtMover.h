// Moving files on the NT family (NTFS, and FAT under Windows 2000/XP): only
// through the file system's move operation. A whole file goes to one chosen
// free run with checks before and bookkeeping after, including the case
// where the file system moved only part of it; and a new file can be built
// at a chosen place by growing it run by run and moving each new piece
// where it belongs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/Placement.h"
#include "ntfs/MoverWorker.h"
#include "ntfs/NtfsState.h"
#include "platform/ntctl/NtVolumeControl.h"

namespace zarnix::ntfs {

// What a move of a whole file ended in.
enum class NtMoveResult {
  kRefused,    // nothing changed, or the move was refused
  kWhole,      // the file is one run at the (possibly corrected) target
  kPartial,    // part of the file moved; the state was brought up to date
};

// A file opened and its runs read, with the volume's change counts at that
// time. A move that follows with the counts unchanged starts from it
// instead of opening the file and reading its runs again: nothing was
// written through the volume in between, and the move itself checks the
// file against the volume before it writes (a change another program made
// there shows in the counts after the move).
struct NtFileQuery {
  std::int32_t FileIndex = 0;
  std::string Path;
  std::unique_ptr<platform::ntctl::NtFile> File;
  engine::RunList Runs;
  std::vector<std::int64_t> Vcns;
  std::int64_t VcnCount = 0;
  std::int64_t Total = 0;
  platform::ntctl::ChangeCounts Changes;

  // Whether it still serves a move of fileIndex on that volume.
  bool Serves(std::int32_t fileIndex, const platform::ntctl::NtVolumeControl& volume) const;
};

// Moves FileTable entry fileIndex to target.Starts[0] (target holds one run).
// old gets the file's runs before the move; clusterCount its clusters after
// it. True when the file's state was brought up to date after a full or a
// partial move (tag "NMF").
// Moves of 2 MB and more go through mover (when given).
bool MoveFileNt(engine::EngineState& s, NtfsState& n, std::int32_t fileIndex, engine::RunList& target,
                engine::RunList& old, std::int32_t& clusterCount, MoverChannel* mover = nullptr);
// The same, telling a whole move from a partial one. kept: the file as last
// opened and read, used when it still serves; emptied either way.
NtMoveResult MoveFileNtDetailed(engine::EngineState& s, NtfsState& n, std::int32_t fileIndex,
                                engine::RunList& target, engine::RunList& old, std::int32_t& clusterCount,
                                MoverChannel* mover = nullptr, NtFileQuery* kept = nullptr);

// Removes the clusters common to both sets from both: old keeps only the
// clusters given up, fresh only the clusters newly taken (tag "SCB").
void SubtractRunSets(engine::RunList& old, engine::RunList& fresh);

// The NT mover as the placement phases see it.
class NtMoveBackend final : public engine::MoveBackend {
 public:
  NtMoveBackend(engine::EngineState& s, NtfsState& n, MoverChannel* mover = nullptr)
      : s_(s), n_(n), mover_(mover) {}

  bool ReadRuns(std::int32_t file, engine::RunList& runs) override;
  bool BeforeMove() override { return !s_.Errors.CancelRequested; }
  bool MoveData(std::int32_t file, std::int32_t target, std::int32_t clusters) override;
  bool ClusterIsFree(std::int32_t cluster) override;
  void RebuildFreeSegments() override;
  std::string EntryName(std::int32_t file) override;
  bool PlaceWholeFilesAtRunEnd() const override { return s_.IsNtfs && !n_.AvoidMftZone; }

 private:
  engine::EngineState& s_;
  NtfsState& n_;
  MoverChannel* mover_;
  // What ReadRuns opened and read last, for the move that follows it.
  NtFileQuery lastRead_;
};

}  // namespace zarnix::ntfs
