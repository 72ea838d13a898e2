// `zarnix-cli erase TARGET [--pattern BYTE | --zero]`: overwrites every free cluster
// of a FAT or NTFS volume with one byte, on the path the edition takes (the
// Windows 9x device, or a temporary file through the NT family's volume),
// so that leftovers of deleted files can no longer be read.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "cli/CliOptions.h"

namespace zarnix::cli {

struct EraseOptions : CommonOptions {
  std::string pattern = "0x55";
  // Zeros, written so that the image can give the free space back.
  bool zero = false;
};

// "0x55", "85", "0125": a byte; false when the text is none.
bool ParsePatternByte(const std::string& text, std::uint8_t& byte);

int RunErase(const EraseOptions& options, std::ostream& out, std::ostream& err);

}  // namespace zarnix::cli
