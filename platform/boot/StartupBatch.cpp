#include "platform/boot/StartupBatch.h"

#include <cctype>
#include <cstring>
#include <ostream>

#include "platform/boot/DelayedRenames.h"
#include "platform/boot/StartupCommand.h"

namespace zarnix::platform {
namespace {

constexpr std::uint64_t kMaxBatchBytes = 64 * 1024;
constexpr std::size_t kCopyPiece = 1 << 20;

std::string Trim(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}

std::string FirstWord(const std::string& line) {
  std::size_t end = 0;
  while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end])) && line[end] != ',') ++end;
  return line.substr(0, end);
}

// ATTRIB with "+R", "+H", "+S", "+A" and "-" forms, then one full path.
bool RunAttrib(BootDrives& drives, const std::string& args, std::ostream& out) {
  std::uint32_t add = 0, remove = 0;
  std::string target;
  std::size_t pos = 0;
  while (pos < args.size()) {
    std::size_t end = args.find(' ', pos);
    if (end == std::string::npos) end = args.size();
    const std::string w = args.substr(pos, end - pos);
    pos = end + 1;
    if (w.empty()) continue;
    std::uint32_t bit = 0;
    if (w.size() == 2 && (w[0] == '+' || w[0] == '-')) {
      switch (std::toupper(static_cast<unsigned char>(w[1]))) {
        case 'R': bit = files::kAttrReadOnly; break;
        case 'H': bit = files::kAttrHidden; break;
        case 'S': bit = files::kAttrSystem; break;
        case 'A': bit = files::kAttrArchive; break;
        default: break;
      }
    }
    if (bit != 0) {
      (w[0] == '+' ? add : remove) |= bit;
    } else if (target.empty()) {
      target = w;
    } else {
      target.clear();  // more than one path: not a line this batch writes
      break;
    }
  }
  const std::string path = DrivePathOf(target);
  files::DriveFiles* drive = path.empty() ? nullptr : drives.Get(path[0]).value_or(nullptr);
  files::FileInfo info;
  if (!drive || drive->Stat(path.substr(2), info) != 0 || info.isFolder) {
    out << "  Cannot set the attributes of " << (target.empty() ? args : target) << "\n";
    return false;
  }
  const std::uint32_t now = (info.attributes | add) & ~remove & files::kSettableAttrs;
  if (const files::FileStatus s = drive->SetAttributes(path.substr(2), now)) {
    out << "  Cannot set the attributes of " << path << ": " << std::strerror(s) << "\n";
    return false;
  }
  out << "  Attributes of " << path << " set\n";
  return true;
}

}  // namespace

std::string BootFolderOf(Registry& registry) {
  auto v = registry.GetValue(RegRoot::LocalMachine, "Software\\Microsoft\\Windows\\CurrentVersion\\Setup", "BootDir");
  std::string dir = v && v->type == RegType::String ? v->text : std::string();
  if (dir.size() < 2 || dir[1] != ':') return "C:\\";
  if (dir.back() != '\\') dir += '\\';
  return dir;
}

std::string CopyOnDrives(BootDrives& drives, const std::string& source, const std::string& target) {
  const std::string from = DrivePathOf(source), to = DrivePathOf(target);
  if (from.empty() || to.empty()) return "not full paths";
  auto fromDrive = drives.Get(from[0]);
  if (!fromDrive) return fromDrive.error().message;
  auto toDrive = drives.Get(to[0]);
  if (!toDrive) return toDrive.error().message;
  files::DriveFiles* in = *fromDrive;
  files::DriveFiles* out = *toDrive;
  if (in == out && EqualNoCase(from, to)) return "a file cannot be copied onto itself";
  files::FileInfo info;
  if (const files::FileStatus s = in->Stat(from.substr(2), info)) return from + ": " + std::strerror(s);
  if (info.isFolder) return from + " is a folder";
  if (const files::FileStatus s = out->Create(to.substr(2), false)) return to + ": " + std::strerror(s);
  std::vector<std::uint8_t> buffer(kCopyPiece);
  std::uint64_t offset = 0;
  while (offset < info.size) {
    std::size_t got = 0;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kCopyPiece, info.size - offset));
    if (const files::FileStatus s = in->Read(from.substr(2), offset, {buffer.data(), want}, got)) {
      return from + ": " + std::strerror(s);
    }
    if (got == 0) break;  // the file ended early: copy what there is
    if (const files::FileStatus s = out->Write(to.substr(2), offset, {buffer.data(), got})) {
      return to + ": " + std::strerror(s);
    }
    offset += got;
  }
  if (const files::FileStatus s = drives.Flush(to[0])) return to + ": " + std::strerror(s);
  return {};
}

BatchTally RunStartupBatch(Registry& registry, BootDrives& drives, std::ostream& out) {
  BatchTally tally;
  const std::string path = BootFolderOf(registry) + "AUTOEXEC.BAT";
  files::DriveFiles* drive = drives.Get(path[0]).value_or(nullptr);
  files::FileInfo info;
  if (!drive || drive->Stat(path.substr(2), info) != 0 || info.isFolder) {
    out << "AUTOEXEC.BAT: none\n";
    return tally;
  }
  std::vector<std::uint8_t> bytes;
  if (info.size > kMaxBatchBytes || files::ReadWholeFile(*drive, path.substr(2), bytes) != 0) {
    out << "AUTOEXEC.BAT: " << path << " not run (cannot be read, or too large)\n";
    return tally;
  }
  const std::string text(bytes.begin(), bytes.end());
  std::vector<std::string> lines;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    lines.push_back(Trim(text.substr(pos, end - pos)));
    pos = end + 1;
  }
  if (lines.empty() || !EqualNoCase(lines.front(), ":Zarnix")) {
    out << "AUTOEXEC.BAT: " << path << " not run (the host runs no DOS programs)\n";
    return tally;
  }
  out << "AUTOEXEC.BAT " << path << " (the program's start-up batch):\n";
  for (const auto& line : lines) {
    if (line.empty() || line[0] == ':' || line[0] == '@') continue;
    const std::string word = FirstWord(line);
    if (EqualNoCase(word, "REM") || EqualNoCase(word, "ECHO") || EqualNoCase(word, "SET")) continue;
    if (EqualNoCase(word, "ATTRIB")) {
      if (!RunAttrib(drives, Trim(line.substr(word.size())), out)) ++tally.failed;
      continue;
    }
    if (!EqualNoCase(word, "COPY")) {
      out << "  Not run: " << line << "\n";
      continue;
    }
    // COPY SRC,DEST or COPY SRC DEST: DOS takes a comma as a separator.
    std::string rest = Trim(line.substr(word.size()));
    for (char& c : rest) {
      if (c == ',') c = ' ';
    }
    const std::size_t gap = rest.find(' ');
    const std::string source = rest.substr(0, gap);
    const std::string target = gap == std::string::npos ? std::string() : Trim(rest.substr(gap));
    if (target.empty() || target.find(' ') != std::string::npos) {
      out << "  Not run: " << line << "\n";
      continue;
    }
    const std::string failure = CopyOnDrives(drives, source, target);
    if (failure.empty()) {
      out << "  Copied " << source << " to " << target << "\n";
      ++tally.copied;
    } else {
      out << "  Cannot copy " << source << " to " << target << ": " << failure << "\n";
      ++tally.failed;
    }
  }
  return tally;
}

}  // namespace zarnix::platform
