#include "prefs/SettingsStore.h"

#include <cerrno>

#include "infra/ErrorState.h"
#include "infra/RegistryAccess.h"
#include "infra/Report.h"
#include "infra/Settings.h"

namespace zarnix::prefs {

using platform::RegEdit;
using platform::RegValue;

std::string ExcludedKeyPath() { return std::string(kSettingsKeyPath) + "\\" + kExcludedKeyName; }

SettingsChange& SettingsChange::Number(const std::string& name, std::int32_t value) {
  edits_.push_back(RegEdit::Set(kSettingsKeyPath, name, RegValue::Dword(static_cast<std::uint32_t>(value))));
  return *this;
}

SettingsChange& SettingsChange::Flag(const std::string& name, bool value) { return Number(name, value ? 1 : 0); }

SettingsChange& SettingsChange::Text(const std::string& name, const std::string& value) {
  edits_.push_back(RegEdit::Set(kSettingsKeyPath, name, RegValue::String(value)));
  return *this;
}

SettingsChange& SettingsChange::ExclusionList(const std::vector<std::string>& entries) {
  edits_.push_back(RegEdit::ClearValues(ExcludedKeyPath()));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    edits_.push_back(RegEdit::Set(ExcludedKeyPath(), std::to_string(i), RegValue::String(entries[i])));
  }
  return *this;
}

Result<void> SettingsChange::Commit(Infra& infra) const {
  platform::Registry* registry = infra.services.registry;
  if (registry == nullptr) return Error::Invalid("the machine has no registry");
  const platform::RegStatus status = registry->Apply(platform::RegRoot::LocalMachine, edits_);
  if (status != platform::kRegOk) {
    return Error::WithCode(EIO, "the settings could not be written (registry error " + std::to_string(status) + ")");
  }
  return Ok();
}

void ReportFailedSave(SettingsContext& context, const std::string& tag, const Error& error) {
  Infra& infra = context.infra;
  ErrorState& e = infra.Errors;
  if (e.ErrorText.empty()) e.ErrorText = error.message;
  SetRegistryFault(e, tag);
  ReportErrors(infra, true);
  context.results.CancelRequested = true;
  context.closeDialog();
}

}  // namespace zarnix::prefs
