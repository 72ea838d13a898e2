// What the scripted NTFS volumes of the mover tests share: 512-byte
// sectors, a volume bitmap drawn from which clusters are in use, a file's
// retrieval pointers from its clusters in virtual order, the file system's
// all-or-nothing move, and the control operations the mover never asks of
// them answered as an unknown control code is. Also the engine state of a
// pass over such a volume.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "engine/EngineState.h"
#include "engine/MapModel.h"
#include "platform/Clock.h"
#include "platform/ntctl/NtVolumeControl.h"

namespace zarnix::ntfs::testing {

namespace ntctl = platform::ntctl;

using ClusterRuns = std::vector<std::pair<std::int64_t, std::int64_t>>;  // (lcn, length)

// The runs of a file's clusters listed in virtual order.
inline ClusterRuns RunsOfClusters(const std::vector<std::int64_t>& clusters) {
  ClusterRuns r;
  for (std::int64_t c : clusters) {
    if (!r.empty() && r.back().first + r.back().second == c) {
      ++r.back().second;
    } else {
      r.emplace_back(c, 1);
    }
  }
  return r;
}

// Retrieval pointers of a whole file from its runs; end of file for none.
inline ntctl::NtStatus PointersOfRuns(const ClusterRuns& runs, ntctl::RetrievalPointers& out) {
  out = {};
  std::int64_t vcn = 0;
  for (auto [lcn, n] : runs) {
    vcn += n;
    out.Extents.push_back({vcn, lcn});
  }
  return runs.empty() ? ntctl::kErrHandleEof : ntctl::kOk;
}

class ScriptedNtVolume : public ntctl::NtVolumeControl {
 public:
  ScriptedNtVolume(std::int64_t clusters, std::uint32_t bytesPerCluster)
      : clusters_(clusters), bytesPerCluster_(bytesPerCluster) {}

  std::string FileSystemName() const override { return "NTFS"; }
  bool IsWritable() const override { return true; }
  std::uint32_t BytesPerSector() const override { return 512; }
  std::uint32_t BytesPerCluster() const override { return bytesPerCluster_; }
  std::int64_t TotalClusters() const override { return clusters_; }
  ntctl::NtStatus GetNtfsVolumeData(ntctl::NtfsVolumeData&) override { return ntctl::kErrInvalidFunction; }
  ntctl::NtStatus GetFileRecord(std::uint64_t, std::uint64_t&, std::vector<std::uint8_t>&) override {
    return ntctl::kErrInvalidFunction;
  }
  ntctl::NtStatus GetVolumeBitmap(std::int64_t startingLcn, std::span<std::uint8_t> out,
                                  ntctl::VolumeBitmapResult& result) override {
    const std::int64_t first = startingLcn / 8 * 8;
    result.StartingLcn = first;
    result.BitmapSize = clusters_ - first;
    std::size_t i = 0;
    for (; i < out.size() && first + static_cast<std::int64_t>(i) * 8 < clusters_; ++i) {
      std::uint8_t b = 0;
      for (int k = 0; k < 8; ++k) {
        const std::int64_t c = first + static_cast<std::int64_t>(i) * 8 + k;
        if (c >= clusters_ || ClusterInUse(c)) b = static_cast<std::uint8_t>(b | (1u << k));
      }
      out[i] = b;
    }
    result.BytesCopied = i;
    return ntctl::kOk;
  }
  ntctl::NtStatus OpenFileById(std::uint64_t, std::uint32_t, std::unique_ptr<ntctl::NtFile>&) override {
    return ntctl::kErrInvalidFunction;
  }
  ntctl::NtStatus SetCompression(ntctl::NtFile&, std::uint16_t) override { return ntctl::kErrInvalidFunction; }
  ntctl::NtStatus ReadSectors(std::uint64_t, std::span<std::uint8_t>) override { return ntctl::kErrInvalidFunction; }
  ntctl::NtStatus Flush() override { return ntctl::kOk; }

 protected:
  virtual bool ClusterInUse(std::int64_t c) const = 0;

  // The file system's move of [vcn, vcn + count) of a file (its clusters
  // in virtual order) to lcn: all or nothing, refused when a target
  // cluster is taken; `own` marks a cluster as the file's or as free.
  ntctl::NtStatus MoveAllOrNothing(std::vector<std::int64_t>& file, std::int64_t vcn, std::int64_t lcn,
                                   std::uint32_t count, const std::function<bool(std::int64_t)>& taken,
                                   const std::function<void(std::int64_t, bool)>& own) const {
    if (vcn < 0 || vcn + count > static_cast<std::int64_t>(file.size()) || lcn < 0 || lcn + count > clusters_) {
      return ntctl::kErrInvalidParameter;
    }
    for (std::int64_t c = lcn; c < lcn + count; ++c) {
      if (taken(c)) return ntctl::kErrAccessDenied;
    }
    for (std::uint32_t k = 0; k < count; ++k) {
      std::int64_t& at = file[static_cast<std::size_t>(vcn + k)];
      own(at, false);
      at = lcn + k;
      own(at, true);
    }
    return ntctl::kOk;
  }

 private:
  std::int64_t clusters_;
  std::uint32_t bytesPerCluster_;
};

struct ScriptedPass {
  const char* drive;  // "E:"
  bool ntfs;
  std::int64_t clusters;
  std::int32_t mapCells;
  bool win2000 = false;  // else XP
};

// The engine state as a pass over a scripted volume has it when its moves
// begin: the NT family, one 512-byte sector per cluster, the map sized.
inline void PrepareScriptedPass(engine::EngineState& s, platform::Clock& clock, const ScriptedPass& p) {
  s.Clock = &clock;
  s.IsWinNT = true;
  s.IsWinXP = !p.win2000;
  s.IsWin2000 = p.win2000;
  s.DriveName = p.drive;
  s.DriveRoot = std::string(p.drive) + "\\";
  engine::ResetPassState(s);
  s.IsNtfs = p.ntfs;
  s.BytesPerSector = 512;
  s.BytesPerCluster = 512;
  s.SectorsPerCluster = 1;
  s.ClusterCount = static_cast<std::int32_t>(p.clusters);
  s.FatEntryCount = s.ClusterCount;
  s.LastCluster = s.ClusterCount - 1;
  s.MapCellCount = p.mapCells;
  s.MovePhaseActive = true;
  engine::SizeMapCells(s);
}

}  // namespace zarnix::ntfs::testing
