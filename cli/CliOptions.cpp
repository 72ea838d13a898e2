#include "cli/CliOptions.h"

#include <CLI/CLI.hpp>

#include <cctype>

#include "platform/machine/Edition.h"

namespace zarnix::cli {
namespace {

std::string CheckEdition(const std::string& text) {
  if (platform::ParseEdition(text)) return {};
  return "takes one of " + platform::EditionNameList();
}

// "D", "d" or "D:".
std::string CheckDriveLetter(const std::string& text) {
  const bool letter = !text.empty() && std::isalpha(static_cast<unsigned char>(text[0])) != 0 &&
                      (text.size() == 1 || (text.size() == 2 && text[1] == ':'));
  return letter ? std::string() : "needs a drive letter such as D:";
}

}  // namespace

void AddTargetOptions(CLI::App& command, CommonOptions& o) {
  command
      .add_option("TARGET", o.target,
                  "A FAT or NTFS volume image, IMAGE:N for partition N of a disk image (MBR or GPT), a virtual "
                  "machine's disk (qcow2, VDI, VMDK, VHD, VHDX; IMAGE:N for a partition behind its MBR), "
                  "or a drive letter (D:) of the machine (--machine DIR or $ZARNIX_MACHINE)")
      ->required();
  command
      .add_option("--edition", o.edition,
                  "The Windows the program behaves as: 95, 95OSR2, 98, 98SE, Me, NT4, 2000, XP; by default "
                  "the machine's edition for a drive letter, 98SE for a FAT image, XP for an NTFS image")
      ->type_name("NAME")
      ->check(CLI::Validator(CheckEdition, ""));
  command
      .add_option_function<std::string>(
          "--drive",
          [&o](const std::string& v) {
            o.driveName = std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(v[0])))) + ":";
          },
          "The drive letter an image stands for (without it the image is named by its file and worked as C:)")
      ->type_name("X:")
      ->check(CLI::Validator(CheckDriveLetter, ""));
}

void AddPreferenceOptions(CLI::App& command, CommonOptions& o) {
  command
      .add_option("--exclude", o.preferences.exclude,
                  "Keep files in place: an extension (.mp3), or a file or folder by its path from the volume's "
                  "root (\\Music\\Live or /Music/Live; D:\\Music\\Live on a drive D:), any letter case. "
                  "May be given more than once; on a machine's drive it adds to the exclusions saved there")
      ->type_name("ENTRY")
      ->allow_extra_args(false);
  command
      .add_option("--size-limit", o.preferences.sizeLimitMB,
                  "Keep files larger than MB megabytes in place (1 to 999; on a machine's drive it replaces the "
                  "limit saved there)")
      ->type_name("MB")
      ->check(CLI::Range(1, 999));
  command.add_flag("--tight", o.preferences.tight,
                   "Pack an NTFS volume tight, filling the free runs of one and two clusters between files too "
                   "(Windows XP; FAT volumes are always packed tight)");
}

void AddOutputOptions(CLI::App& command, CommonOptions& o) {
  command.add_flag("--json", o.json, "Print the results as one JSON object (an error object on failure)");
  command.add_flag_callback("--no-map", [&o] { o.showMap = false; }, "Do not print the map");
  command.add_option("--columns", o.columns, "Map cells per row (default 64)")
      ->type_name("N")
      ->check(CLI::Range(1, 4096));
  command.add_option("--cells", o.cells, "Map cells in all (default 1536)")
      ->type_name("N")
      ->check(CLI::Range(1, 1 << 22));
  command.add_flag("-v,--verbose", o.verbose, "Also say how the volume is reached");
  command.add_flag("-q,--quiet", o.quiet, "Print only the summary (errors still go to stderr)")
      ->excludes("--verbose");
}

}  // namespace zarnix::cli
