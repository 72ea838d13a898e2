#include "platform/check/VolumeCopy.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace zarnix::platform::check {
namespace {

constexpr std::size_t kBlockBytes = 1 << 20;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool AllZero(const std::uint8_t* p, std::size_t n) {
  return std::all_of(p, p + n, [](std::uint8_t b) { return b == 0; });
}

bool ReadFull(int fd, std::uint8_t* p, std::size_t n, std::uint64_t offset) {
  while (n > 0) {
    const ssize_t got = ::pread(fd, p, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

bool WriteFull(int fd, const std::uint8_t* p, std::size_t n, std::uint64_t offset) {
  while (n > 0) {
    const ssize_t put = ::pwrite(fd, p, n, static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    n -= static_cast<std::size_t>(put);
    offset += static_cast<std::uint64_t>(put);
  }
  return true;
}

}  // namespace

Result<VolumeCopy> VolumeCopy::Make(BlockDevice& volume, const std::filesystem::path& folder) {
  std::error_code ec;
  const std::filesystem::path dir = folder.empty() ? std::filesystem::temp_directory_path(ec) : folder;
  if (ec) return Error::FromErrno(ec.value(), "No temporary folder");
  std::string name = (dir / "zarnix-check-XXXXXX").string();
  const int raw = ::mkostemp(name.data(), O_CLOEXEC);
  if (raw < 0) return Error::FromErrno(errno, "Cannot create a temporary copy in " + dir.string());
  VolumeCopy copy{std::filesystem::path(name)};
  Fd fd(raw);
  const std::uint64_t size = volume.SizeBytes();
  if (::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) {
    return Error::FromErrno(errno, "Cannot size the temporary copy " + name);
  }
  std::vector<std::uint8_t> block(kBlockBytes);
  for (std::uint64_t at = 0; at < size; at += kBlockBytes) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlockBytes, size - at));
    if (const IoStatus s = volume.ReadAt(at, {block.data(), n}); s != 0) {
      return Error::FromErrno(s, "Cannot read " + volume.Describe() + " at byte " + std::to_string(at));
    }
    if (AllZero(block.data(), n)) continue;
    if (!WriteFull(fd.get(), block.data(), n, at)) return Error::FromErrno(errno, "Cannot write " + name);
  }
  return copy;
}

VolumeCopy::VolumeCopy(VolumeCopy&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

VolumeCopy::~VolumeCopy() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove(path_, ec);
}

Result<std::uint64_t> VolumeCopy::WriteBack(BlockDevice& volume) const {
  Fd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return Error::FromErrno(errno, "Cannot open " + path_.string());
  const std::uint64_t size = volume.SizeBytes();
  std::vector<std::uint8_t> mine(kBlockBytes), theirs(kBlockBytes);
  std::uint64_t written = 0;
  for (std::uint64_t at = 0; at < size; at += kBlockBytes) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlockBytes, size - at));
    if (!ReadFull(fd.get(), mine.data(), n, at)) return Error::FromErrno(EIO, "Cannot read " + path_.string());
    if (const IoStatus s = volume.ReadAt(at, {theirs.data(), n}); s != 0) {
      return Error::FromErrno(s, "Cannot read " + volume.Describe());
    }
    if (std::memcmp(mine.data(), theirs.data(), n) == 0) continue;
    if (const IoStatus s = volume.WriteAt(at, {mine.data(), n}); s != 0) {
      return Error::FromErrno(s, "Cannot write the correction to " + volume.Describe());
    }
    written += n;
  }
  if (written > 0) {
    if (const IoStatus s = volume.Sync(); s != 0) return Error::FromErrno(s, "Cannot flush " + volume.Describe());
  }
  return written;
}

}  // namespace zarnix::platform::check
