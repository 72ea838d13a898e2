#include "engine/PlacementModel.h"

#include <vector>

#include "engine/EngineStateUi.h"
#include "engine/IndexCast.h"

namespace zarnix::engine {

namespace {

// Shows nothing of the modelled moves; lets the window's events run, so a
// Stop pressed while the model works ends it as it would end the pass.
class ModelUi final : public EngineUi {
 public:
  ModelUi(EngineState& real, EngineState& model) : real_(real), model_(model) {}
  void ServiceUi() override {
    UiOf(real_).ServiceUi();
    if (real_.Errors.CancelRequested) model_.Errors.CancelRequested = true;
  }

 private:
  EngineState& real_;
  EngineState& model_;
};

// The volume as the modelled moves leave it. What they touched is kept
// here: per cluster whether a move freed or filled it, per file where a
// move put it. Everything else is as on the volume, which the real side
// still reads unchanged.
class ModelBackend final : public MoveBackend {
 public:
  ModelBackend(MoveBackend& real, EngineState& model)
      : real_(real),
        model_(model),
        clusterState_(AsIndex(std::max(model.LastCluster, 1)) + 1, kAsOnVolume),
        movedClusters_(AsIndex(std::max(model.FileTableCount, 0)) + 1, 0) {}

  bool ReadRuns(std::int32_t file, RunList& runs) override {
    if (file > 0 && AsIndex(file) < movedClusters_.size() && movedClusters_[AsIndex(file)] > 0) {
      runs.Clear();
      runs.Add(model_.File(file).FirstCluster, movedClusters_[AsIndex(file)]);
      return true;
    }
    return real_.ReadRuns(file, runs);
  }

  bool BeforeMove() override {
    UiOf(model_).ServiceUi();
    return !model_.Errors.CancelRequested;
  }

  // As a mover does: the target must be free; the source's clusters come
  // free and the target's are taken.
  bool MoveData(std::int32_t file, std::int32_t target, std::int32_t clusters) override {
    if (file <= 0 || AsIndex(file) >= movedClusters_.size() || clusters <= 0 || target < 2 ||
        std::int64_t{target} + clusters - 1 > model_.LastCluster) {
      return false;
    }
    for (std::int64_t c = target; c < std::int64_t{target} + clusters; ++c) {
      if (!ClusterIsFree(static_cast<std::int32_t>(c))) return false;
    }
    RunList source;
    if (!ReadRuns(file, source)) return false;
    for (std::size_t i = 0; i < source.Count(); ++i) {
      for (std::int64_t c = source.Starts[i]; c < std::int64_t{source.Starts[i]} + source.Lengths[i]; ++c) {
        Set(c, kFreed, 0);
      }
    }
    for (std::int64_t c = target; c < std::int64_t{target} + clusters; ++c) {
      const bool last = c == std::int64_t{target} + clusters - 1;
      Set(c, kFilled, last ? kFatValueMask : static_cast<std::int32_t>(c + 1));
    }
    model_.File(file).FirstCluster = target;
    movedClusters_[AsIndex(file)] = clusters;
    return true;
  }

  bool ClusterIsFree(std::int32_t cluster) override {
    if (cluster < 0 || AsIndex(cluster) >= clusterState_.size()) return false;
    const std::uint8_t state = clusterState_[AsIndex(cluster)];
    return state == kAsOnVolume ? real_.ClusterIsFree(cluster) : state == kFreed;
  }

  // The segments are kept current by every modelled move, and no other
  // program writes to the model: there is nothing to read again.
  void RebuildFreeSegments() override {}

  std::string EntryName(std::int32_t file) override { return real_.EntryName(file); }
  bool PlaceWholeFilesAtRunEnd() const override { return real_.PlaceWholeFilesAtRunEnd(); }

 private:
  static constexpr std::uint8_t kAsOnVolume = 0;
  static constexpr std::uint8_t kFreed = 1;
  static constexpr std::uint8_t kFilled = 2;

  // On FAT the copy's allocation table follows too (with the mark bits
  // above the 28-bit value kept), since the engine reads chains from it.
  void Set(std::int64_t c, std::uint8_t state, std::int32_t fatValue) {
    if (c < 0 || AsIndex(c) >= clusterState_.size()) return;
    clusterState_[AsIndex(c)] = state;
    if (c >= 2 && AsIndex(c) < model_.FatTable.size()) {
      std::int32_t& entry = model_.FatTable[AsIndex(c)];
      entry = static_cast<std::int32_t>((static_cast<std::uint32_t>(entry) & ~static_cast<std::uint32_t>(kFatValueMask)) |
                                        (static_cast<std::uint32_t>(fatValue) & static_cast<std::uint32_t>(kFatValueMask)));
    }
  }

  MoveBackend& real_;
  EngineState& model_;
  std::vector<std::uint8_t> clusterState_;
  std::vector<std::int32_t> movedClusters_;  // per file: its clusters once a modelled move put it in one run
};

}  // namespace

std::int64_t ModelledClusters(DefragContext& ctx, const std::function<void(DefragContext&)>& placement) {
  EngineState copy = ctx.s;
  ModelUi ui(ctx.s, copy);
  copy.Ui = &ui;
  ModelBackend backend(ctx.backend, copy);
  DefragContext model(copy, backend);
  model.p = ctx.p;
  model.zone = ctx.zone;
  const std::int64_t before = model.p.TotalMovedClusters;
  placement(model);
  return model.p.TotalMovedClusters - before;
}

}  // namespace zarnix::engine
