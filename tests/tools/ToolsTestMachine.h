// A machine for the tools tests, built at test time: C: a host folder with
// the user's profile, D: a FAT32 image made by mkfs.fat and filled with
// mtools, E: an NTFS image made by mkntfs and filled with ntfscp. The
// tools see it through the same adapter the window program uses.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "platform/machine/DriveTable.h"
#include "platform/machine/Machine.h"
#include "platform/machine/VolumeAccess.h"
#include "platform/registry/RegistryFiles.h"
#include "tests/TestPaths.h"
#include "tools/MachineToolDrives.h"

namespace zarnix::tools::test {

inline int Shell(const std::string& command) { return std::system(("{ " + command + "; } >/dev/null 2>&1").c_str()); }

inline std::string Output(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

inline bool HaveOracles() {
  return Shell("command -v mkfs.fat && command -v mcopy && command -v fsck.fat && command -v mkntfs && "
               "command -v ntfscp && command -v ntfscat && command -v fls && command -v ntfsfix") == 0;
}

// Writes size bytes of a pattern that differs per file.
inline void WriteHostFile(const std::filesystem::path& p, std::uint64_t size, char seed) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  for (std::uint64_t i = 0; i < size; ++i) out.put(static_cast<char>(seed + static_cast<char>(i % 251)));
}

struct ToolsTestMachine {
  std::filesystem::path dir;
  std::filesystem::path fatImage;
  std::filesystem::path ntfsImage;
  std::filesystem::path cDrive;
  std::filesystem::path staging;
  std::optional<platform::Machine> machine;
  std::unique_ptr<platform::RegistryFiles> registry;
  platform::VolumeAccess access;
  std::unique_ptr<platform::DriveTable> table;
  std::unique_ptr<MachineToolDrives> drives;

  // Creates the machine under the build tree; the test is skipped when the
  // oracle tools are missing.
  bool Make(const std::string& name) {
    dir = zarnix::test::BinaryDir() / "tools-tests" / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "host");
    staging = dir / "host";
    fatImage = dir / "host" / "fat32.img";
    ntfsImage = dir / "host" / "ntfs.img";
    if (Shell("mkfs.fat -C -F 32 -s 1 -n TOOLSD " + fatImage.string() + " 65536") != 0) return false;
    if (Shell("truncate -s 24M " + ntfsImage.string() + " && mkntfs -F -f -q -L TOOLSE " + ntfsImage.string()) != 0) {
      return false;
    }
    auto created = platform::Machine::Create(dir / "machine", platform::Edition::WinXP, 512);
    if (!created) return false;
    machine = created.release_value();
    const auto added = machine->Update(
        [&](platform::MachineConfig& c) -> Result<void> {
          for (auto [letter, image] : {std::pair{'D', fatImage}, std::pair{'E', ntfsImage}}) {
            platform::DriveBacking b;
            b.kind = platform::BackingKind::Image;
            b.hostPath = image;
            b.written = image.string();
            c.drives[letter] = b;
          }
          return Ok();
        });
    if (!added) return false;
    cDrive = dir / "machine" / "drives" / "C";
    registry = std::make_unique<platform::RegistryFiles>(machine->RegistryFolder());
    table = std::make_unique<platform::DriveTable>(*machine, access);
    return true;
  }

  // Forgets FAT32's hint of where free space starts, so the next file
  // written fills the gaps from the start of the volume (and fragments).
  bool ForgetNextFreeHint() {
    return Shell("printf '\\377\\377\\377\\377' | dd of=" + fatImage.string() +
                 " bs=1 seek=$((512 + 0x1EC)) conv=notrunc") == 0;
  }

  // The tools' view of the machine, as of startTime.
  MachineToolDrives& Drives(std::int64_t startTime) {
    drives = std::make_unique<MachineToolDrives>(*table, access, registry.get(),
                                                 platform::UrlCacheStore::FileIn(machine->StateFolder()),
                                                 std::vector<char>{'C', 'D', 'E'}, startTime);
    return *drives;
  }

  // Puts a file of size bytes on D: (mtools, folders made on the way) or in
  // the root of E: (ntfscp) at a path like "DOCS/a.bin".
  bool PutImageFile(char letter, const std::string& path, std::uint64_t size, char seed) {
    const std::filesystem::path src = staging / ("src-" + std::to_string(seed) + "-" + std::to_string(size));
    WriteHostFile(src, size, seed);
    if (letter == 'D') {
      for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        Shell("mmd -D s -i " + fatImage.string() + " ::/" + path.substr(0, slash));
      }
      return Shell("mcopy -o -i " + fatImage.string() + " " + src.string() + " ::/" + path) == 0;
    }
    return Shell("ntfscp -f " + ntfsImage.string() + " " + src.string() + " " + path) == 0;
  }
};

}  // namespace zarnix::tools::test
