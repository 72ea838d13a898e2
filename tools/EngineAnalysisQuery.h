// The analysis query over the engine's tables as the last full analysis
// left them. FAT chains come from the in-memory allocation table; NTFS runs
// and names from the MFT records, read through a volume opened read-only
// for the query and given back afterwards.
#pragma once

#include <functional>
#include <memory>

#include "engine/EngineState.h"
#include "platform/ntctl/NtVolumeControl.h"
#include "tools/AnalysisQuery.h"

namespace zarnix::tools {

class EngineAnalysisQuery final : public AnalysisQuery {
 public:
  using VolumeOpener = std::function<std::unique_ptr<platform::ntctl::NtVolumeControl>()>;
  // The state must stay unchanged while the query lives; listed holds the
  // pass's file list. openVolume serves NTFS drives.
  EngineAnalysisQuery(const engine::EngineState& s, std::vector<ListedFile> listed, VolumeOpener openVolume)
      : s_(s), listed_(std::move(listed)), openVolume_(std::move(openVolume)) {}

  std::string DriveName() const override { return s_.DriveName; }
  bool IsNtfs() const override { return s_.IsNtfs; }
  std::int32_t BytesPerSector() const override { return s_.BytesPerSector; }
  std::int64_t ClustersPerCell() const override { return s_.ClustersPerCell; }
  Result<std::vector<AnalysisLine>> LinesOfKind(int kind) override;
  Result<std::vector<AnalysisLine>> FilesInRange(std::int64_t first, std::int64_t count) override;

 private:
  class NtfsReader;
  bool FatRuns(std::int32_t firstCluster, engine::RunList& runs) const;
  bool ValidIndex(std::int32_t i) const;

  const engine::EngineState& s_;
  std::vector<ListedFile> listed_;
  VolumeOpener openVolume_;
};

}  // namespace zarnix::tools
