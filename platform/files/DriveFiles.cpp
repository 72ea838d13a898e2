#include "platform/files/DriveFiles.h"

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

FileStatus ReadWholeFile(DriveFiles& drive, std::string_view path, std::vector<std::uint8_t>& out) {
  out.clear();
  FileInfo info;
  if (FileStatus st = drive.Stat(path, info)) return st;
  if (info.isFolder) return EISDIR;
  out.resize(static_cast<std::size_t>(info.size));
  std::size_t got = 0;
  if (FileStatus st = drive.Read(path, 0, out, got)) return st;
  if (got != out.size()) return EIO;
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
