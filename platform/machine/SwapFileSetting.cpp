#include "platform/machine/SwapFileSetting.h"

#include <cctype>

namespace zarnix::platform {

namespace {

std::string Trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::optional<SwapFileSetting> ReadSwapFileSetting(const IniDocument& systemIni, const std::string& windowsDir) {
  const auto value = [&](const char* key) {
    const auto v = systemIni.Get("386Enh", key);
    return v ? Trimmed(*v) : std::string();
  };
  std::string paging = value("Paging");
  for (char& c : paging) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (paging == "OFF") return std::nullopt;
  SwapFileSetting out;
  out.path = value("PagingFile");
  if (out.path.empty()) {
    const std::string drive = value("PagingDrive");
    out.path = drive.size() >= 2 && drive[1] == ':' ? drive.substr(0, 2) + "\\WIN386.SWP" : windowsDir + "\\WIN386.SWP";
  }
  out.minKB = value("MinPagingFileSize");
  out.maxKB = value("MaxPagingFileSize");
  return out;
}

}  // namespace zarnix::platform
