#include "cli/CliCommandLine.h"

#include <CLI/CLI.hpp>

#include <optional>

#include "cli/CliAnalyze.h"
#include "cli/CliCheck.h"
#include "cli/CliDefrag.h"
#include "platform/ProgramOptions.h"

namespace zarnix::cli {
namespace {

constexpr const char* kFooter =
    "Exit status:\n"
    "  0  done (analyze: the volume has no errors; check: nothing lost, or all of it freed)\n"
    "  1  the volume has errors, could not be read, or the pass stopped before it finished\n"
    "     (check: lost clusters left in place, or damage left to a full checker)\n"
    "  2  bad arguments, or a target that cannot be opened";

void AddAnalyze(CLI::App& app, AnalyzeOptions& o) {
  CLI::App* analyze = app.add_subcommand(
      "analyze", "Analyze a volume: the fragmented files, the figures and the map (nothing is written)");
  AddTargetOptions(*analyze, o);
  AddOutputOptions(*analyze, o);
  AddPreferenceOptions(*analyze, o);
  analyze->add_option("--png", o.pngFile, "Save the map with its legend as a PNG picture")->type_name("FILE");
}

void AddDefrag(CLI::App& app, DefragOptions& o) {
  CLI::App* defrag = app.add_subcommand(
      "defrag",
      "Defragment a volume: a progress bar on a terminal, the map before and after, the statistics lines "
      "and a summary of the files and clusters moved");
  AddTargetOptions(*defrag, o);
  AddOutputOptions(*defrag, o);
  AddPreferenceOptions(*defrag, o);
  defrag->add_flag("--dry-run", o.dryRun,
                   "Open the volume read-only and write nothing: on FAT, list the moves a defragment would make "
                   "and show the map it would leave; on NTFS, analyze and list the fragmented files a "
                   "defragment would make whole");
  defrag->add_flag_callback(
      "--no-strategic", [&o] { o.preferences.noStrategic = true; },
      "Pack every file toward the start, the last free run too (by default files near the end of the "
      "volume may stay there, and some are placed there; on a machine's drive its saved preference decides)");
  defrag->add_option("--png-before", o.pngBefore, "Save the map as the moves began as a PNG picture")
      ->type_name("FILE");
  defrag->add_option("--png", o.pngAfter, "Save the map after the defragment as a PNG picture")->type_name("FILE");
}

void AddCheck(CLI::App& app, CheckOptions& o) {
  CLI::App* check = app.add_subcommand(
      "check",
      "Look for lost clusters on a FAT volume (in use, reached from no file: what an interrupted defragment "
      "leaves); a broken chain or a cluster reached twice is reported and left to a full checker");
  AddTargetOptions(*check, o);
  check->add_flag("--json", o.json, "Print the results as one JSON object (an error object on failure)");
  check->add_flag("--fix", o.fix, "Free the lost clusters in every FAT copy, so the next defragment runs");
}

}  // namespace

int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool errIsTerminal) {
  CLI::App app("Analyze, defragment and check FAT and NTFS volumes: image files, partitions of disk images, or the "
               "drives of a machine.",
               "zarnix-cli");
  platform::SetUpProgram(app, kFooter);
  std::optional<std::string> machine;
  platform::AddMachineOption(app, machine);
  app.require_subcommand(1);
  AnalyzeOptions analyze;
  DefragOptions defrag;
  CheckOptions check;
  AddAnalyze(app, analyze);
  AddDefrag(app, defrag);
  AddCheck(app, check);
  // CLI11 would call a mistyped command a missing one.
  if (!args.empty() && !args[0].starts_with("-") && !platform::IsSubcommand(app, args[0])) {
    platform::ReportError(err, app.get_name(), "unknown command \"" + args[0] + "\"");
    err << "Run with --help for more information.\n";
    return platform::kExitUsage;
  }
  if (auto status = platform::ParseProgramArguments(app, args, out, err)) return *status;

  CommonOptions& common = app.got_subcommand("defrag")  ? static_cast<CommonOptions&>(defrag)
                          : app.got_subcommand("check") ? static_cast<CommonOptions&>(check)
                                                        : analyze;
  common.machine = machine.value_or("");
  common.progress = errIsTerminal && !common.quiet;
  if (app.got_subcommand("defrag")) return RunDefrag(defrag, out, err);
  if (app.got_subcommand("check")) return RunCheck(check, out, err);
  return RunAnalyze(analyze, out, err);
}

}  // namespace zarnix::cli
