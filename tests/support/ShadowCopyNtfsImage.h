// An NTFS volume that carries one persistent shadow copy, built on
// libntfs-3g: the catalog and a store in "\System Volume Information",
// their blocks found by byte offset from the shadow-copy header at 0x1e00,
// as a later Windows leaves them (vshadowinfo lists the store). Both files
// are fragmented, interleaved with the user's files at the front of the
// free space, so a defragment that does not know them makes them whole
// elsewhere and packs other files over their old blocks: vshadowinfo then
// finds no catalog, as on a volume in use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace zarnix::testing {

struct ShadowCopyNtfsImage {
  std::string CatalogPath;  // Windows paths ("\System Volume Information\{...}")
  std::string StorePath;
  // Clusters the catalog and the store take together.
  std::int64_t ShadowCopyClusters = 0;
  // The user's files, by Windows path; "\Docs\{3808876b-...}" among them
  // bears the catalog's name outside the service's folder.
  std::map<std::string, std::vector<std::uint8_t>> UserFiles;
};

// A volume of 24 MB with 4 KB clusters.
bool BuildShadowCopyNtfsImage(const std::filesystem::path& image, ShadowCopyNtfsImage& built);

}  // namespace zarnix::testing
