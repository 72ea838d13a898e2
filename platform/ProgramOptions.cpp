#include "platform/ProgramOptions.h"

#include <algorithm>
#include <ostream>

#ifndef ZARNIX_VERSION
#error "the build passes the project version as ZARNIX_VERSION"
#endif

namespace zarnix::platform {

const char* ProgramVersion() { return ZARNIX_VERSION; }

void SetUpProgram(CLI::App& app, const std::string& footer) {
  app.set_version_flag("--version", app.get_name() + " " + ProgramVersion(), "Print the version and exit");
  app.footer(footer);
  // Subcommands made after this inherit these settings.
  app.fallthrough(true);
  app.get_formatter()->column_width(28);
}

void AddMachineOption(CLI::App& app, std::optional<std::string>& machine) {
  app.add_option_function<std::string>(
         "--machine", [&machine](const std::string& dir) { machine = dir; },
         "The machine folder (else $ZARNIX_MACHINE, else $XDG_DATA_HOME/zarnix/machine, "
         "else ~/.local/share/zarnix/machine)")
      ->type_name("DIR");
}

bool IsSubcommand(CLI::App& app, const std::string& name) {
  const auto named = app.get_subcommands([&name](CLI::App* sub) { return sub->check_name(name); });
  return !named.empty();
}

void ReportError(std::ostream& err, const std::string& program, const std::string& message) {
  err << program << ": " << message << "\n";
}

std::optional<int> ParseProgramArguments(CLI::App& app, const std::vector<std::string>& args, std::ostream& out,
                                         std::ostream& err) {
  // CLI11 takes the arguments last first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(std::move(reversed));
  } catch (const CLI::CallForHelp&) {
    out << app.help();
    return kExitOk;
  } catch (const CLI::CallForAllHelp&) {
    out << app.help("", CLI::AppFormatMode::All);
    return kExitOk;
  } catch (const CLI::CallForVersion&) {
    out << app.version() << "\n";
    return kExitOk;
  } catch (const CLI::ParseError& e) {
    std::string what = e.what();
    // Arguments nobody took are what the user needs to hear about, in the
    // order given (an unknown option before the command would otherwise be
    // reported as a missing command).
    if (const std::vector<std::string> left = app.remaining(true); !left.empty()) {
      what = "The following argument" + std::string(left.size() > 1 ? "s were" : " was") + " not expected:";
      for (const std::string& arg : left) what += " " + arg;
    }
    // CLI11's messages sometimes end with a newline of their own.
    while (!what.empty() && what.back() == '\n') what.pop_back();
    ReportError(err, app.get_name(), what);
    err << "Run with --help for more information.\n";
    return kExitUsage;
  }
  return std::nullopt;
}

}  // namespace zarnix::platform
