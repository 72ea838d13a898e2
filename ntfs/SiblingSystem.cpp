/*
 * Each routine builds a host command or reads a host proc file through HostServices, so a fake
 * host can stand in. Checkdisk runs the argument vector from CheckdiskArguments and passes every
 * output line to the caller's callback. NetStat and NetStatLines parse the kernel's TCP and UDP
 * tables into tab-separated lines, using FormatEndpoint, HexValue and TcpStateName. GetCacheSize
 * adds up cache counters from meminfo, and GetShortcut hands the lookup to the process service.
 */
#include "ntfs/SiblingSystem.h"

#include <algorithm>
#include <cstdio>
#include <tuple>
#include <sstream>

namespace zarnix::ntfs {

// Without fixing, both checkers get -n so nothing is written. For example, NTFS without fixing
// gives {"ntfsfix", "-n", path}, and FAT with fixing and scanning gives {"fsck.fat", "-a", "-t",
// path}.
std::vector<std::string> CheckdiskArguments(const std::string& imagePath, bool fixErrors, bool isNtfs,
                                            bool scanForBadSectors) {
  if (isNtfs) {
    if (fixErrors) return {"ntfsfix", imagePath};
    return {"ntfsfix", "-n", imagePath};
  }
  std::vector<std::string> argv = {"fsck.fat", fixErrors ? "-a" : "-n"};
  // Reading every cluster for bad sectors only makes sense when they may be marked.
  if (scanForBadSectors && fixErrors) argv.push_back("-t");
  argv.push_back(imagePath);
  return argv;
}

bool Checkdisk(platform::ntctl::HostServices& host, const std::string& imagePath, const std::string& /*fileSystemName*/,
               bool fixErrors, bool isNtfs, bool scanForBadSectors,
               const std::function<int(std::int32_t, std::int32_t, std::int32_t)>& routine,
               std::vector<std::string>* output) {
  // An empty path returns false before anything is run, so routine is never called.
  if (imagePath.empty()) return false;
  std::int32_t lines = 0;
  bool listening = true;
  const int status = host.RunProgram(CheckdiskArguments(imagePath, fixErrors, isNtfs, scanForBadSectors),
                                     [&](const std::string& line) {
                                       ++lines;
                                       if (output != nullptr) output->push_back(line);
                                       // Once routine returns 0, listening stays false for good,
                                       // but lines are still counted and still collected into
                                       // output.
                                       if (listening && routine) listening = routine(0, lines, 0) != 0;
                                     });
  // A negative status returns false and skips the final call with 100.
  if (status < 0) return false;
  if (routine) routine(100, lines, status);
  return true;
}

namespace {

const char* TcpStateName(unsigned state) {
  switch (state) {
    case 0x01: return "ESTABLISHED";
    case 0x02: return "SYN_SENT";
    case 0x03: return "SYN_RECEIVED";
    case 0x04: return "FIN_WAIT1";
    case 0x05: return "FIN_WAIT2";
    case 0x06: return "TIME_WAIT";
    case 0x07: return "CLOSED";
    case 0x08: return "CLOSE_WAIT";
    case 0x09: return "LAST_ACK";
    case 0x0A: return "LISTENING";
    case 0x0B: return "CLOSING";
    default: return "UNKNOWN";
  }
}

unsigned HexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  // 16 is the marker for a character that is not hex; callers test v > 15.
  return 16;
}

// "0100007F:0277" (address words in host order as the kernel prints them).
bool FormatEndpoint(const std::string& field, std::string& out) {
  const std::size_t colon = field.find(':');
  // A colon at 8 means one address word (IPv4) and at 32 means four words (IPv6). The port must be
  // exactly four hex digits.
  if (colon == std::string::npos || (colon != 8 && colon != 32) || field.size() - colon - 1 != 4) return false;
  unsigned port = 0;
  for (std::size_t i = colon + 1; i < field.size(); ++i) {
    const unsigned v = HexValue(field[i]);
    if (v > 15) return false;
    port = port * 16 + v;
  }
  std::vector<std::uint8_t> bytes;
  for (std::size_t word = 0; word < colon / 8; ++word) {
    std::uint32_t w = 0;
    for (std::size_t i = 0; i < 8; ++i) {
      const unsigned v = HexValue(field[word * 8 + i]);
      if (v > 15) return false;
      w = w * 16 + v;
    }
    for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<std::uint8_t>(w >> (8 * b)));
  }
  char text[64];
  if (bytes.size() == 4) {
    std::snprintf(text, sizeof text, "%u.%u.%u.%u:%u", bytes[0], bytes[1], bytes[2], bytes[3], port);
  } else {
    std::string v6 = "[";
    for (std::size_t i = 0; i < 16; i += 2) {
      char g[8];
      // Each group is two bytes printed in hex without leading zeros, and runs of zero groups are
      // not shortened.
      std::snprintf(g, sizeof g, "%x", (bytes[i] << 8) | bytes[i + 1]);
      v6 += g;
      if (i < 14) v6 += ":";
    }
    std::snprintf(text, sizeof text, "%s]:%u", v6.c_str(), port);
  }
  out = text;
  return true;
}

