// Code page 437, the OEM code page in which FAT short names keep their
// characters on the systems this program serves.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zarnix::platform {

char16_t Cp437ToUnicode(std::uint8_t c);
// Short-name bytes as UTF-8.
std::string OemToUtf8(std::string_view text);

}  // namespace zarnix::platform
