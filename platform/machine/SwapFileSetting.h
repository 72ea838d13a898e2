// Windows 9x keeps its swap file in the [386Enh] section of SYSTEM.INI:
// "Paging" ("off" for none), "PagingFile" (its path) or else "PagingDrive"
// (WIN386.SWP in that drive's root), and its sizes in kilobytes. Read in
// one place for the machine's start-up, the pass's paging file and the
// virtual memory setup.
#pragma once

#include <optional>
#include <string>

#include "platform/IniDocument.h"

namespace zarnix::platform {

struct SwapFileSetting {
  // The swap file's path; WIN386.SWP in the Windows folder when the
  // section names neither a file nor a drive.
  std::string path;
  // "MinPagingFileSize" and "MaxPagingFileSize" as written (kilobytes,
  // blanks trimmed); empty when absent.
  std::string minKB;
  std::string maxKB;
};

// nullopt when paging is switched off ("Paging=off", in any case).
std::optional<SwapFileSetting> ReadSwapFileSetting(const IniDocument& systemIni, const std::string& windowsDir);

}  // namespace zarnix::platform
