// Reading figures out of zarnix-cli's --json output in tests.
#pragma once

#include <string>

namespace zarnix::testing {

// A number field of the command's JSON output, -1 when missing.
inline long long JsonNumber(const std::string& json, const std::string& name) {
  const std::string key = "\"" + name + "\": ";
  const auto at = json.find(key);
  if (at == std::string::npos) return -1;
  return std::stoll(json.substr(at + key.size()));
}

}  // namespace zarnix::testing
