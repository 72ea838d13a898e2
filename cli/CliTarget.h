// What `zarnix-cli analyze` is pointed at: a volume image, or partition N of
// a disk image ("disk.img:2"; 1-4 primary, 5 and up logical).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/BlockDevice.h"

namespace zarnix::cli {

struct OpenedTarget {
  std::unique_ptr<platform::BlockDevice> device;
  std::string description;
  char driveLetter = 0;  // set when the target was a drive letter of a machine
  bool isWinNT = false;  // the machine's edition is of the NT family
};

// Opens the target read-only: an image file, IMAGE:N, or a drive letter
// ("D:") of the machine found from machineOption / the environment. On
// failure returns no device and sets error.
OpenedTarget OpenTarget(const std::string& target, const std::string& machineOption, std::string& error);

// Byte offset and length of partition `number` of the disk image behind
// `disk`; false with error set when the table has no such partition.
bool FindPartition(platform::BlockDevice& disk, std::uint32_t number, std::uint64_t& offset,
                   std::uint64_t& length, std::string& error);

}  // namespace zarnix::cli
