// The standard fragmented NTFS test volume for the command-line tests,
// built on libntfs-3g; contents by Windows path ("\Docs\a.txt").
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace zarnix::testing {

bool BuildCliNtfsImage(const std::filesystem::path& image, std::map<std::string, std::vector<std::uint8_t>>& files);
// The same volume, its contents as text by path (a failed build fails the test).
std::map<std::string, std::string> BuildCliNtfsContents(const std::filesystem::path& image);

}  // namespace zarnix::testing