void ParseTable(const std::string& text, const char* protocol, bool tcp, std::vector<std::string>& lines) {
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string slot, local, remote, state;
    // Lines with fewer than four fields are skipped, and so are lines whose endpoints fail to
    // parse.
    if (!(ls >> slot >> local >> remote >> state)) continue;
    std::string l, r;
    if (!FormatEndpoint(local, l) || !FormatEndpoint(remote, r)) continue;
    unsigned st = 0;
    // A character that is not hex is masked to 0 instead of ending the parse.
    for (char c : state) st = st * 16 + (HexValue(c) & 15);
    lines.push_back(std::string(protocol) + "\t" + l + "\t" + r + "\t" + (tcp ? TcpStateName(st) : ""));
  }
}

}  // namespace

std::vector<std::string> NetStatLines(platform::ntctl::HostServices& host) {
  std::vector<std::string> lines;
  // Both tcp and tcp6 are labelled "TCP". A table that cannot be read is simply left out.
  for (const auto& [file, protocol, tcp] : {std::tuple{"net/tcp", "TCP", true}, std::tuple{"net/tcp6", "TCP", true},
                                            std::tuple{"net/udp", "UDP", false}, std::tuple{"net/udp6", "UDP", false}}) {
    if (auto text = host.ReadProcFile(file)) ParseTable(*text, protocol, tcp, lines);
  }
  return lines;
}

bool NetStat(platform::ntctl::HostServices& host, bool /*resolveNames*/,
             const std::function<int(const std::string&)>& routine) {
  // Returns false only when neither TCP table can be read.
  if (!host.ReadProcFile("net/tcp").has_value() && !host.ReadProcFile("net/tcp6").has_value()) return false;
  const std::vector<std::string> lines = NetStatLines(host);
  const std::size_t count = std::min<std::size_t>(lines.size(), 0xFFFF);
  // The count is capped at 65535 so it fits in two bytes. For example, 300 lines give the bytes
  // 0x2C, 0x01, and any lines past the cap are never sent.
  const std::string header{static_cast<char>(count & 0xFF), static_cast<char>(count >> 8)};
  // A 0 returned for the header stops before any line is sent, yet NetStat still returns true.
  if (routine(header) == 0) return true;
  for (std::size_t i = 0; i < count; ++i) {
    if (routine(lines[i]) == 0) break;
  }
  return true;
}

std::int64_t GetCacheSize(platform::ntctl::HostServices& host) {
  const auto text = host.ReadProcFile("meminfo");
  if (!text) return 0;
  std::istringstream in(*text);
  std::string key;
  std::int64_t value = 0;
  std::string unit;
  std::int64_t kb = 0;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    if (!(ls >> key >> value)) continue;
    // Meminfo values are in kB. For example, Cached 2048 plus Buffers 512 gives 2560 kB, which is
    // 2,621,440 bytes.
    if (key == "Cached:" || key == "Buffers:") kb += value;
  }
  return kb * 1024;
}

bool GetShortcut(ProcessService& processes, const std::string& shortcutPath, ShortcutTarget& out) {
  const auto target = processes.ResolveShortcut(shortcutPath);
  // When the lookup fails, out is left untouched.
  if (!target) return false;
  out = *target;
  return true;
}

}  // namespace zarnix::ntfs
