// How much storage a host file takes on its file system: what a hole
// punched in an image, or clusters a virtual machine's disk gave back,
// save. Not its length.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace zarnix::platform {

// Bytes allocated to the file (its blocks); nullopt when it cannot be stat'ed.
std::optional<std::uint64_t> AllocatedBytes(const std::filesystem::path& file);

}  // namespace zarnix::platform
