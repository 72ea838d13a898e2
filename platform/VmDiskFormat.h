// Which virtual machine disk format a file holds, told from its content
// (the signature each format writes at a fixed place), never from its name:
// a disk called "x.img" may be a qcow2 file, and treating it as a raw
// volume would rewrite the format's own tables.
#pragma once

#include <filesystem>
#include <string_view>

namespace zarnix::platform {

enum class VmDiskFormat {
  None,   // a raw image (or unreadable): served by FileBlockDevice
  Qcow2,
  Vdi,
  Vmdk,   // monolithic sparse, or the text descriptor of a flat disk
  Vhdx,
  Vhd,    // fixed (footer at the end) or dynamic (footer copy at the start)
};

VmDiskFormat DetectVmDiskFormat(const std::filesystem::path& file);

// The name qemu's tools give the format ("qcow2", "vpc", ...).
std::string_view QemuFormatName(VmDiskFormat format);

}  // namespace zarnix::platform
