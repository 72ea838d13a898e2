#include "tools/status/NetLines.h"

#include <algorithm>
#include <cctype>

namespace zarnix::tools {

namespace host = platform::host;

std::string NetStatLine(const host::NetConnection& c, const std::map<std::string, std::string>* names) {
  auto shown = [names](const host::NetEndpoint& e) {
    const std::string numeric = e.Numeric();
    if (names != nullptr) {
      auto it = names->find(numeric);
      if (it != names->end()) return it->second;
    }
    return numeric;
  };
  const bool udp = c.protocol == "UDP";
  return c.protocol + "\t" + shown(c.local) + "\t" + (udp ? std::string("*:*") : shown(c.foreign)) + "\t" + c.state;
}

void SortConnections(std::vector<host::NetConnection>& connections) {
  std::vector<std::pair<std::string, host::NetConnection>> keyed;
  keyed.reserve(connections.size());
  for (host::NetConnection& c : connections) keyed.emplace_back(NetStatLine(c), std::move(c));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  connections.clear();
  for (auto& [line, c] : keyed) connections.push_back(std::move(c));
}

std::string NetLineCase(const std::string& line) {
  std::string out = line;
  const std::size_t lastTab = out.rfind('\t');
  for (std::size_t i = 4; i < out.size(); ++i) {
    if (lastTab != std::string::npos && i == lastTab + 1) continue;
    out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[i])));
  }
  return out;
}

bool NetStatusChanged(const std::vector<std::string>& reference, const std::vector<std::string>& pass) {
  return !reference.empty() && reference != pass;
}

}  // namespace zarnix::tools
