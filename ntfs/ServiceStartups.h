// Switching the non-essential services off for a clean restart and back on
// afterwards, in the machine's registry. Each suspended service's earlier
// "Start" value is kept under the save key; the save key's existence means
// services are suspended.
#pragma once

#include <string>

#include "platform/Registry.h"

namespace zarnix::ntfs {

inline constexpr const char* kServicesKey = "System\\CurrentControlSet\\Services";
inline constexpr const char* kServicesSaveKey = "System\\CurrentControlSet\\Services<Save>";
inline constexpr const char* kSafeBootMinimalKey = "System\\CurrentControlSet\\Control\\SafeBoot\\Minimal";

// Creates (or opens) parent\subKey and writes the value.
bool CopyValueToKey(platform::Registry& reg, const std::string& parent, const std::string& subKey,
                    const std::string& valueName, const platform::RegValue& value);

// restore false: disables every own- or shared-process service that a
// minimal safe boot does not keep, recording its earlier start type.
// restore true: puts the recorded start types back. False when nothing
// could be done (no minimal-boot list) or a write failed.
bool SetServiceStartups(platform::Registry& reg, bool restore);

}  // namespace zarnix::ntfs
