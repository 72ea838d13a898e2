// The platform's message text for a Windows error code, as the log's
// non-fatal records quote it.
#pragma once

#include <cstdint>
#include <string>

namespace zarnix {

// Empty when the code has no known text.
std::string SystemErrorText(std::int32_t code);

}  // namespace zarnix
