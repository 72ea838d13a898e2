#include "platform/boot/DelayedRenames.h"

#include <cctype>
#include <cstring>
#include <optional>
#include <ostream>

#include "platform/boot/StartupCommand.h"
#include "platform/files/FileRoutines.h"

namespace zarnix::platform {
namespace {

// A WININIT.INI larger than this is not a rename list Windows would write.
constexpr std::uint64_t kMaxWininitBytes = 1 << 20;

std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return s.substr(i);
}

char UpperLetter(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

RenameOutcome Outcome(RenameResult r, std::string text) { return RenameOutcome{r, std::move(text)}; }

std::string Reason(files::FileStatus s) { return std::strerror(s); }

std::string Quote(const std::string& s) { return "\"" + s + "\""; }

// A delete whose file the lookup cannot reach may be one a crash cut off
// half way, leaving the file's name apart from its record: finishing it is
// what was asked for. Nothing when something was removed (the caller makes
// it durable), otherwise the outcome.
std::optional<RenameOutcome> FinishCutOffDelete(files::DriveFiles& drive, const std::string& from,
                                                files::FileStatus lookup) {
  const files::FileStatus left = drive.RemoveUnreachable(from.substr(2));
  if (left == 0) return std::nullopt;
  if (left != ENOENT) return Outcome(RenameResult::Failed, "Cannot delete what is left of " + from + ": " + Reason(left));
  if (lookup == ENOENT) return Outcome(RenameResult::NotNeeded, from + " does not exist; nothing to do");
  return Outcome(RenameResult::Failed, from + ": " + Reason(lookup));
}

}  // namespace

std::string DrivePathOf(const std::string& written) {
  std::string p = written;
  if (p.rfind("\\??\\", 0) == 0) p.erase(0, 4);
  if (p.size() < 3 || !std::isalpha(static_cast<unsigned char>(p[0])) || p[1] != ':' || p[2] != '\\') return {};
  p[0] = UpperLetter(p[0]);
  return p;
}

RenameOutcome ApplyDelayedRename(BootDrives& drives, const std::string& source, const std::string& target,
                                 bool replace) {
  const std::string from = DrivePathOf(source);
  if (from.empty()) return Outcome(RenameResult::Failed, Quote(source) + " is not a path on a drive");
  auto opened = drives.Get(from[0]);
  if (!opened) return Outcome(RenameResult::Failed, from + ": " + opened.error().message);
  files::DriveFiles* drive = *opened;
  const std::string fromInDrive = from.substr(2);
  files::FileInfo info;
  std::string done;
  if (const files::FileStatus lookup = drive->Stat(fromInDrive, info)) {
    if (!target.empty() || (lookup != ENOENT && lookup != EIO)) {
      if (lookup == ENOENT) return Outcome(RenameResult::NotNeeded, from + " does not exist; nothing to do");
      return Outcome(RenameResult::Failed, from + ": " + Reason(lookup));
    }
    if (std::optional<RenameOutcome> r = FinishCutOffDelete(*drive, from, lookup)) return *r;
    done = "Deleted what an interruption left of " + from;
  } else if (target.empty()) {
    const files::FileStatus s = info.isFolder ? drive->RemoveFolder(fromInDrive) : drive->Delete(fromInDrive);
    if (s) return Outcome(RenameResult::Failed, "Cannot delete " + from + ": " + Reason(s));
    done = "Deleted " + from;
  } else {
    const std::string to = DrivePathOf(target);
    if (to.empty()) return Outcome(RenameResult::Failed, Quote(target) + " is not a path on a drive");
    if (to[0] != from[0]) {
      return Outcome(RenameResult::Failed, "Cannot move " + from + " to " + to + ": the drives differ");
    }
    const std::string toInDrive = to.substr(2);
    files::FileInfo existing;
    const files::FileStatus t = drive->Stat(toInDrive, existing);
    const bool sameEntry = EqualNoCase(fromInDrive, toInDrive);
    if (t == 0 && !sameEntry) {
      if (!replace) return Outcome(RenameResult::Failed, "Cannot move " + from + " to " + to + ": it exists");
      if (existing.isFolder) {
        return Outcome(RenameResult::Failed, "Cannot move " + from + " to " + to + ": a folder of that name exists");
      }
      // Windows replaces a file with a file only: a folder never takes an
      // existing file's place, and the file stays.
      if (info.isFolder) {
        return Outcome(RenameResult::Failed,
                       "Cannot move " + from + " to " + to + ": a folder cannot replace the file of that name");
      }
      if (const files::FileStatus d = drive->Delete(toInDrive)) {
        return Outcome(RenameResult::Failed, "Cannot replace " + to + ": " + Reason(d));
      }
    } else if (t != 0 && t != ENOENT) {
      return Outcome(RenameResult::Failed, to + ": " + Reason(t));
    }
    if (const files::FileStatus r = drive->Rename(fromInDrive, toInDrive)) {
      return Outcome(RenameResult::Failed, "Cannot move " + from + " to " + to + ": " + Reason(r));
    }
    done = "Moved " + from + " to " + to;
  }
  // Taken off the list only once the change is on the disk.
  if (const files::FileStatus f = drives.Flush(from[0])) {
    return Outcome(RenameResult::Failed, done + ", but it could not be made durable: " + Reason(f));
  }
  return Outcome(RenameResult::Done, done);
}

namespace {

// Works one multi-string of pairs; each pair done is removed from the
// stored value before the next is tried.
void ApplyPairs(Registry& registry, const std::string& key, const std::string& name, RenameTally& tally,
                BootDrives& drives, std::ostream& out) {
  std::optional<RegValue> value = registry.GetValue(RegRoot::LocalMachine, key, name);
  if (!value) return;
  const std::string where = "HKLM\\" + key + " \"" + name + "\"";
  if (value->type != RegType::MultiString) {
    out << "  " << where << " is not a multi-string; left as it is\n";
    ++tally.kept;
    return;
  }
  std::vector<std::string> pending = value->strings;
  // An empty string left over after the last pair is only the list's end.
  if (pending.size() % 2 == 1 && pending.back().empty()) pending.pop_back();
  if (pending.empty()) {
    if (registry.DeleteValue(RegRoot::LocalMachine, key, name) != kRegOk) tally.registryFault = true;
    return;
  }
  std::size_t i = 0;
  while (i < pending.size()) {
    if (i + 1 >= pending.size()) {
      out << "  Kept: " << Quote(pending[i]) << " has no target entry\n";
      ++tally.kept;
      break;
    }
    std::string target = pending[i + 1];
    bool replace = false;
    if (!target.empty() && target.front() == '!') {
      replace = true;
      target.erase(0, 1);
    }
    const RenameOutcome r = ApplyDelayedRename(drives, pending[i], target, replace);
    if (r.result == RenameResult::Failed) {
      out << "  Kept: " << r.text << "\n";
      ++tally.kept;
      i += 2;
      continue;
    }
    out << "  " << r.text << "\n";
    if (r.result == RenameResult::Done) ++tally.done;
    pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i), pending.begin() + static_cast<std::ptrdiff_t>(i + 2));
    const RegStatus s = pending.empty() ? registry.DeleteValue(RegRoot::LocalMachine, key, name)
                                        : registry.SetValue(RegRoot::LocalMachine, key, name, RegValue::Multi(pending));
    if (s != kRegOk) {
      // The list still names what was done; the next start finds the
      // sources gone and passes over them.
      out << "  Cannot update " << where << " ("
          << (s == kRegWriteFault ? std::string("the registry file could not be written")
                                  : "registry error " + std::to_string(s))
          << "); the rest waits for the next start\n";
      tally.registryFault = true;
      return;
    }
  }
}

}  // namespace

