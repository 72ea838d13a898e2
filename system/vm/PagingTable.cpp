#include "system/vm/PagingTable.h"

#include <cctype>
#include <limits>

#include "platform/machine/SwapFileSetting.h"

namespace zarnix::system::vm {
namespace {

void ParseLine(const std::string& line, PagingEntry& e) {
  const std::size_t first = line.find(' ');
  if (first == std::string::npos) return;
  const std::string path = line.substr(0, first);
  if (path.size() < 4) {
    e.Root = path.substr(0, 1) + ":";
    e.Path.clear();
  } else {
    e.Path = path;
  }
  const std::size_t second = line.find(' ', first + 1);
  if (second == std::string::npos) return;
  e.MinMB = LeadingNumber(line.substr(first + 1, second - first - 1));
  e.Kind = e.MinMB == 0 ? kPagingManaged : kPagingCustom;
  const std::size_t third = line.find(' ', second + 1);
  e.MaxMB = LeadingNumber(line.substr((third == std::string::npos ? second : third) + 1));
}

}  // namespace

char LetterOfPagingIndex(int index) { return static_cast<char>('B' + index); }

int PagingIndexOfLetter(char letter) {
  const int upper = std::toupper(static_cast<unsigned char>(letter));
  if (upper < 'C' || upper > 'Z') return -1;
  return upper - 'B';
}

std::int64_t LeadingNumber(const std::string& text) {
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') break;
    const int digit = c - '0';
    if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

void ReadPagingList(const std::vector<std::string>& lines, PagingTable& table) {
  for (int i = kFirstPagingDrive; i <= kLastPagingDrive; ++i) {
    PagingEntry& e = table[static_cast<std::size_t>(i)];
    e.Kind = kPagingNone;
    e.MinMB = 0;
    e.MaxMB = 0;
    const char letter = LetterOfPagingIndex(i);
    for (const std::string& line : lines) {
      // Windows writes the letter in upper case; "c:\..." is not this drive's.
      if (!line.empty() && line[0] == letter) ParseLine(line, e);
    }
  }
}

std::vector<std::string> WritePagingList(const PagingTable& table) {
  std::vector<std::string> lines;
  for (int i = kFirstPagingDrive; i <= kLastPagingDrive; ++i) {
    const PagingEntry& e = table[static_cast<std::size_t>(i)];
    if (e.Kind == kPagingNone) continue;
    lines.push_back((e.Path.empty() ? e.Root : e.Path) + " " + std::to_string(e.MinMB) + " " +
                    std::to_string(e.MaxMB));
  }
  return lines;
}

std::string PagingPathOf(const PagingEntry& entry) { return entry.Path; }

void ReadSwapSettings(const platform::IniDocument& ini, const std::string& windowsDir, PagingTable& table) {
  for (int i = kFirstPagingDrive; i <= kLastPagingDrive; ++i) {
    PagingEntry& e = table[static_cast<std::size_t>(i)];
    e.Kind = kPagingNone;
    e.MinMB = e.MaxMB = 0;
  }
  const auto swap = platform::ReadSwapFileSetting(ini, windowsDir);
  if (!swap) return;
  const std::string& path = swap->path;
  const int index = PagingIndexOfLetter(path[0]);
  if (index < 0 || path.size() < 2 || path[1] != ':') return;
  PagingEntry& e = table[static_cast<std::size_t>(index)];
  e.Root = path.substr(0, 2);
  e.Path = path;
  e.MinMB = LeadingNumber(swap->minKB) / 1024;
  e.MaxMB = LeadingNumber(swap->maxKB) / 1024;
  e.Kind = swap->minKB.empty() ? kPagingManaged : kPagingCustom;
}

void WriteSwapSettings(const PagingTable& table, platform::IniDocument& ini) {
  const PagingEntry* chosen = nullptr;
  for (int i = kFirstPagingDrive; i <= kLastPagingDrive && chosen == nullptr; ++i) {
    if (table[static_cast<std::size_t>(i)].Kind != kPagingNone) chosen = &table[static_cast<std::size_t>(i)];
  }
  if (chosen == nullptr) {
    ini.Set("386Enh", "Paging", "off");
    return;
  }
  // A custom size is switched on as well: a swap file left "off" by an
  // earlier choice would otherwise never be created with the new sizes.
  ini.Set("386Enh", "Paging", "on");
  const std::string path = chosen->Path.empty() ? chosen->Root : chosen->Path;
  ini.Set("386Enh", "PagingDrive", path.substr(0, 2));
  if (chosen->Kind == kPagingCustom && !chosen->Path.empty()) {
    ini.Set("386Enh", "PagingFile", chosen->Path);
  } else {
    ini.Remove("386Enh", "PagingFile");
  }
  if (chosen->Kind == kPagingCustom) {
    ini.Set("386Enh", "MinPagingFileSize", std::to_string(chosen->MinMB * 1024));
    ini.Set("386Enh", "MaxPagingFileSize", std::to_string(chosen->MaxMB * 1024));
  } else {
    ini.Remove("386Enh", "MinPagingFileSize");
    ini.Remove("386Enh", "MaxPagingFileSize");
  }
}

}  // namespace zarnix::system::vm
