/*
 * Builds the zarnix-cli command line with CLI11 and dispatches the chosen subcommand. Each Add
 * function registers one subcommand and binds its options straight to fields of an options struct.
 * CommandLine owns all those structs together with the app, so the bindings stay valid as long as
 * it lives. RunCli rejects an unknown first word itself and lets ParseProgramArguments fill the
 * structs. It then sends list to RunList and every other command, through its CommonOptions base
 * where machine and progress are filled, to its Run function.
 */
#include "cli/CliCommandLine.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <optional>

#include "cli/CliAnalyze.h"
#include "cli/CliCheck.h"
#include "cli/CliDefrag.h"
#include "cli/CliDriveTest.h"
#include "cli/CliErase.h"
#include "cli/CliList.h"
#include "platform/ProgramOptions.h"

namespace zarnix::cli {
namespace {

// The help's closing text; statuses 0, 1 and 2 are the values of kExitOk, kExitVolumeErrors and
// kExitUsage.
constexpr const char* kFooter =
    "Exit status:\n"
    "  0  done (analyze: the volume has no errors; check: clean, or every problem corrected;\n"
    "     erase: every free cluster overwritten)\n"
    "  1  the volume has errors, could not be read, or the pass stopped before it finished\n"
    "     (check: problems found, or left after --fix; drivetest: a read failed;\n"
    "     erase: stopped, or a write failed; list: a drive not searched, or items not deleted)\n"
    "  2  bad arguments, or a target that cannot be opened (check: or cannot be checked now)";

// Besides the shared target, output and preference options, analyze has only --png; an empty
// pngFile means RunAnalyze saves no picture.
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
  // A callback because the value sits inside the nested preferences; it only ever sets true, so
  // without the flag the field keeps its default.
  defrag->add_flag_callback(
      "--no-strategic", [&o] { o.preferences.noStrategic = true; },
      "Pack every file toward the start, the last free run too (by default files near the end of the "
      "volume may stay there, and some are placed there; on a machine's drive its saved preference decides)");
  // CLI11 refuses any other word at parse time, before a command runs.
  defrag->add_option("--placement", o.preferences.placement,
                     "How files are arranged: \"standard\" makes fragmented files whole, then packs in sweeps; "
                     "\"planned\" works out the packed layout first and moves each file about once (fewest "
                     "moves). Both leave no fragmented file and the free space in one run. Default: the saved "
                     "preference on a machine's drive, standard for a bare image")
      ->check(CLI::IsMember({"standard", "planned"}))
      ->type_name("NAME");
  defrag->add_flag("--mft-tuneup", o.preferences.mftTuneup,
                   "The MFT tuneup: defragment with the MFT zone taken to begin at the MFT's first cluster, so "
                   "that the files there are moved out and a fragmented MFT is gathered behind its first run "
                   "(NTFS under Windows XP; the analysis reports mftOutsideZone when it is needed)");
  defrag->add_option("--png-before", o.pngBefore, "Save the map as the moves began as a PNG picture")
      ->type_name("FILE");
  defrag->add_option("--png", o.pngAfter, "Save the map after the defragment as a PNG picture")->type_name("FILE");
  // Only -1 and 1 to 4 are accepted; 0 cannot be given, and ApplyPagingOptions treats a vmStage of
  // 0 as a plain defragment.
  defrag
      ->add_option("--vm-stage", o.vmStage,
                   "Run one stage of the virtual memory setup on the volume instead of a defragment: -1 the "
                   "preparing pass, 1, 2 or 3 the later stages, 4 the finishing defragment. The empty file "
                   "PAGEFILE.NEW must exist in the volume's root; the JSON output gives the substage and the "
                   "reserved zone")
      ->type_name("N")
      ->check(CLI::IsMember({-1, 1, 2, 3, 4}));
  // The options below only steer a stage; given to a plain defragment they
  // would be ignored while it runs, so they are refused as bad arguments.
  CLI::Option* stage = defrag->get_option("--vm-stage");
  // needs(stage) makes CLI11 reject this option without --vm-stage; that stages other than 4 must
  // have it is checked later, in ApplyPagingOptions.
  defrag->add_option("--new-paging-mb", o.newPagingMB, "The new paging file's initial size in MB (with --vm-stage)")
      ->type_name("MB")
      ->check(CLI::Range(std::int64_t{1}, std::int64_t{4095}))
      ->needs(stage);
  // The same 1 to 4095 range as --new-paging-mb, written with int bounds.
  defrag
      ->add_option("--min-paging-mb", o.minPagingMB,
                   "The smallest paging file the system runs with (default 32; with --vm-stage)")
      ->type_name("MB")
      ->check(CLI::Range(1, 4095))
      ->needs(stage);
  defrag
      ->add_option("--paging-file", o.pagingFile,
                   "The drive's current paging file (X:\\pagefile.sys) for a bare image (with --vm-stage)")
      ->type_name("PATH")
      ->needs(stage);
  defrag
      ->add_flag("--unattended", o.unattended,
                 "Run the stage as the restarted program does: no questions (with --vm-stage)")
      ->needs(stage);
  defrag
      ->add_flag("--after-shrink", o.repeatAfterShrink,
                 "The preparing pass repeated after the restart that shrank the old paging file (with --vm-stage)")
      ->needs(stage);
}

// The two flags are independent here; --scan implies --fix only in RunCheck, which uses o.fix ||
// o.scan.
void AddCheck(CLI::App& app, CheckOptions& o) {
  CLI::App* check = app.add_subcommand(
      "check",
      "Check the volume's file system with the host's checker (fsck.fat, ntfsfix) on exactly its bytes; on NTFS "
      "also compare every record's clusters with $Bitmap. Nothing is written without --fix");
  AddTargetOptions(*check, o);
  // Check adds only --json itself, not the shared output options.
  check->add_flag("--json", o.json, "Print the results as one JSON object (an error object on failure)");
  check->add_flag("--fix", o.fix, "Correct what the checker can (the volume is locked for writing meanwhile)");
  check->add_flag("--scan", o.scan,
                  "Also look for unreadable clusters: on FAT the checker's test, which marks them bad; on NTFS "
                  "every cluster is read and the unreadable ones listed. Implies --fix");
}

void AddDriveTest(CLI::App& app, DriveTestOptions& o) {
  CLI::App* test = app.add_subcommand(
      "drivetest",
      "Measure the drive's read rate: its data area read in 1 MiB blocks with the host's page cache bypassed, "
      "pass after pass, for the given time");
  AddTargetOptions(*test, o);
  test->add_flag("--json", o.json, "Print the results as one JSON object (an error object on failure)");
  // CLI11 rejects values outside 1 to 3600 seconds.
  test->add_option("--seconds", o.seconds, "How long to read (default 5)")->check(CLI::Range(1, 3600));
}

void AddErase(CLI::App& app, EraseOptions& o) {
  CLI::App* erase = app.add_subcommand(
      "erase",
      "Overwrite every free cluster of a volume with one byte, so that deleted files can no longer be read "
      "back (files are not touched; exit 1 when stopped or failed)");
  AddTargetOptions(*erase, o);
  erase->add_flag("--json", o.json, "Print the results as one JSON object (an error object on failure)");
  // Kept as an Option so --zero can exclude it: giving both is a parse error.
  CLI::Option* pattern =
      erase->add_option("--pattern", o.pattern, "The byte written, 0 to 255 or 0x00 to 0xFF (default 0x55)")
          ->type_name("BYTE");
  erase->add_flag("--zero", o.zero,
                  "Write zeros so that the image can give the free space back (holes in a raw image, trimmed "
                  "clusters of a virtual machine's disk), for a later compaction or conversion of the image; "
                  "prints the image's allocated size before and after")
      ->excludes(pattern);
}

// The app together with the values its options fill, so that it stands
// alone: the options hold references into this object.
struct CommandLine : CLI::App {
  std::optional<std::string> machine;
  AnalyzeOptions analyze;
  DefragOptions defrag;
  CheckOptions check;
  DriveTestOptions drivetest;
  EraseOptions erase;
  ListOptions list;

