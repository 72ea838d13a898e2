// The sibling-library routines that reach the host: disk check of a drive's
// image, the network connection table, the file-cache size and shortcut
// resolution. They stand on the platform's host services so tests can pass
// fakes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "infra/Processes.h"
#include "platform/ntctl/HostServices.h"

namespace zarnix::ntfs {

// Checks the volume image of a drive with the file system's checker
// (ntfsfix for NTFS, fsck.fat otherwise), from an argument vector. The image
// must not be open for writing by anyone (the caller has released the
// drive). routine(percent, linesSoFar, status) gets each step: percent 0 per
// output line with status 0, then 100 with the checker's exit status; its
// result 0 stops listening to further lines. Returns true when the check
// ran (started and ended).
bool Checkdisk(platform::ntctl::HostServices& host, const std::string& imagePath, const std::string& fileSystemName,
               bool fixErrors, bool isNtfs, bool scanForBadSectors,
               const std::function<int(std::int32_t, std::int32_t, std::int32_t)>& routine,
               std::vector<std::string>* output = nullptr);

// The argument vector Checkdisk runs (also for showing the user).
std::vector<std::string> CheckdiskArguments(const std::string& imagePath, bool fixErrors, bool isNtfs,
                                            bool scanForBadSectors);

// The host's TCP and UDP endpoints, IPv4 and IPv6. routine is called first
// with a text of two bytes holding the line count (little-endian), then once
// per connection with "protocol\tlocal\tforeign\tstate"; a result of 0
// stops. Names are not resolved (addresses are shown as numbers).
bool NetStat(platform::ntctl::HostServices& host, bool resolveNames,
             const std::function<int(const std::string&)>& routine);
// The lines NetStat reports, for callers that want them at once.
std::vector<std::string> NetStatLines(platform::ntctl::HostServices& host);

// Current file-cache size in bytes (page cache and buffers); 0 when unknown.
std::int64_t GetCacheSize(platform::ntctl::HostServices& host);

// Target, arguments and working folder of a shortcut file.
bool GetShortcut(ProcessService& processes, const std::string& shortcutPath, ShortcutTarget& out);

}  // namespace zarnix::ntfs
