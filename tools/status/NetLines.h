// The lines of the Net status view: one connection a line, protocol,
// local address, foreign address and state separated by tabs, in a fixed
// order so that two passes over the same connections give the same lines
// at the same positions.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/host/NetConnections.h"

namespace zarnix::tools {

// "TCP\t127.0.0.1:80\t0.0.0.0:0\tLISTENING"; names, when given, replace
// the numeric endpoints they know. UDP endpoints have no foreign address
// ("*:*") and no state.
std::string NetStatLine(const platform::host::NetConnection& c,
                        const std::map<std::string, std::string>* names = nullptr);

// Connections ordered by their numeric lines; equal lines keep their order.
void SortConnections(std::vector<platform::host::NetConnection>& connections);

// The view's case rule: everything after the protocol column in lower
// case, except the first character of the last field ("Listening").
std::string NetLineCase(const std::string& line);

// A watch pass differs from the reference when a reference was taken and
// the passes differ in their number of lines or in any line.
bool NetStatusChanged(const std::vector<std::string>& reference, const std::vector<std::string>& pass);

}  // namespace zarnix::tools
