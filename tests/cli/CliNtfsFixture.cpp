#include "tests/cli/CliNtfsFixture.h"

// The NTFS builder and the FAT fixture both bring a RunCommand of their
// own into zarnix::testing; this file's copy gets another name so the
// test program holds one definition of each.
#define RunCommand NtfsBuilderRunCommand
#include "tests/platform/NtCtlImageBuilder.h"
#undef RunCommand

namespace zarnix::testing {

bool BuildCliNtfsImage(const std::filesystem::path& image, std::map<std::string, std::vector<std::uint8_t>>& files) {
  std::vector<NtfsFixtureFile> list;
  if (!BuildStandardNtfsImage(image, list)) return false;
  files.clear();
  for (auto& f : list) files[f.Path] = std::move(f.Data);
  return true;
}

}  // namespace zarnix::testing
