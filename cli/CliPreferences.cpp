#include "cli/CliPreferences.h"

#include <cctype>

namespace zarnix::cli {
namespace {

char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

Result<std::string> ExclusionEntryFor(const std::string& text, char driveLetter) {
  const char letter = Upper(driveLetter);
  if (text.size() >= 2 && text[0] == '.' && text.find_first_of("\\/*?") == std::string::npos) {
    std::string entry = text;
    for (char& c : entry) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return entry;
  }
  std::string rest;
  if (!text.empty() && IsSeparator(text[0])) {
    rest = text;
  } else if (text.size() >= 3 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':' &&
             IsSeparator(text[2])) {
    if (Upper(text[0]) != letter) {
      return Error::Invalid("--exclude " + text + ": the volume is drive " + std::string(1, letter) +
                            ": (name the path from the volume's root, or give --drive)");
    }
    rest = text.substr(2);
  } else {
    return Error::Invalid("--exclude " + text +
                          ": give an extension (.mp3) or a path from the volume's root (\\Music or /Music)");
  }
  if (rest.find_first_of("*?") != std::string::npos) {
    return Error::Invalid("--exclude " + text + ": a path takes no wildcards (exclude a type by its extension)");
  }
  for (char& c : rest) {
    if (c == '/') c = '\\';
  }
  return std::string(1, letter) + ":" + rest;
}

Result<system::PassPreferences> PreferencesForTarget(const PreferenceOptions& o, const CliDrive& target) {
  system::PassPreferences p = target.preferences;
  for (const std::string& text : o.exclude) p.ExclusionList.push_back(TRY(ExclusionEntryFor(text, target.driveLetter)));
  if (o.sizeLimitMB) {
    p.NoHugeDefrag = true;
    p.DefragLim = *o.sizeLimitMB;
  }
  if (o.tight && p.Tight.find(Upper(target.driveLetter)) == std::string::npos) {
    p.Tight += (p.Tight.empty() ? "" : ",") + std::string(1, Upper(target.driveLetter));
  }
  if (o.noStrategic) p.StrategicPlacement = false;
  if (!o.placement.empty()) p.PlannedPlacement = o.placement == "planned";
  p.MftTuneupMode = o.mftTuneup;
  return p;
}

}  // namespace zarnix::cli