namespace {

// The request key stands for the system's own store of delayed renames,
// which holds nothing once they are all carried out: an emptied key goes,
// so a machine whose requests were done (or withdrawn) has the registry
// it had before any was made.
void RemoveEmptyRequestKey(Registry& registry) {
  if (!registry.KeyExists(RegRoot::LocalMachine, kFileRenameOperationsKey)) return;
  if (!registry.ValueNames(RegRoot::LocalMachine, kFileRenameOperationsKey).empty()) return;
  if (!registry.SubKeyNames(RegRoot::LocalMachine, kFileRenameOperationsKey).empty()) return;
  registry.DeleteKey(RegRoot::LocalMachine, kFileRenameOperationsKey);
}

}  // namespace

RenameTally ApplyNtPendingRenames(Registry& registry, BootDrives& drives, std::ostream& out) {
  RenameTally tally;
  const bool single = registry.GetValue(RegRoot::LocalMachine, kSessionManagerKey, kPendingRenamesValue).has_value();
  const std::vector<std::string> requests = registry.ValueNames(RegRoot::LocalMachine, kFileRenameOperationsKey);
  if (!single && requests.empty()) {
    RemoveEmptyRequestKey(registry);
    out << "Pending file renames: none\n";
    return tally;
  }
  out << "Pending file renames:\n";
  ApplyPairs(registry, kSessionManagerKey, kPendingRenamesValue, tally, drives, out);
  for (const auto& name : requests) {
    if (tally.registryFault) break;
    ApplyPairs(registry, kFileRenameOperationsKey, name, tally, drives, out);
  }
  if (!tally.registryFault) RemoveEmptyRequestKey(registry);
  out << "Pending file renames: " << tally.done << " done, " << tally.kept << " kept for the next start\n";
  return tally;
}

