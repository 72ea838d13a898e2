// The restart or shut-down the program asked for, kept in the machine's
// state folder as `state/restart-request` ("restart\n" or "shutdown\n") until
// the machine's next start (`zarnix-machine boot`) takes it up. Nothing ever
// restarts the host: the request only says that the simulated PC went down.
#pragma once

#include <optional>
#include <string>

#include "platform/Result.h"

#include "platform/machine/Machine.h"

namespace zarnix::platform {

enum class RestartKind { Restart, ShutDown };

inline constexpr const char* kRestartRequestFile = "restart-request";

// "restart" or "shutdown", as the file holds it.
const char* RestartKindWord(RestartKind kind);

// Writes the request atomically (creating the state folder).
Result<void> RecordRestartRequest(const Machine& machine, RestartKind kind);

struct PendingRestart {
  bool present = false;
  std::optional<RestartKind> kind;  // empty when the file holds something else
  std::string text;                 // the file's first line, for messages
};

// Reads the request without removing it.
PendingRestart ReadRestartRequest(const Machine& machine);
// Removes the request once it is taken up; a missing one is no failure.
Result<void> RemoveRestartRequest(const Machine& machine);

}  // namespace zarnix::platform
