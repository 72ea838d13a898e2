// Reading a volume back with the independent tools: a file's content by
// path (mcopy on FAT, "/DIR/NAME"; ntfscat on NTFS, "\Dir\name") and the
// checker's verdict (fsck.fat -n, ntfsfix -n).
#pragma once

#include <filesystem>
#include <string>

#include "tests/fat/FatImageFixture.h"

namespace zarnix::testing {

inline std::string ReadBack(const std::filesystem::path& image, const std::string& path, bool ntfs) {
  if (ntfs) {
    std::string p = path;
    for (char& ch : p) ch = ch == '\\' ? '/' : ch;
    return RunCommand("LC_ALL=C.UTF-8 ntfscat " + ShellQuote(image.string()) + " " + ShellQuote(p));
  }
  return RunCommand("MTOOLS_SKIP_CHECK=1 mcopy -n -i " + ShellQuote(image.string()) + " " + ShellQuote("::" + path) +
                    " -");
}

inline bool VolumeIsClean(const std::filesystem::path& image, bool ntfs, std::string& report) {
  int st = -1;
  report = RunCommand((ntfs ? "ntfsfix -n " : "fsck.fat -n ") + ShellQuote(image.string()) + " 2>&1", &st);
  return st == 0;
}

}  // namespace zarnix::testing
