#include "infra/LogStore.h"

#include "platform/AtomicFile.h"
#include "platform/NoFollow.h"
#include "platform/host/HostFiles.h"

#include <cerrno>
#include <cstdio>

namespace zarnix {

bool HostLogStore::Append(const std::string& path, std::string_view text) {
  if (path.empty()) return false;
  // O_APPEND makes the single write land at the end even when two programs
  // of the machine log at once.
  auto appended = platform::AppendBelow(root_, path, text);
  if (appended) return true;
  if (appended.error().code == ELOOP && !refusalTold_) {
    refusalTold_ = true;
    std::fprintf(stderr, "Zarnix: log not written: %s\n", appended.error().message.c_str());
  }
  return false;
}

std::string HostLogStore::ReadAll(const std::string& path) {
  if (path.empty()) return {};
  return platform::ReadWholeFile(path).value_or(std::string());
}

bool HostLogStore::Remove(const std::string& path) { return platform::host::RemoveFile(path); }

}  // namespace zarnix
