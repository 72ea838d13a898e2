#include "platform/VmDiskFormat.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/FileBlockDevice.h"

namespace zarnix::platform {
namespace {

constexpr std::size_t kSector = 512;

bool HasAt(std::span<const std::uint8_t> bytes, std::size_t offset, std::string_view signature) {
  return offset <= bytes.size() && signature.size() <= bytes.size() - offset &&
         std::memcmp(bytes.data() + offset, signature.data(), signature.size()) == 0;
}

}  // namespace

VmDiskFormat DetectVmDiskFormat(const std::filesystem::path& file) {
  int err = 0;
  auto device = FileBlockDevice::Open(file, false, {}, err);
  if (!device) return VmDiskFormat::None;
  // The text descriptor of a flat VMDK may be shorter than a sector.
  std::vector<std::uint8_t> head(std::min<std::uint64_t>(device->SizeBytes(), kSector));
  if (device->ReadAt(0, head) != 0) return VmDiskFormat::None;
  if (HasAt(head, 0, "QFI\xfb")) return VmDiskFormat::Qcow2;
  if (HasAt(head, 0, "KDMV") || HasAt(head, 0, "# Disk DescriptorFile")) return VmDiskFormat::Vmdk;
  if (HasAt(head, 0, "vhdxfile")) return VmDiskFormat::Vhdx;
  // VDI: the signature 0xbeda107f, little-endian, after the 64-byte text.
  if (HasAt(head, 0x40, std::string_view("\x7f\x10\xda\xbe", 4))) return VmDiskFormat::Vdi;
  // VHD: a dynamic disk starts with a copy of its footer; a fixed one is
  // the raw volume with the footer as its last sector.
  if (HasAt(head, 0, "conectix")) return VmDiskFormat::Vhd;
  if (device->SizeBytes() < kSector) return VmDiskFormat::None;
  std::array<std::uint8_t, kSector> tail{};
  if (device->ReadAt(device->SizeBytes() - kSector, tail) != 0) return VmDiskFormat::None;
  if (HasAt(tail, 0, "conectix")) return VmDiskFormat::Vhd;
  return VmDiskFormat::None;
}

std::string_view QemuFormatName(VmDiskFormat format) {
  switch (format) {
    case VmDiskFormat::Qcow2: return "qcow2";
    case VmDiskFormat::Vdi: return "vdi";
    case VmDiskFormat::Vmdk: return "vmdk";
    case VmDiskFormat::Vhdx: return "vhdx";
    case VmDiskFormat::Vhd: return "vpc";
    case VmDiskFormat::None: break;
  }
  return "raw";
}

}  // namespace zarnix::platform
