// NTFS volumes for the tests of the preferences a pass works by, built on
// libntfs-3g. Paths are Windows paths from the root.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace zarnix::testing {

// Five files in two or more pieces each: "\My Documents\Reports 2003\Summary
// 2003.doc", "\Pics\Holiday.jpg", "\Pics\Note.txt", "\Other\Plain.dat" and
// "\huge.bin" (just over 1 MB); 512-byte clusters.
bool BuildExclusionNtfsImage(const std::filesystem::path& image);

// Whole files of one and two clusters in a row ("\Row\fileN.bin") with
// free runs of one and two clusters between them, the space in front of
// the row filled by "\low.bin" (which the tests exclude, so it stays), the
// space behind it free; 4 KB clusters.
// rowStart: the first cluster of the row.
bool BuildSmallGapsNtfsImage(const std::filesystem::path& image, std::int64_t& rowStart);

// An MFT in two or more runs whose first run lies outside the zone the
// volume reports: a file ("\Fill\blocker") stands right behind the first
// run, the records of the many files made afterwards ("\Many\...") went
// into a run elsewhere, and the zone follows that run. 512-byte clusters.
// files: every file's content by Windows path.
bool BuildMftOutsideZoneNtfsImage(const std::filesystem::path& image,
                                  std::map<std::string, std::vector<std::uint8_t>>& files);

}  // namespace zarnix::testing
