// What sleuthkit's istat says of where a file lies, read from its output:
// how many runs of contiguous sectors a FAT file's "Sectors:" list holds,
// and the cluster runs of one attribute of an NTFS record.
#pragma once

#include <cstdint>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace zarnix::testing {

// The runs of contiguous sectors in the "Sectors:" list (0 when there is
// none): how many pieces sleuthkit sees a FAT file in.
inline int IstatSectorRuns(const std::string& istatOutput) {
  const auto at = istatOutput.find("Sectors:");
  if (at == std::string::npos) return 0;
  std::istringstream in(istatOutput.substr(at + 8));
  std::int64_t prev = -2, v = 0;
  int runs = 0;
  while (in >> v) {
    if (v == 0) continue;  // istat pads the last cluster's unused sectors with 0
    if (v != prev + 1) ++runs;
    prev = v;
  }
  return runs;
}

// The cluster runs (lcn, length) istat lists for attribute type `type` of
// an NTFS record; its zeros stand for clusters past the data size and are
// left out.
inline std::vector<std::pair<std::int64_t, std::int64_t>> IstatAttributeRuns(const std::string& istatOutput, int type) {
  std::vector<std::pair<std::int64_t, std::int64_t>> runs;
  std::istringstream lines(istatOutput);
  std::string line;
  bool inside = false;
  const std::regex head("^Type: .*\\((\\d+)-\\d+\\)");
  const std::regex numbers("^[0-9 ]+$");
  while (std::getline(lines, line)) {
    std::smatch m;
    if (std::regex_search(line, m, head)) {
      inside = std::stoi(m[1]) == type;
      continue;
    }
    if (!std::regex_match(line, numbers)) {
      inside = false;
      continue;
    }
    if (!inside) continue;
    std::istringstream cells(line);
    std::int64_t c = 0;
    while (cells >> c) {
      if (c == 0) continue;
      if (!runs.empty() && runs.back().first + runs.back().second == c) {
        ++runs.back().second;
      } else {
        runs.emplace_back(c, 1);
      }
    }
  }
  return runs;
}

}  // namespace zarnix::testing
