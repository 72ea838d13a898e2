// A page's settings written as one change of the machine's registry: the
// values of the settings key and, for the defrag page, the whole
// exclusion list. Either every value is stored or none is, so a page never
// leaves its settings half-saved.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Registry.h"
#include "platform/Result.h"
#include "prefs/SettingsContext.h"

namespace zarnix::prefs {

// The sub-key of the settings key that holds the exclusion list.
std::string ExcludedKeyPath();

class SettingsChange {
 public:
  SettingsChange& Number(const std::string& name, std::int32_t value);
  // Stored as 1 or 0, as every saved flag is.
  SettingsChange& Flag(const std::string& name, bool value);
  SettingsChange& Text(const std::string& name, const std::string& value);
  // The values "0", "1", ... of "Excluded" become exactly these entries.
  SettingsChange& ExclusionList(const std::vector<std::string>& entries);

  Result<void> Commit(Infra& infra) const;

 private:
  std::vector<platform::RegEdit> edits_;
};

// What a page does when its settings could not be stored: "Error accessing
// registry" (shown and logged under the page's tag), CancelRequested for
// the opener, and the dialog closes as cancelled, never as saved.
void ReportFailedSave(SettingsContext& context, const std::string& tag, const Error& error);

}  // namespace zarnix::prefs
