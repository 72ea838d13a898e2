#include "tests/cli/CliSplitMftFixture.h"

// As in CliNtfsFixture.cpp: the NTFS builder's RunCommand gets another name
// so that it does not clash with the FAT fixture's.
#define RunCommand NtfsBuilderRunCommand
#include "tests/platform/NtfsSplitMftFixture.h"
#undef RunCommand

namespace zarnix::testing {

bool BuildCliSplitMftImage(const std::filesystem::path& image, int clusterBytes, CliSplitMft& out) {
  SplitMftImage built;
  const bool ok = BuildSplitMftImage(image, built, 300, clusterBytes);
  out.Files = std::move(built.Files);
  out.Blocker = std::move(built.Blocker);
  out.Folder = std::move(built.Folder);
  return ok;
}

}  // namespace zarnix::testing
