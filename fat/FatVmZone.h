// Windows 9x: the FAT side of the virtual memory setup's zone phases. The
// new paging file gets the zone's free clusters by a chain written straight
// into the allocation table (ChainFreeRuns), under the pass's write lock.
#pragma once

#include "engine/VmZone.h"
#include "fat/FatMover.h"

namespace zarnix::fat {

class FatVmZoneHost final : public engine::VmZoneHost {
 public:
  FatVmZoneHost(engine::EngineState& s, FatMover& mover) : s_(s), mover_(mover) {}
  std::int64_t AllocateRange(const std::string& name, std::int32_t start, std::int64_t count) override;
  bool EmptyFile(const std::string& name) override;
  void RefreshFreeSpace() override;

 private:
  // The FileTable entry of a file in the root folder, by name; 0 when none.
  std::int32_t RootEntry(const std::string& name) const;

  engine::EngineState& s_;
  FatMover& mover_;
};

}  // namespace zarnix::fat
