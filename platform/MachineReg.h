// `zarnix-machine reg`: the machine's registry from the shell, with the
// commands and switches of the Windows `reg` tool:
//
//   reg query KEY [/v NAME | /ve]
//   reg add KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/f]
//   reg delete KEY [/v NAME | /ve | /va] [/f]
//   reg export KEY FILE [/y]
//   reg import FILE
//
// KEY starts with its root, short or long (HKLM, HKEY_LOCAL_MACHINE, HKCU,
// HKCR, HKU, HKCC). TYPE is REG_SZ (the default), REG_EXPAND_SZ, REG_DWORD
// (decimal or 0x hex), REG_BINARY (hex digits) or REG_MULTI_SZ (strings
// separated by \0). Every change goes through the same locked, atomically
// replaced registry files the program uses; input that cannot be read
// changes nothing. An import is one change however many keys it holds:
// each root's file is written once.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "platform/Registry.h"

namespace zarnix::platform {

// The reg commands, for the help.
inline constexpr const char* kRegCommands[] = {"query", "add", "delete", "export", "import"};

// Runs one reg command with its words (KEY and switches); returns the exit
// status: 0 done, 1 not found or a write that failed, 2 bad input.
int RunRegCommand(const std::string& command, const std::vector<std::string>& words, Registry& registry,
                  std::ostream& out, std::ostream& err);

}  // namespace zarnix::platform
