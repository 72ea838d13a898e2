// What stands behind one drive letter of a machine.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zarnix::platform {

enum class BackingKind {
  Image,        // a volume image file, or a partition inside a disk image
  BlockDevice,  // a host block device (a whole volume, or a partition read from its MBR)
  HostFolder,   // a folder of the host, served as files only (never to the engine)
};

struct DriveBacking {
  BackingKind kind = BackingKind::Image;
  std::string written;               // the path as machine.ini holds it (may be relative)
  std::filesystem::path hostPath;    // absolute, resolved against the machine folder
  std::uint32_t partition = 0;       // 1-4 primary, 5+ logical; 0 = the whole file or device

  bool IsVolume() const { return kind != BackingKind::HostFolder; }
  // "disk.img", "disk.img:1", "/dev/sdb1", "drives/C": for messages.
  std::string Describe() const;
};

// "image:disk.img:1", "device:/dev/sdb1", "folder:drives/C" (machine.ini form).
std::string FormatBacking(const DriveBacking& backing);
// Parses the machine.ini form; nullopt when the kind or the partition
// number is not understood. hostPath is left empty (see ResolveBacking).
std::optional<DriveBacking> ParseBacking(std::string_view text);
// Splits "path:N" into path and partition N (1..255); a path without such a
// suffix gives partition 0.
void SplitPartitionSuffix(std::string_view text, std::string& path, std::uint32_t& partition);

// Drive letters a machine may use: A and C to Z (the program numbers no B:).
bool IsUsableDriveLetter(char letter);
// "D", "d", "D:", "d:\" -> 'D'; 0 for anything else.
char ParseDriveLetter(std::string_view text);

}  // namespace zarnix::platform
