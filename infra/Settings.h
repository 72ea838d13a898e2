// The settings key: every persistent preference and the state that must
// survive a restart. Reading a missing value stores its default, so the
// defaults appear in the registry after the first run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "infra/Infra.h"

namespace zarnix {

// Reads a setting into the variable; a missing value takes the default,
// which is also stored (a flag default of true as FFFFFFFFh). When the
// settings key cannot be opened, CancelRequested is set and the variable
// keeps its value.
void GetSetting(Infra& infra, const std::string& name, std::int16_t& variable,
                std::int16_t defaultValue);
void GetSetting(Infra& infra, const std::string& name, std::int32_t& variable,
                std::int32_t defaultValue);
void GetSetting(Infra& infra, const std::string& name, bool& variable, bool defaultValue);
void GetSetting(Infra& infra, const std::string& name, std::string& variable,
                const std::string& defaultValue);

// Stores a setting, creating the key when needed; a flag as 1 or 0. A
// failed write is silent.
void SaveSetting(Infra& infra, const std::string& name, std::int16_t value);
void SaveSetting(Infra& infra, const std::string& name, std::int32_t value);
void SaveSetting(Infra& infra, const std::string& name, bool value);
void SaveSetting(Infra& infra, const std::string& name, const std::string& value);
// Keeps a text literal from being taken for a flag.
void SaveSetting(Infra& infra, const std::string& name, const char* value);
// A list setting (REG_MULTI_SZ).
void SaveListSetting(Infra& infra, const std::string& name, const std::vector<std::string>& items);

// Reads a list setting in the paging-file table form (one line per entry);
// a settings key that does not open sets RegistryFault with "GPO".
bool ReadPagingSetting(Infra& infra, const std::string& name, std::vector<std::string>& table);

// The start-up read of every setting, in its fixed order. startedWithoutArguments:
// the program got no command-line argument (decides "BlockWrites" on Windows 9x).
// The caller then applies the tooltip and view settings and hides the
// clean-restart entries of the Tools menu during an unattended run.
void ReadStartupSettings(Infra& infra, bool startedWithoutArguments);

// The settings a volume pass takes ("TB", "NoHugeDefrag", "DefragLim",
// "Tight", "BlockWrites") read into infra.Settings with their defaults,
// without storing anything: for a pass run outside the program (the
// command line on a machine's drive), which must leave the settings as it
// found them. A key that cannot be opened leaves the defaults.
void ReadPassSettings(Infra& infra);

// The sub-key of the settings key that holds the user's exclusion list.
inline constexpr const char* kExcludedKeyName = "Excluded";

// The stored exclusion list, in the order of its values: each text up to
// its first NUL with trailing blanks removed, empty ones skipped, each
// as it was stored: paths keep the case and form they were typed in (the
// passes compare them without regard to case, against long and short
// names alike, so no drive has to be asked for short names while a pass
// holds it). A missing sub-key gives an empty list and is not created.
std::vector<std::string> LoadExclusionList(Infra& infra);

// Stores "Height" and "Width" of the main window's last normal size, each
// only when not zero; nothing during an unattended run.
void SaveWindowSize(Infra& infra, std::int32_t height, std::int32_t width);

}  // namespace zarnix
