// The NTFS volume whose MFT grew past a file behind its first run, with a
// folder whose index grew between file data, for the command-line tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace zarnix::testing {

struct CliSplitMft {
  std::map<std::string, std::vector<std::uint8_t>> Files;  // by Windows path
  std::string Blocker;                                       // the file behind the MFT's first run
  std::string Folder;                                        // the folder with the grown index
};

// keptInPlace: the blocker is a root file the analysis keeps in place;
// manyInRoot: the many files go into the root, whose own index grows.
bool BuildCliSplitMftImage(const std::filesystem::path& image, int clusterBytes, bool keptInPlace, CliSplitMft& out,
                           bool manyInRoot = false);

// Scatters up to `moves` single clusters of the MFT's data (past its first
// 16 records) to free clusters at the top of the volume, every other one,
// through the NT move-file operation; the number moved.
int ScatterMft(const std::filesystem::path& image, int moves);

}  // namespace zarnix::testing
