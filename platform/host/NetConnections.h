// The host's TCP and UDP endpoints from /proc/net (tcp, tcp6, udp, udp6),
// in the shape a Windows network listing has: protocol, local address,
// foreign address and state, addresses numeric ("127.0.0.1:8080",
// "[::1]:631").
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Result.h"

namespace zarnix::platform::host {

struct NetEndpoint {
  bool v6 = false;
  std::array<std::uint8_t, 16> ip{};  // network order; the first 4 bytes for IPv4
  std::uint16_t port = 0;
  std::string Numeric() const;  // "a.b.c.d:port" or "[v6]:port"
  bool operator==(const NetEndpoint&) const = default;
};

struct NetConnection {
  std::string protocol;  // "TCP" or "UDP"
  NetEndpoint local;
  NetEndpoint foreign;
  std::string state;     // "LISTENING", "ESTABLISHED", ...; empty for UDP
  bool operator==(const NetConnection&) const = default;
};

// One /proc/net table; lines that do not parse are left out.
std::vector<NetConnection> ParseProcNetTable(std::string_view text, std::string_view protocol, bool v6);

// The four tables under procNet; a table the host lacks (no IPv6) is
// skipped. EIO when none can be read.
Result<std::vector<NetConnection>> ReadHostConnections(const std::filesystem::path& procNet = "/proc/net");

// Host names for numeric endpoints ("127.0.0.1:80" -> "localhost:80"),
// looked up at most for the given time; endpoints whose lookup has not
// answered by then, or that have no name, keep their numbers. Lookups left
// running finish on their own and are then forgotten.
std::map<std::string, std::string> LookUpNames(const std::vector<NetEndpoint>& endpoints,
                                               std::chrono::milliseconds budget);

}  // namespace zarnix::platform::host
