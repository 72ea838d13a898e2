#include "platform/host/NetConnections.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/host/MemoryFigures.h"

namespace zarnix::platform::host {

namespace {

constexpr std::size_t kMaxLines = 1u << 20;  // a table that never ends is cut off

// TCP states as the kernel numbers them, named as Windows names them.
const char* TcpStateName(unsigned code) {
  static const char* const kNames[] = {"",          "ESTABLISHED", "SYN_SENT", "SYN_RECEIVED",
                                       "FIN_WAIT1", "FIN_WAIT2",   "TIME_WAIT", "CLOSED",
                                       "CLOSE_WAIT", "LAST_ACK",   "LISTENING", "CLOSING"};
  return code < std::size(kNames) ? kNames[code] : "UNKNOWN";
}

bool ParseHex32(std::string_view s, std::uint32_t& out) {
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out, 16);
  return ec == std::errc() && end == s.data() + s.size();
}

// "0100007F:1F90": the address as the kernel printed its in-memory 32-bit
// words (so the bytes come back by storing each word natively), the port
// as a plain hexadecimal number.
bool ParseEndpoint(std::string_view text, bool v6, NetEndpoint& e) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view addr = text.substr(0, colon);
  const std::size_t words = v6 ? 4 : 1;
  if (addr.size() != words * 8) return false;
  e.v6 = v6;
  for (std::size_t w = 0; w < words; ++w) {
    std::uint32_t value = 0;
    if (!ParseHex32(addr.substr(w * 8, 8), value)) return false;
    std::memcpy(e.ip.data() + w * 4, &value, 4);
  }
  std::uint32_t port = 0;
  if (!ParseHex32(text.substr(colon + 1), port) || port > 0xFFFF) return false;
  e.port = static_cast<std::uint16_t>(port);
  return true;
}

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> out;
  while (out.size() < 4) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty()) break;
    const std::size_t end = line.find_first_of(" \t");
    out.push_back(line.substr(0, end));
    line.remove_prefix(end == std::string_view::npos ? line.size() : end);
  }
  return out;
}

std::string Host(const NetEndpoint& e) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (e.v6) {
    ::inet_ntop(AF_INET6, e.ip.data(), buf, sizeof buf);
    return std::string("[") + buf + "]";
  }
  ::inet_ntop(AF_INET, e.ip.data(), buf, sizeof buf);
  return buf;
}

}  // namespace

std::string NetEndpoint::Numeric() const { return Host(*this) + ":" + std::to_string(port); }

std::vector<NetConnection> ParseProcNetTable(std::string_view text, std::string_view protocol, bool v6) {
  std::vector<NetConnection> out;
  bool header = true;
  std::size_t lines = 0;
  while (!text.empty() && lines++ < kMaxLines) {
    const std::size_t eol = text.find('\n');
    const std::string_view line = text.substr(0, eol);
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    if (header) {  // the column titles
      header = false;
      continue;
    }
    // "sl local_address rem_address st ..."
    const std::vector<std::string_view> f = Fields(line);
    if (f.size() < 4) continue;
    NetConnection c;
    c.protocol = std::string(protocol);
    std::uint32_t state = 0;
    if (!ParseEndpoint(f[1], v6, c.local) || !ParseEndpoint(f[2], v6, c.foreign) || !ParseHex32(f[3], state)) {
      continue;
    }
    if (protocol == "TCP") c.state = TcpStateName(state);
    out.push_back(std::move(c));
  }
  return out;
}

Result<std::vector<NetConnection>> ReadHostConnections(const std::filesystem::path& procNet) {
  struct Table {
    const char* file;
    const char* protocol;
    bool v6;
  };
  static constexpr Table kTables[] = {
      {"tcp", "TCP", false}, {"tcp6", "TCP", true}, {"udp", "UDP", false}, {"udp6", "UDP", true}};
  std::vector<NetConnection> out;
  bool anyRead = false;
  Error last = Error::WithCode(EIO, "no network table under " + procNet.string());
  for (const Table& t : kTables) {
    auto text = ReadProcText(procNet / t.file);
    if (!text.ok()) {
      last = text.error();
      continue;
    }
    anyRead = true;
    std::vector<NetConnection> part = ParseProcNetTable(*text, t.protocol, t.v6);
    out.insert(out.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
  }
  if (!anyRead) return last;
  return out;
}

std::map<std::string, std::string> LookUpNames(const std::vector<NetEndpoint>& endpoints,
                                               std::chrono::milliseconds budget) {
  // The lookups run on threads of their own, sharing this state; the
  // caller stops waiting at the deadline and whatever has answered by then
  // is used. A lookup still running later writes into the shared state
  // only, which lives until the last thread is done with it.
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::map<std::string, std::string> names;
    std::size_t pending = 0;
  };
  auto shared = std::make_shared<Shared>();
  // A wildcard address has no name; past a few hundred endpoints the rest
  // keep their numbers rather than start a thread each.
  constexpr std::size_t kMaxLookups = 256;
  std::map<std::string, NetEndpoint> unique;
  for (const NetEndpoint& e : endpoints) {
    const bool wildcard = std::all_of(e.ip.begin(), e.ip.end(), [](std::uint8_t b) { return b == 0; });
    if (!wildcard && unique.size() < kMaxLookups) unique.emplace(e.Numeric(), e);
  }
  shared->pending = unique.size();
  for (const auto& [numeric, e] : unique) {
    std::thread([shared, numeric, e] {
      sockaddr_storage ss{};
      socklen_t len = 0;
      if (e.v6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        std::memcpy(&a->sin6_addr, e.ip.data(), 16);
        len = sizeof(sockaddr_in6);
      } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        std::memcpy(&a->sin_addr, e.ip.data(), 4);
        len = sizeof(sockaddr_in);
      }
      char host[NI_MAXHOST] = {};
      const bool named = ::getnameinfo(reinterpret_cast<sockaddr*>(&ss), len, host, sizeof host, nullptr, 0,
                                       NI_NAMEREQD) == 0;
      std::lock_guard<std::mutex> lock(shared->mutex);
      if (named) shared->names[numeric] = std::string(host) + ":" + std::to_string(e.port);
      --shared->pending;
      shared->done.notify_all();
    }).detach();
  }
  std::unique_lock<std::mutex> lock(shared->mutex);
  shared->done.wait_for(lock, budget, [&] { return shared->pending == 0; });
  return shared->names;
}

}  // namespace zarnix::platform::host
