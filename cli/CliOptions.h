// The options the commands of zarnix-cli share, and how they are declared
// on a CLI11 subcommand, so every command reads them the same way.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace zarnix::cli {

// What a pass takes from the command line besides the machine's saved
// preferences: for a bare image these are all there is.
struct PreferenceOptions {
  std::vector<std::string> exclude;   // --exclude: ".ext", or a path from the volume's root
  std::optional<int> sizeLimitMB;     // --size-limit MB: larger files stay in place
  bool tight = false;                 // --tight: pack an NTFS volume tight (Windows XP)
  bool noStrategic = false;           // --no-strategic
  std::string placement;              // --placement standard|planned; "" keeps the saved preference
  bool mftTuneup = false;             // --mft-tuneup: the MFT tuneup's defragment (NTFS, Windows XP)
};

struct CommonOptions {
  std::string target;
  std::string machine;  // --machine DIR, for drive-letter targets
  std::string edition;  // --edition NAME; "" for the target's default
  std::string driveName;  // --drive X:; "" when not given
  bool json = false;
  bool showMap = true;
  bool verbose = false;  // -v: also the lines that say how the volume is reached
  bool quiet = false;    // -q: only the summary (and errors)
  int columns = 64;
  int cells = 64 * 24;
  bool progress = false;  // draw a progress bar on the error stream
  PreferenceOptions preferences;
};

// TARGET, --edition and --drive: what the command works on.
void AddTargetOptions(CLI::App& command, CommonOptions& o);
// --exclude, --size-limit, --tight: the preferences a pass works by.
void AddPreferenceOptions(CLI::App& command, CommonOptions& o);
// --json, --no-map, --columns, --cells, -v, -q: what it prints.
void AddOutputOptions(CLI::App& command, CommonOptions& o);

}  // namespace zarnix::cli
