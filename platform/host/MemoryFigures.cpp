#include "platform/host/MemoryFigures.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <limits>

namespace zarnix::platform::host {

namespace {

// "Name:   12345 kB" -> bytes; false when the line is not of that form.
bool ParseKbLine(std::string_view line, std::string_view& name, std::uint64_t& bytes) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  name = line.substr(0, colon);
  std::string_view rest = line.substr(colon + 1);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
  if (ec != std::errc()) return false;
  const std::string_view unit(end, static_cast<std::size_t>(rest.data() + rest.size() - end));
  const std::uint64_t scale = unit.find("kB") != std::string_view::npos ? 1024 : 1;
  if (n > std::numeric_limits<std::uint64_t>::max() / scale) return false;
  bytes = n * scale;
  return true;
}

}  // namespace

Result<MemoryFigures> ParseMeminfo(std::string_view text) {
  MemoryFigures m;
  bool haveTotal = false, haveAvailable = false;
  std::uint64_t free = 0, buffers = 0, cached = 0;
  while (!text.empty()) {
    const std::size_t eol = text.find('\n');
    const std::string_view line = text.substr(0, eol);
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    std::string_view name;
    std::uint64_t bytes = 0;
    if (!ParseKbLine(line, name, bytes)) continue;
    if (name == "MemTotal") {
      m.totalBytes = bytes;
      haveTotal = true;
    } else if (name == "MemAvailable") {
      m.availableBytes = bytes;
      haveAvailable = true;
    } else if (name == "MemFree") {
      free = bytes;
    } else if (name == "Buffers") {
      buffers = bytes;
    } else if (name == "Cached") {
      cached = bytes;
    } else if (name == "SwapTotal") {
      m.swapTotalBytes = bytes;
    } else if (name == "SwapFree") {
      m.swapFreeBytes = bytes;
    }
  }
  if (!haveTotal) return Error::Invalid("meminfo has no MemTotal line");
  // Saturating sums: a damaged text cannot wrap a figure around.
  auto add = [](std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
  };
  if (!haveAvailable) m.availableBytes = add(add(free, buffers), cached);
  m.cacheBytes = add(cached, buffers);
  m.availableBytes = std::min(m.availableBytes, m.totalBytes);
  m.swapFreeBytes = std::min(m.swapFreeBytes, m.swapTotalBytes);
  return m;
}

Result<std::string> ReadProcText(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error::FromErrno(errno, "cannot open " + path.string());
  std::string text;
  char buf[16384];
  // /proc files report size 0; read until the end, but never without bound.
  while (text.size() < (64u << 20)) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return Error::FromErrno(e, "cannot read " + path.string());
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace zarnix::platform::host