  // Subcommands are added after the shared setup and the --machine option; require_subcommand(1)
  // makes a run without exactly one subcommand a parse error.
  CommandLine()
      : CLI::App("Analyze, defragment and check FAT and NTFS volumes: image files, partitions of disk images, or "
                 "the drives of a machine.",
                 "zarnix-cli") {
    platform::SetUpProgram(*this, kFooter);
    platform::AddMachineOption(*this, machine);
    require_subcommand(1);
    AddAnalyze(*this, analyze);
    AddDefrag(*this, defrag);
    AddCheck(*this, check);
    AddDriveTest(*this, drivetest);
    AddErase(*this, erase);
    AddListCommand(*this, list);
  }
};

}  // namespace

// The returned app owns its option structs, so it can be inspected after this returns; nothing is
// parsed or run.
std::unique_ptr<CLI::App> MakeCliCommandLine() { return std::make_unique<CommandLine>(); }

int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool errIsTerminal) {
  CommandLine app;
  // Short names for structs inside app, valid as long as app.
  AnalyzeOptions& analyze = app.analyze;
  DefragOptions& defrag = app.defrag;
  CheckOptions& check = app.check;
  DriveTestOptions& drivetest = app.drivetest;
  EraseOptions& erase = app.erase;
  const std::optional<std::string>& machine = app.machine;
  // CLI11 would call a mistyped command a missing one.
  if (!args.empty() && !args[0].starts_with("-") && !platform::IsSubcommand(app, args[0])) {
    platform::ReportError(err, app.get_name(), "unknown command \"" + args[0] + "\"");
    err << "Run with --help for more information.\n";
    return platform::kExitUsage;
  }
  // A status comes back when parsing ends the run (help shown or arguments refused); none means a
  // command should run.
  if (auto status = platform::ParseProgramArguments(app, args, out, err)) return *status;
  // List is dispatched before the CommonOptions branch: it is given the machine only, not the
  // progress setting.
  if (app.got_subcommand("list")) {
    app.list.machine = machine.value_or("");
    return RunList(app.list, out, err);
  }

  // Picks the CommonOptions base of the one subcommand given; analyze is the fallback, since
  // require_subcommand(1) leaves it as the only one not tested and list has already returned.
  CommonOptions& common = app.got_subcommand("defrag")  ? static_cast<CommonOptions&>(defrag)
                          : app.got_subcommand("check") ? static_cast<CommonOptions&>(check)
                          : app.got_subcommand("drivetest") ? static_cast<CommonOptions&>(drivetest)
                          : app.got_subcommand("erase") ? static_cast<CommonOptions&>(erase)
                                                        : analyze;
  common.machine = machine.value_or("");
  // A progress bar only when stderr is a terminal and quiet is not set; with stderr redirected to
  // a file there is none.
  common.progress = errIsTerminal && !common.quiet;
  if (app.got_subcommand("defrag")) return RunDefrag(defrag, out, err);
  if (app.got_subcommand("check")) return RunCheck(check, out, err);
  if (app.got_subcommand("drivetest")) return RunDriveTestCommand(drivetest, out, err);
  if (app.got_subcommand("erase")) return RunErase(erase, out, err);
  return RunAnalyze(analyze, out, err);
}

}  // namespace zarnix::cli
