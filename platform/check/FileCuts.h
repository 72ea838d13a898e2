// What a correction did to files' sizes: each file whose entry holds fewer
// bytes afterwards, or is gone, with its size before and after. A checker
// that says "corrected" may still have cut a file to fit its chain; the
// check names every such file rather than let the summary hide it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/files/fat/FatFileList.h"

namespace zarnix::platform::check {

struct FileCut {
  std::string path;                   // as it was before the correction
  std::uint64_t sizeBefore = 0;
  std::optional<std::uint64_t> sizeAfter;  // none: the entry is gone

  // "\DIR\FILE.TXT was cut from 15000 to 4096 bytes."
  std::string Describe() const;
};

// Files are matched by the place of their entry, which a renaming leaves.
std::vector<FileCut> FilesCut(const files::fat::FatFileList& before, const files::fat::FatFileList& after);

}  // namespace zarnix::platform::check
