// Byte-addressed access to the storage behind one volume: an image file, a
// partition inside a disk image, or a block device. Offsets are relative to
// the volume's first byte; the implementation adds the partition offset and
// refuses any range outside the volume.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zarnix::platform {

// 0 = success; otherwise an errno value (EIO, EROFS, EINVAL for a range
// outside the volume, ...). Callers turn it into their own error texts.
using IoStatus = int;

class BlockDevice {
 public:
  virtual ~BlockDevice() = default;

  virtual std::uint64_t SizeBytes() const = 0;
  virtual bool IsWritable() const = 0;

  // Reads exactly out.size() bytes at offset, or fails.
  virtual IoStatus ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
  // Writes exactly data.size() bytes at offset, or fails.
  virtual IoStatus WriteAt(std::uint64_t offset, std::span<const std::uint8_t> data) = 0;
  // Writes the pieces one after another from offset on, as one write
  // (the pieces of a range held back in memory). Devices that can gather
  // them in one call do so; the rest get them joined.
  virtual IoStatus WriteGathered(std::uint64_t offset, std::span<const std::span<const std::uint8_t>> pieces) {
    if (pieces.size() == 1) return WriteAt(offset, pieces[0]);
    std::vector<std::uint8_t> joined;
    for (const auto& p : pieces) joined.insert(joined.end(), p.begin(), p.end());
    return WriteAt(offset, joined);
  }
  // Makes size bytes at offset read back as zeros. Devices that can give
  // the storage behind the range back (a hole punched in an image file, a
  // trim through a virtual disk's server) do so, which lets a later copy
  // or compaction of the image leave the range out; the rest write zeros.
  virtual IoStatus ZeroAt(std::uint64_t offset, std::uint64_t size) {
    constexpr std::uint64_t kChunk = 1 << 20;
    const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(std::min(size, kChunk)), 0);
    for (std::uint64_t done = 0; done < size;) {
      const std::uint64_t n = std::min(size - done, kChunk);
      if (const IoStatus s = WriteAt(offset + done, std::span<const std::uint8_t>(zeros.data(), static_cast<std::size_t>(n)));
          s != 0) {
        return s;
      }
      done += n;
    }
    return 0;
  }
  // Durability barrier: every write before it is on stable storage after it.
  virtual IoStatus Sync() = 0;

  // A human-readable name for messages ("disk.img", "disk.img:2", "/dev/sdb1").
  virtual std::string Describe() const = 0;
};

}  // namespace zarnix::platform
