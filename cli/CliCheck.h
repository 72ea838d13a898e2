// `zarnix-cli check TARGET [--fix] [--scan]`: the volume's file system
// checked by the host's checker on exactly the volume's bytes, as the
// window's Check disk does (platform/check/VolumeChecker.h); on NTFS also
// the records' clusters against $Bitmap. Exit status 0 when the volume is
// clean (or every problem was corrected), 1 when problems were found or are
// left, 2 when it cannot be checked. With --json, "files" holds the
// correction's lines file by file (cross-linked pairs and what became of
// them, files cut) and "filesCut" each cut file's sizes before and after.
#pragma once

#include <iosfwd>

#include "cli/CliOptions.h"

namespace zarnix::cli {

struct CheckOptions : CommonOptions {
  bool fix = false;
  bool scan = false;
};

int RunCheck(const CheckOptions& options, std::ostream& out, std::ostream& err);

}  // namespace zarnix::cli
