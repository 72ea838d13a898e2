// A volume that lies inside a disk image (a partition) cannot be handed to
// a host checker by name: the checker would see the whole disk. It gets a
// temporary sparse file holding exactly the volume's bytes instead, and a
// correction it makes there is written back block by block, only where the
// copy now differs. The caller holds the image's lock from the copy to the
// write-back, so nothing else changes the volume meanwhile.
#pragma once

#include <cstdint>
#include <filesystem>

#include "platform/BlockDevice.h"
#include "platform/Result.h"

namespace zarnix::platform::check {

class VolumeCopy {
 public:
  // Copies every byte of the volume into a new file in folder (the host's
  // temporary folder when empty); blocks of zeros stay holes.
  static Result<VolumeCopy> Make(BlockDevice& volume, const std::filesystem::path& folder = {});
  VolumeCopy(VolumeCopy&& other) noexcept;
  VolumeCopy& operator=(VolumeCopy&&) = delete;
  VolumeCopy(const VolumeCopy&) = delete;
  ~VolumeCopy();  // removes the file

  const std::filesystem::path& Path() const { return path_; }
  // Writes the blocks of the copy that differ from the volume back to it,
  // then makes them durable; the number of bytes written.
  Result<std::uint64_t> WriteBack(BlockDevice& volume) const;

 private:
  explicit VolumeCopy(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace zarnix::platform::check
