#include "infra/LogStore.h"

#include "platform/NoFollow.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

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
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool HostLogStore::Remove(const std::string& path) {
  return !path.empty() && ::unlink(path.c_str()) == 0;
}

}  // namespace zarnix
