#include "system/PassPreferences.h"

#include <cctype>

#include "infra/Infra.h"
#include "infra/Settings.h"

namespace zarnix::system {

PassPreferences PassPreferencesOf(Infra& infra) {
  const SettingsState& settings = infra.Settings;
  PassPreferences p;
  p.StrategicPlacement = settings.StrategicPlacement();
  p.PlannedPlacement = settings.PlannedPlacement();
  p.NoHugeDefrag = settings.NoHugeDefrag;
  p.DefragLim = settings.DefragLim;
  p.Tight = settings.Tight;
  p.BlockWrites = settings.BlockWrites;
  p.ExclusionList = LoadExclusionList(infra);
  return p;
}

PassPreferences PassPreferencesOnMachine(platform::Registry& registry, bool windows9x) {
  Infra infra;
  infra.services.registry = &registry;
  ReadPassSettings(infra);
  if (!windows9x) infra.Settings.BlockWrites = false;
  return PassPreferencesOf(infra);
}

void ApplyPassPreferences(const PassPreferences& p, engine::EngineState& s) {
  s.StrategicPlacement = p.StrategicPlacement;
  s.PlannedPlacement = p.PlannedPlacement;
  s.NoHugeDefrag = p.NoHugeDefrag;
  s.DefragLim = p.DefragLim;
  // The drive lists are matched by upper-case letter; the dialog stores
  // them so, a hand-edited registry may not.
  s.Tight.clear();
  for (const char c : p.Tight) s.Tight += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  s.ExclusionList = p.ExclusionList;
}

}  // namespace zarnix::system
