#include "platform/boot/RestartRequest.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include <unistd.h>

#include "platform/AtomicFile.h"
#include "platform/NoFollow.h"

namespace zarnix::platform {
namespace fs = std::filesystem;
namespace {

fs::path RequestPath(const Machine& machine) { return machine.StateFolder() / kRestartRequestFile; }

}  // namespace

const char* RestartKindWord(RestartKind kind) { return kind == RestartKind::ShutDown ? "shutdown" : "restart"; }

Result<void> RecordRestartRequest(const Machine& machine, RestartKind kind) {
  // The state folder is made without following a link planted in its place.
  if (auto folder = OpenFolderBelow(machine.Folder(), machine.StateFolder(), true); !folder) {
    return std::move(folder).error();
  }
  return ReplaceFileAtomically(RequestPath(machine), std::string(RestartKindWord(kind)) + "\n", machine.Folder());
}

PendingRestart ReadRestartRequest(const Machine& machine) {
  PendingRestart r;
  std::ifstream in(RequestPath(machine));
  if (!in) return r;
  r.present = true;
  // Only the first line counts; a request file is never large, but a
  // damaged one must not be read whole.
  char buf[64] = {};
  in.getline(buf, sizeof buf);
  r.text = buf;
  while (!r.text.empty() && (r.text.back() == '\r' || r.text.back() == ' ')) r.text.pop_back();
  if (r.text == "restart") r.kind = RestartKind::Restart;
  if (r.text == "shutdown") r.kind = RestartKind::ShutDown;
  return r;
}

Result<void> RemoveRestartRequest(const Machine& machine) {
  if (::unlink(RequestPath(machine).c_str()) == 0 || errno == ENOENT) return Ok();
  const int code = errno;
  return Error::WithCode(code, RequestPath(machine).string() + ": " + std::strerror(code));
}

}  // namespace zarnix::platform
