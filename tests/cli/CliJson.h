// Reading zarnix-cli's --json output in tests, through a JSON parser.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zarnix::testing {

// The first JSON value of the text (the error stream may follow it);
// a discarded value when there is none.
inline nlohmann::json ParseCliJson(const std::string& text) {
  std::istringstream in(text);
  nlohmann::json j;
  try {
    in >> j;
  } catch (const nlohmann::json::exception&) {
    return nlohmann::json(nlohmann::json::value_t::discarded);
  }
  return j;
}

// A number field of the command's JSON output, -1 when missing.
inline long long JsonNumber(const std::string& json, const std::string& name) {
  const nlohmann::json j = ParseCliJson(json);
  if (!j.is_object() || !j.contains(name) || !j[name].is_number()) return -1;
  return j[name].get<long long>();
}

// The paths the output lists as `kind` ("fragmented", "fixed", "excluded").
inline std::vector<std::string> ListedPaths(const std::string& json, const std::string& kind) {
  std::vector<std::string> paths;
  const nlohmann::json j = ParseCliJson(json);
  if (!j.is_object() || !j.contains("listed")) return paths;
  for (const auto& f : j["listed"]) {
    if (f.value("kind", "") == kind) paths.push_back(f.value("path", ""));
  }
  return paths;
}

}  // namespace zarnix::testing
