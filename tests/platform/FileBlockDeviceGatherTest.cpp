// A gathered write to a file-backed volume lands its pieces one after
// another from its offset, inside the volume's byte range of the file,
// however many pieces there are and whatever their sizes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <vector>

#include "platform/FileBlockDevice.h"

namespace zarnix::platform {
namespace {

std::vector<std::uint8_t> FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(FileBlockDeviceGather, PiecesLandInOrderInsideTheVolumesRange) {
  char dir[] = "/tmp/zarnix-gather-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::filesystem::path file = std::filesystem::path(dir) / "disk.img";
  constexpr std::size_t kFile = 64 * 1024;
  constexpr std::uint64_t kVolumeStart = 4096;  // a partition inside the file
  {
    std::ofstream out(file, std::ios::binary);
    const std::vector<char> zeros(kFile, 0);
    out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
  }
  int err = 0;
  auto device = FileBlockDevice::Open(file, true, {kVolumeStart, kFile - kVolumeStart - 4096}, err);
  ASSERT_NE(device, nullptr) << err;

  // More pieces than one system call takes, some of them empty.
  std::vector<std::vector<std::uint8_t>> storage;
  std::vector<std::span<const std::uint8_t>> pieces;
  std::vector<std::uint8_t> joined;
  for (std::size_t i = 0; i < 2500; ++i) {
    std::vector<std::uint8_t> piece(i % 7 == 3 ? 0 : i % 13 + 1);
    std::iota(piece.begin(), piece.end(), static_cast<std::uint8_t>(i));
    joined.insert(joined.end(), piece.begin(), piece.end());
    storage.push_back(std::move(piece));
  }
  for (const auto& p : storage) pieces.emplace_back(p);
  constexpr std::uint64_t kAt = 1000;
  ASSERT_EQ(device->WriteGathered(kAt, pieces), 0);

  std::vector<std::uint8_t> expected(kFile, 0);
  std::copy(joined.begin(), joined.end(), expected.begin() + static_cast<std::ptrdiff_t>(kVolumeStart + kAt));
  EXPECT_EQ(FileBytes(file), expected);

  // Past the volume's end: refused, and nothing written.
  const std::vector<std::uint8_t> tail(100, 0xEE);
  const std::span<const std::uint8_t> one[] = {tail, tail};
  EXPECT_EQ(device->WriteGathered(device->SizeBytes() - 150, one), EINVAL);
  EXPECT_EQ(FileBytes(file), expected);

  device.reset();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zarnix::platform
