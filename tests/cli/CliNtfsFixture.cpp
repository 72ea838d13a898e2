/*
 * Wraps the standard NTFS image builder and re-keys its file list by Windows path: as raw bytes
 * for callers that check the returned flag, and as text for callers that let a failed build fail
 * the test.
 */
#include "tests/cli/CliNtfsFixture.h"

#include <gtest/gtest.h>

#include "tests/platform/NtCtlImageBuilder.h"

namespace zarnix::testing {

bool BuildCliNtfsImage(const std::filesystem::path& image, std::map<std::string, std::vector<std::uint8_t>>& files) {
  std::vector<NtfsFixtureFile> list;
  if (!BuildStandardNtfsImage(image, list)) return false;
  // A failed build returns before this, so the caller's map is left as it was.
  files.clear();
  for (auto& f : list) files[f.Path] = std::move(f.Data);
  return true;
}

std::map<std::string, std::string> BuildCliNtfsContents(const std::filesystem::path& image) {
  std::map<std::string, std::vector<std::uint8_t>> files;
  EXPECT_TRUE(BuildCliNtfsImage(image, files));
  std::map<std::string, std::string> contents;
  for (const auto& [path, data] : files) contents[path] = std::string(data.begin(), data.end());
  return contents;
}

}  // namespace zarnix::testing
