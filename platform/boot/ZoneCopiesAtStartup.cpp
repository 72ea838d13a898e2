#include "platform/boot/ZoneCopiesAtStartup.h"

#include <cctype>
#include <cstring>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "platform/boot/DelayedRenames.h"
#include "platform/boot/StartupBatch.h"
#include "platform/boot/StartupCommand.h"

namespace zarnix::platform {
namespace {

constexpr std::uint64_t kMaxTextBytes = 1 << 20;
constexpr const char* kCopyFolderName = "\\ZARN_REN.TMP\\";

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string Trimmed(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

bool ReadText(BootDrives& drives, const std::string& path, std::string& text) {
  files::DriveFiles* drive = path.size() > 2 ? drives.Get(path[0]).value_or(nullptr) : nullptr;
  files::FileInfo info;
  if (!drive || drive->Stat(path.substr(2), info) != 0 || info.isFolder || info.size > kMaxTextBytes) return false;
  std::vector<std::uint8_t> bytes;
  if (files::ReadWholeFile(*drive, path.substr(2), bytes) != 0) return false;
  text.assign(bytes.begin(), bytes.end());
  return true;
}

bool SizeOf(BootDrives& drives, const std::string& path, std::uint64_t& size) {
  const std::string p = DrivePathOf(path);
  files::DriveFiles* drive = p.empty() ? nullptr : drives.Get(p[0]).value_or(nullptr);
  files::FileInfo info;
  if (!drive || drive->Stat(p.substr(2), info) != 0 || info.isFolder) return false;
  size = info.size;
  return true;
}

// The attributes the batch's "ATTRIB +R +H +S copy" line gives the copy.
std::uint32_t RecordedAttributes(const std::string& batch, const std::string& copy) {
  std::uint32_t a = 0;
  for (const std::string& raw : Lines(batch)) {
    const std::string line = Upper(Trimmed(raw));
    if (line.rfind("ATTRIB ", 0) != 0) continue;
    const std::size_t last = line.rfind(' ');
    if (line.substr(last + 1) != Upper(copy)) continue;
    const std::string words = line.substr(0, last);
    if (words.find("+R") != std::string::npos) a |= files::kAttrReadOnly;
    if (words.find("+H") != std::string::npos) a |= files::kAttrHidden;
    if (words.find("+S") != std::string::npos) a |= files::kAttrSystem;
  }
  return a;
}

}  // namespace

ZoneCopyTally CheckZoneCopiesAtStartup(Edition edition, Registry& registry, BootDrives& drives, std::ostream& out) {
  ZoneCopyTally tally;
  const std::string iniPath = WindowsDirOf(edition) + "\\WININIT.INI";
  std::string ini;
  if (!ReadText(drives, iniPath, ini)) return tally;
  const std::vector<std::string> lines = Lines(ini);
  // "path=copy" lines, whose copy lies in a drive's copy folder.
  std::set<std::string> dropped;  // upper-case lines to take out
  std::string batch;
  const bool haveBatch = ReadText(drives, BootFolderOf(registry) + "AUTOEXEC.BAT", batch);
  for (const std::string& raw : lines) {
    const std::string line = Trimmed(raw);
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string original = Trimmed(line.substr(0, eq));
    const std::string copy = Trimmed(line.substr(eq + 1));
    if (Upper(copy).find(kCopyFolderName) == std::string::npos || Upper(original) == "NUL") continue;
    if (original.size() < 3 || Upper(copy).find(Upper(original.substr(0, 3))) != 0) continue;
    std::uint64_t want = 0, got = 0;
    const bool haveOriginal = SizeOf(drives, original, want);
    const bool haveCopy = SizeOf(drives, copy, got);
    if (!haveOriginal) continue;  // swapped by an earlier, interrupted start
    if (haveCopy && got == want) {
      out << "Start-up copy of " << original << ": whole (" << got << " bytes)\n";
      ++tally.whole;
      continue;
    }
    out << "Start-up copy of " << original << ": not whole (" << (haveCopy ? std::to_string(got) : "none") << " of "
        << want << " bytes); the file stays where it is\n";
    ++tally.withdrawn;
    const std::string parked = original.substr(0, 3) + "ZARN.TMP";
    dropped.insert(Upper(parked + "=" + original));
    dropped.insert(Upper(original + "=" + copy));
    dropped.insert(Upper(copy + "=" + parked));
    const std::string p = DrivePathOf(original);
      if (files::DriveFiles* drive = drives.Get(p[0]).value_or(nullptr); drive && haveBatch) {
      if (const files::FileStatus s = drive->SetAttributes(p.substr(2), RecordedAttributes(batch, copy))) {
        out << "  Cannot give " << original << " its attributes back: " << std::strerror(s) << "\n";
        tally.failed = true;
      }
    }
  }
  if (dropped.empty()) return tally;
  std::string kept;
  for (const std::string& raw : lines) {
    if (dropped.count(Upper(Trimmed(raw))) != 0) continue;
    kept += raw + "\n";
  }
  files::DriveFiles* drive = drives.Get(iniPath[0]).value_or(nullptr);
  const std::vector<std::uint8_t> bytes(kept.begin(), kept.end());
  if (!drive || files::WriteWholeFile(*drive, iniPath.substr(2), bytes) != 0) {
    out << "  Cannot take the lines out of " << iniPath << "\n";
    tally.failed = true;
  }
  return tally;
}

}  // namespace zarnix::platform
