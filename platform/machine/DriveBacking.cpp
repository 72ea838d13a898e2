#include "platform/machine/DriveBacking.h"

namespace zarnix::platform {

std::string DriveBacking::Describe() const {
  std::string s = written.empty() ? hostPath.string() : written;
  if (partition != 0) s += ":" + std::to_string(partition);
  return s;
}

void SplitPartitionSuffix(std::string_view text, std::string& path, std::uint32_t& partition) {
  path = std::string(text);
  partition = 0;
  std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == text.size()) return;
  std::string_view digits = text.substr(colon + 1);
  if (digits.size() > 3) return;
  std::uint32_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return;
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (n > 255) return;
  path = std::string(text.substr(0, colon));
  partition = n;
}

std::string FormatBacking(const DriveBacking& backing) {
  switch (backing.kind) {
    case BackingKind::HostFolder: return "folder:" + backing.written;
    case BackingKind::BlockDevice:
    case BackingKind::Image: {
      std::string s = (backing.kind == BackingKind::Image ? "image:" : "device:") + backing.written;
      // A path that itself ends in ":digits" needs an explicit whole-volume
      // suffix so that it reads back unchanged.
      std::string p;
      std::uint32_t n = 0;
      SplitPartitionSuffix(backing.written, p, n);
      if (backing.partition != 0 || p != backing.written) s += ":" + std::to_string(backing.partition);
      return s;
    }
  }
  return backing.written;
}

std::optional<DriveBacking> ParseBacking(std::string_view text) {
  DriveBacking b;
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view kind = text.substr(0, colon);
  std::string_view rest = text.substr(colon + 1);
  if (rest.empty()) return std::nullopt;
  if (kind == "folder") {
    b.kind = BackingKind::HostFolder;
    b.written = std::string(rest);
    return b;
  }
  if (kind == "image") {
    b.kind = BackingKind::Image;
  } else if (kind == "device") {
    b.kind = BackingKind::BlockDevice;
  } else {
    return std::nullopt;
  }
  SplitPartitionSuffix(rest, b.written, b.partition);
  if (b.written.empty()) return std::nullopt;
  return b;
}

bool IsUsableDriveLetter(char letter) { return letter == 'A' || (letter >= 'C' && letter <= 'Z'); }

char ParseDriveLetter(std::string_view text) {
  if (text.empty() || text.size() > 3) return 0;
  char c = text[0];
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c < 'A' || c > 'Z') return 0;
  if (text.size() >= 2 && text[1] != ':') return 0;
  if (text.size() == 3 && text[2] != '\\' && text[2] != '/') return 0;
  return c;
}

}  // namespace zarnix::platform
