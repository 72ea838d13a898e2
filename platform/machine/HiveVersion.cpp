#include "platform/machine/HiveVersion.h"

#include <hivex.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace zarnix::platform {
namespace {

// hivex opens a hive by file name only; the bytes are handed to it in an
// anonymous memory file, so nothing of the installation lands on the
// host's disk and nothing is left behind.
class MemoryFile {
 public:
  explicit MemoryFile(std::span<const std::uint8_t> bytes) {
    fd_ = ::memfd_create("zarnix-hive", MFD_CLOEXEC);
    if (fd_ < 0) return;
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::close(fd_);
        fd_ = -1;
        return;
      }
      done += static_cast<std::size_t>(n);
    }
  }
  ~MemoryFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  bool Ok() const { return fd_ >= 0; }
  std::string Path() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_ = -1;
};

struct HiveCloser {
  void operator()(hive_h* h) const { hivex_close(h); }
};

// A string value, "" when absent or not a string.
std::string StringValue(hive_h* h, hive_node_h node, const char* name) {
  const hive_value_h v = hivex_node_get_value(h, node, name);
  if (v == 0) return {};
  char* text = hivex_value_string(h, v);
  if (!text) return {};
  std::string s(text);
  std::free(text);
  return s;
}

}  // namespace

Result<NtVersionValues> ReadNtVersionFromHive(std::span<const std::uint8_t> hive) {
  MemoryFile file(hive);
  if (!file.Ok()) {
    const int code = errno ? errno : EIO;
    return Error::WithCode(code, std::string("cannot hold the registry hive in memory: ") + std::strerror(code));
  }
  std::unique_ptr<hive_h, HiveCloser> h(hivex_open(file.Path().c_str(), 0));
  if (!h) return Error::Invalid("not a registry hive");
  hive_node_h node = hivex_root(h.get());
  for (const char* name : {"Microsoft", "Windows NT", "CurrentVersion"}) {
    if (node == 0) break;
    node = hivex_node_get_child(h.get(), node, name);
  }
  if (node == 0) return Error::WithCode(ENOENT, "the hive has no key Microsoft\\Windows NT\\CurrentVersion");
  NtVersionValues values;
  values.currentVersion = StringValue(h.get(), node, "CurrentVersion");
  values.productName = StringValue(h.get(), node, "ProductName");
  values.csdVersion = StringValue(h.get(), node, "CSDVersion");
  if (values.currentVersion.empty()) {
    return Error::WithCode(ENOENT, "Microsoft\\Windows NT\\CurrentVersion has no CurrentVersion value");
  }
  return values;
}

}  // namespace zarnix::platform