RenameTally ApplyWininit(Edition edition, BootDrives& drives, std::ostream& out) {
  RenameTally tally;
  const std::string windowsDir = WindowsDirOf(edition);
  const std::string iniPath = windowsDir + "\\WININIT.INI";
  const std::string bakPath = windowsDir + "\\WININIT.BAK";
  auto opened = drives.Get(windowsDir[0]);
  if (!opened) {
    out << "WININIT.INI: cannot open the Windows drive: " << opened.error().message << "\n";
    ++tally.kept;
    return tally;
  }
  files::DriveFiles* drive = *opened;
  const std::string ini = iniPath.substr(2), bak = bakPath.substr(2);
  files::FileInfo info;
  if (const files::FileStatus s = drive->Stat(ini, info)) {
    if (s == ENOENT) {
      out << "WININIT.INI: none\n";
    } else {
      out << "WININIT.INI: " << iniPath << ": " << Reason(s) << "\n";
      ++tally.kept;
    }
    return tally;
  }
  if (info.isFolder || info.size > kMaxWininitBytes) {
    out << "WININIT.INI: " << iniPath << " is not a rename list (left as it is)\n";
    ++tally.kept;
    return tally;
  }
  std::vector<std::uint8_t> bytes;
  if (const files::FileStatus s = files::ReadWholeFile(*drive, ini, bytes)) {
    out << "WININIT.INI: cannot read " << iniPath << ": " << Reason(s) << "\n";
    ++tally.kept;
    return tally;
  }
  out << "WININIT.INI " << iniPath << ":\n";
  const std::string text(bytes.begin(), bytes.end());
  std::vector<std::string> keptLines;
  bool inRename = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = Trimmed(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      inRename = EqualNoCase(line, "[rename]");
      continue;
    }
    if (!inRename) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) {
      out << "  Skipped " << Quote(line) << ": not a rename line\n";
      continue;
    }
    const std::string dest = Trimmed(line.substr(0, eq));
    const std::string src = Trimmed(line.substr(eq + 1));
    // Windows 9x replaces an existing destination: that is how files in
    // use are updated.
    const RenameOutcome r = ApplyDelayedRename(drives, src, EqualNoCase(dest, "NUL") ? std::string() : dest, true);
    if (r.result == RenameResult::Failed) {
      out << "  Kept: " << r.text << "\n";
      keptLines.push_back(line);
      ++tally.kept;
    } else {
      out << "  " << r.text << "\n";
      if (r.result == RenameResult::Done) ++tally.done;
    }
  }

  // The list has been worked: it becomes WININIT.BAK, as Windows leaves it.
  files::FileStatus s = 0;
  if (keptLines.empty()) {
    files::FileInfo old;
    if (drive->Stat(bak, old) == 0) s = files::ForceDeleteFile(*drive, bak);
    if (!s) s = drive->Rename(ini, bak);
  } else {
    std::string rest = "[rename]\r\n";
    for (const auto& l : keptLines) rest += l + "\r\n";
    s = files::WriteWholeFile(*drive, bak, bytes);
    if (!s) {
      s = files::WriteWholeFile(*drive, ini,
                                std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(rest.data()),
                                                              rest.size()));
    }
  }
  if (!s) s = drives.Flush(windowsDir[0]);
  if (s) {
    out << "  Cannot put WININIT.INI aside as WININIT.BAK: " << Reason(s) << "\n";
    ++tally.kept;
  }
  out << "WININIT.INI: " << tally.done << " done, " << tally.kept << " kept for the next start\n";
  return tally;
}

}  // namespace zarnix::platform
