// zarnix-scripted: see ScriptedProgram.h.
#include <iostream>
#include <string>
#include <vector>

#include "platform/ProgramOptions.h"
#include "tests/devprograms/ScriptedProgram.h"

int main(int argc, char** argv) {
  CLI::App cli("The Zarnix window program with the developer's scripted runs and pictures (never installed).",
               "zarnix-scripted");
  zarnix::app::ScriptedOptions options;
  zarnix::app::DeclareScriptedOptions(cli, options);
  // The program name is left out; only the arguments are parsed.
  const std::vector<std::string> args(argv + 1, argv + argc);
  // When parsing yields a status, the program ends with it and no window is started. Otherwise the
  // parsed options drive the run.
  if (const auto answered = zarnix::platform::ParseProgramArguments(cli, args, std::cout, std::cerr)) return *answered;
  return zarnix::app::RunScriptedProgram(argv[0], options);
}
