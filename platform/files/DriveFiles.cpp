#include "platform/files/DriveFiles.h"

#include <algorithm>
#include <cerrno>

namespace zarnix::platform::files {
namespace {
class AllowAll final : public WriteGate {
 public:
  bool BeforeWrite() override { return true; }
  void AfterWrite() override {}
};
}  // namespace

WriteGate& AllowAllWrites() {
  static AllowAll gate;  // stateless, so sharing it is harmless
  return gate;
}

FileStatus DriveFiles::RemoveUnreachable(std::string_view /*path*/) { return ENOENT; }

FileStatus ReadWholeFile(DriveFiles& drive, std::string_view path, std::vector<std::uint8_t>& out) {
  out.clear();
  FileInfo info;
  if (FileStatus st = drive.Stat(path, info)) return st;
  if (info.isFolder) return EISDIR;
  // In pieces, so that a size a damaged volume claims is never allocated up front.
  static constexpr std::size_t kPiece = 1 << 20;
  while (out.size() < info.size) {
    std::size_t before = out.size();
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, info.size - before));
    out.resize(before + want);
    std::size_t got = 0;
    FileStatus st = drive.Read(path, before, {out.data() + before, want}, got);
    out.resize(before + got);
    if (st) return st;
    if (got < want) return EIO;
  }
  return 0;
}

FileStatus WriteWholeFile(DriveFiles& drive, std::string_view path, std::span<const std::uint8_t> data) {
  if (FileStatus st = drive.Create(path, false)) return st;
  if (data.empty()) return 0;
  return drive.Write(path, 0, data);
}

bool Exists(DriveFiles& drive, std::string_view path) {
  FileInfo info;
  return drive.Stat(path, info) == 0;
}

}  // namespace zarnix::platform::files
