// Shared pieces of the NTFS engine tests: a volume opener over image
// files and the readings of the independent tools (fls, istat).
#pragma once

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ntfs/NtVolumeAccess.h"
#include "platform/FileBlockDevice.h"
#include "platform/ntctl/NtVolumeOpen.h"
#include "tests/platform/NtCtlImageBuilder.h"

namespace zarnix::ntfs::testing {

using zarnix::testing::Quote;
using zarnix::testing::RunTool;

class ImageOpener final : public NtVolumeOpener {
 public:
  ImageOpener(std::filesystem::path image, platform::FileRange range = {}) : image_(std::move(image)), range_(range) {}
  platform::ntctl::NtVolumeOpenResult OpenVolume(const std::string&, bool writable) override {
    int err = 0;
    devices_.push_back(platform::FileBlockDevice::Open(image_, writable, range_, err));
    if (devices_.back() == nullptr) return {platform::ntctl::kErrIoDevice, "cannot open image"};
    return platform::ntctl::OpenNtVolume(*devices_.back(), writable);
  }

 private:
  std::filesystem::path image_;
  platform::FileRange range_;
  std::vector<std::unique_ptr<platform::FileBlockDevice>> devices_;
};

// inode -> path of every allocated name fls lists (default streams only).
inline std::map<std::int64_t, std::string> FlsPaths(const std::string& image, const std::string& offset = "") {
  std::map<std::int64_t, std::string> out;
  std::istringstream in(RunTool("fls -r -p " + offset + Quote(image) + " 2>/dev/null"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.find('*') != std::string::npos || line.rfind("V/V", 0) == 0) continue;
    const std::size_t tab = line.find('\t');
    const std::size_t sp = line.find(' ');
    if (tab == std::string::npos || sp == std::string::npos) continue;
    const std::string name = line.substr(tab + 1);
    const std::string id = line.substr(sp + 1, tab - sp - 2);  // "73-128-2"
    if (std::count(id.begin(), id.end(), '-') != 2) continue;
    const std::string last = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
    if (last.find(':') != std::string::npos) continue;  // a named stream or index
    out.emplace(std::stoll(id), name);
  }
  return out;
}

// Clusters of the unnamed $DATA (or, for a folder, the $I30 allocation)
// per istat, in file order; sparse clusters (shown as 0 past the first) are
// not separable, so callers compare files without holes.
inline std::vector<std::int64_t> IstatDataClusters(const std::string& image, std::int64_t inode,
                                                   const std::string& offset = "") {
  std::istringstream in(RunTool("istat " + offset + Quote(image) + " " + std::to_string(inode) + " 2>/dev/null"));
  std::string line;
  std::vector<std::int64_t> data, index;
  std::vector<std::int64_t>* target = nullptr;
  while (std::getline(in, line)) {
    if (line.rfind("Type: ", 0) == 0) {
      target = nullptr;
      if (line.find("Non-Resident") == std::string::npos) continue;
      if (line.rfind("Type: $DATA", 0) == 0 && line.find("Name: N/A") != std::string::npos) target = &data;
      if (line.rfind("Type: $INDEX_ALLOCATION", 0) == 0 && line.find("$I30") != std::string::npos) target = &index;
      continue;
    }
    if (target == nullptr) continue;
    std::istringstream ls(line);
    std::int64_t c = 0;
    while (ls >> c) target->push_back(c);
  }
  return data.empty() ? index : data;
}

inline std::vector<std::int64_t> Expand(const engine::RunList& runs) {
  std::vector<std::int64_t> out;
  for (std::size_t i = 0; i < runs.Count(); ++i) {
    for (std::int32_t k = 0; k < runs.Lengths[i]; ++k) out.push_back(static_cast<std::int64_t>(runs.Starts[i]) + k);
  }
  return out;
}

}  // namespace zarnix::ntfs::testing
