// Fixtures of the erase tests: small FAT and NTFS images built by the
// independent tools (with deleted files whose content lies in the free
// space), and one erase run at engine level with a hook after each chunk.
#pragma once

#include <functional>
#include <memory>

#include "tests/support/ResultAssert.h"
#include "engine/EngineState.h"
#include "platform/FileBlockDevice.h"
#include "platform/files/ntfs/NtfsDriveFiles.h"
#include "platform/registry/MemoryRegistry.h"
#include "system/erase/EraseFreeSpace.h"
#include "tests/support/FakeClock.h"
#include "tests/system/EraseImageChecks.h"

namespace zarnix::system::test {

using namespace zarnix::testing;

// Calls a hook after every chunk the erase reports ("Erased:" figure);
// the figures of the checks' analysis before it are not chunks.
struct HookUi final : engine::EngineUi {
  std::function<void(int)> onChunk;
  int chunks = 0;
  bool erasing = false;
  void SetProgressPhase(const std::string& caption, const std::string&, const std::string&) override {
    erasing = caption == "Erasing free space";
  }
  void SetProgressValues(const std::string& value1, const std::string&) override {
    if (value1.empty() || !erasing) return;
    ++chunks;
    if (onChunk) onChunk(chunks);
  }
};

inline std::unique_ptr<platform::BlockDevice> OpenWritable(const fs::path& image) {
  int err = 0;
  return platform::FileBlockDevice::Open(image, true, {}, err);
}

inline fs::path MakeFat(const fs::path& dir, int fatBits) {
  const fs::path image = dir / "fat.img";
  FatImage img = FatImage::Create(image, {.fatBits = fatBits, .clusters = fatBits == 32 ? 66000 : 5000,
                                          .sectorsPerCluster = fatBits == 32 ? 1 : 2});
  img.MakeDir("/DOCS");
  for (int i = 0; i < 10; ++i) {
    img.AddFile("/DOCS/F" + std::to_string(i) + ".TXT", std::string(700 + 3000 * i, static_cast<char>('a' + i)));
  }
  for (int i = 1; i < 10; i += 3) img.Delete("/DOCS/F" + std::to_string(i) + ".TXT");
  return image;
}

inline fs::path MakeNtfs(const fs::path& dir) {
  const fs::path image = dir / "ntfs.img";
  const std::string q = ShellQuote(image.string());
  int rc = -1;
  RunCommand("truncate -s 24M " + q + " && mkntfs -F -f -q " + q, &rc);
  EXPECT_EQ(rc, 0);
  for (int i = 0; i < 8; ++i) {
    const fs::path src = dir / "src";
    std::ofstream(src, std::ios::binary) << std::string(5000 + 90000 * i, static_cast<char>('k' + i));
    RunCommand("ntfscp -f " + q + " " + ShellQuote(src.string()) + " N" + std::to_string(i) + ".BIN", &rc);
    EXPECT_EQ(rc, 0);
  }
  // Deleted files leave their content in the free space.
  auto device = OpenWritable(image);
  auto drive = platform::files::OpenNtfsDrive(*device, {});
  EXPECT_TRUE(Succeeded(drive));
  if (drive) {
    for (int i : {2, 5}) EXPECT_EQ((*drive)->Delete("\\N" + std::to_string(i) + ".BIN"), 0);
  }
  return image;
}

struct EraseRun {
  engine::EngineState s;
  HookUi ui;
  platform::FakeClock clock{10000};
  platform::MemoryRegistry registry;
  EraseOutcome outcome;

  void Erase(const fs::path& image, platform::Edition edition, EraseRequest request = {}) {
    ApplyEdition(s, edition);
    s.Ui = &ui;
    s.Clock = &clock;
    s.MapCellCount = 100;
    request.Edition = edition;
    request.MachineRegistry = &registry;
    auto device = OpenWritable(image);
    ASSERT_TRUE(device);
    outcome = EraseDriveFreeSpace(*device, 'D', request, s, clock);
  }
};

}  // namespace zarnix::system::test
