/*
 * Runs the `recycle` commands on the machine's drives: list and empty over drive letters (every
 * drive of the machine when none is named), and restore over full Windows paths. Each run makes
 * one Drives object, which opens a drive at most once and flushes whatever is still open when it
 * goes out of scope; empty and restore also flush after each drive they change, so that a failed
 * flush is reported. Items are paired with their letter and recycle folder name as ItemOnDrive,
 * which PrintItems writes as tab-separated lines or a JSON array. Malformed words stop the run
 * with 2 before any drive opens; a failure on one drive sets 1 and the other drives still go on.
 */
#include "platform/MachineToolRecycle.h"

#include <ctime>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <system_error>

#include "platform/ProgramOptions.h"
#include "platform/files/OpenDrive.h"
#include "platform/files/RecycleBin.h"
#include "platform/files/WinNames.h"
#include "platform/machine/VolumeAccess.h"

namespace zarnix::platform {

namespace {

namespace files = platform::files;

constexpr const char* kProgram = "zarnix-machine";

// 'D' gives "D:".
std::string Letter(char letter) { return std::string(1, letter) + ":"; }

// "2026-12-14 18:59:48" in the machine's local time, as Windows shows it.
std::string LocalTimeText(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  char buf[32] = {};
  // Either a time that cannot be broken down or text that does not fit the buffer gives "?", so a
  // column is never left blank.
  if (localtime_r(&t, &local) == nullptr || std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local) == 0) {
    return "?";
  }
  return buf;
}

// The JSON form: UTC, ISO 8601 with a trailing Z (0 gives "1970-01-01T00:00:00Z"), and an empty
// string where conversion fails.
std::string UtcTimeText(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm utc{};
  char buf[32] = {};
  if (gmtime_r(&t, &utc) == nullptr || std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0) return {};
  return buf;
}

struct ItemOnDrive {
  char letter = 0;
  std::string folder;  // the recycle folder's name on that drive
  files::RecycledItem item;

  // Letter D, folder R and stored name x give "D:\R\x", the form restore accepts back.
  std::string ItemPath() const { return Letter(letter) + "\\" + folder + "\\" + item.storedName; }
  // originalPath is joined straight after "D:" with no separator added.
  std::string OriginalPath() const { return Letter(letter) + item.originalPath; }
};

// "deleted" keeps the raw seconds next to their UTC text.
nlohmann::json Json(const ItemOnDrive& i) {
  return {{"drive", Letter(i.letter)},        {"original", i.OriginalPath()},
          {"item", i.ItemPath()},             {"deleted", i.item.deletedAt},
          {"deletedUtc", UtcTimeText(i.item.deletedAt)}, {"size", i.item.size},
          {"folder", i.item.isFolder}};
}

// The text columns follow the order given in list's help; an empty vector prints "[]" as JSON and
// nothing as text.
void PrintItems(const std::vector<ItemOnDrive>& items, bool json, std::ostream& out) {
  if (json) {
    nlohmann::json all = nlohmann::json::array();
    for (const ItemOnDrive& i : items) all.push_back(Json(i));
    out << all.dump() << "\n";
    return;
  }
  for (const ItemOnDrive& i : items) {
    out << i.OriginalPath() << "\t" << LocalTimeText(i.item.deletedAt) << "\t" << i.item.size << "\t"
        << (i.item.isFolder ? "folder" : "file") << "\t" << i.ItemPath() << "\n";
  }
}

// The machine's drives opened one at a time, each kept open for the
// command (an image's lock with it) and flushed before it is let go.
class Drives {
 public:
  Drives(const Machine& machine, const HostDevicePaths& hostPaths) : machine_(machine), access_(hostPaths) {}
  // Flush results are dropped here; the commands that write call Flush themselves, so that a
  // failure there reaches err.
  ~Drives() {
    for (auto& [letter, drive] : open_) (void)drive->Flush();
  }

  // A letter already open is returned as it is, whatever writable asks now; errors from opening
  // carry the letter as their prefix.
  Result<files::DriveFiles*> Open(char letter, bool writable) {
    if (auto it = open_.find(letter); it != open_.end()) return it->second.get();
    const DriveBacking* backing = machine_.Drive(letter);
    if (backing == nullptr) return Error::WithCode(ENOENT, "the machine has no drive " + Letter(letter));
    files::DriveOpenOptions options;
    options.writable = writable;
    auto opened = files::OpenDriveFiles(access_, *backing, options);
    if (!opened) return opened.release_error().Prefixed(Letter(letter));
    files::DriveFiles* drive = opened->get();
    // The map takes ownership; the pointer returned stays valid until the Drives object is
    // destroyed.
    open_[letter] = opened.release_value();
    return drive;
  }

  // A letter never opened has nothing to flush and counts as done.
  Result<void> Flush(char letter) {
    if (auto it = open_.find(letter); it != open_.end()) {
      if (const files::FileStatus st = it->second->Flush()) return Error::FromErrno(st, Letter(letter) + " flush");
    }
    return Ok();
  }

 private:
  const Machine& machine_;
  VolumeAccess access_;
  std::map<char, std::unique_ptr<files::DriveFiles>> open_;
};

// The drives named, or all of the machine's; nullopt after reporting a
// word that names no drive of the machine.
std::optional<std::vector<char>> DriveLetters(const std::vector<std::string>& words, const Machine& machine,
                                              std::ostream& err) {
  std::vector<char> letters;
  if (words.empty()) {
    // With no words, the order is that of the machine's drive map.
    for (const auto& [letter, backing] : machine.Config().drives) letters.push_back(letter);
    return letters;
  }
  for (const std::string& w : words) {
    const char letter = ParseDriveLetter(w);
    if (!letter || !IsUsableDriveLetter(letter)) {
      ReportError(err, kProgram, "\"" + w + "\" is not a drive letter (use A or C to Z)");
      return std::nullopt;
    }
    if (machine.Drive(letter) == nullptr) {
      ReportError(err, kProgram, "the machine has no drive " + Letter(letter));
      return std::nullopt;
    }
    letters.push_back(letter);
  }
  return letters;
}

// FileStatus values are errno codes, so the generic category gives their text.
std::string ErrnoText(files::FileStatus st) { return std::generic_category().message(st); }

// A drive's recycle folder as the commands meet it: the drive opened and
// the folder's items read, or what stood in the way reported (nullptr).
files::DriveFiles* OpenRecycled(char letter, bool writable, Drives& drives, std::vector<files::RecycledItem>& items,
                                std::ostream& err) {
  auto drive = drives.Open(letter, writable);
  if (!drive) {
    ReportError(err, kProgram, drive.error().message);
    return nullptr;
  }
  // A drive that opens but whose folder cannot be read counts as failed too: the caller gets
  // nullptr either way, the reason already written to err.
  if (const files::FileStatus st = files::ListRecycled(**drive, items)) {
    ReportError(err, kProgram, Letter(letter) + " recycle folder cannot be read: " + ErrnoText(st));
    return nullptr;
  }
  return *drive;
}

// A drive that fails sets status 1 while the rest are still listed; all items are printed once, at
// the end, drive by drive in the order of letters.
int List(const std::vector<char>& letters, bool json, Drives& drives, std::ostream& out, std::ostream& err) {
  std::vector<ItemOnDrive> all;
  int status = kExitOk;
  for (char letter : letters) {
    std::vector<files::RecycledItem> items;
    files::DriveFiles* drive = OpenRecycled(letter, false, drives, items, err);
    if (drive == nullptr) {
      status = kExitFailed;
      continue;
    }
    for (files::RecycledItem& i : items) all.push_back({letter, drive->RecycleFolderName(), std::move(i)});
  }
  PrintItems(all, json, out);
  return status;
}

int Empty(const std::vector<char>& letters, bool json, Drives& drives, std::ostream& out, std::ostream& err) {
  std::vector<ItemOnDrive> all;
  int status = kExitOk;
  for (char letter : letters) {
    auto drive = drives.Open(letter, true);
    if (!drive) {
      ReportError(err, kProgram, drive.error().message);
      status = kExitFailed;
      continue;
    }
    std::vector<files::RecycledItem> removed;
    const files::FileStatus st = files::EmptyRecycled(**drive, &removed);
    // Items are recorded before the status is checked, so when emptying stops partway the JSON
    // still shows what went; text shows only the count.
    for (files::RecycledItem& i : removed) all.push_back({letter, (*drive)->RecycleFolderName(), std::move(i)});
    if (st) {
      ReportError(err, kProgram, Letter(letter) + " recycle folder not emptied: " + ErrnoText(st));
      status = kExitFailed;
    }
    // A flush per drive, so a write-back that fails is told for that drive instead of dropped by
    // ~Drives.
    if (auto flushed = drives.Flush(letter); !flushed) {
      ReportError(err, kProgram, flushed.error().message);
      status = kExitFailed;
    }
  }
  if (json) {
    PrintItems(all, true, out);
  } else {
    out << "Removed " << all.size() << " item(s)\n";
  }
  return status;
}

// Whether the components of a and b name the same path to Windows.
bool SamePath(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!files::SameName(a[i], b[i])) return false;
  }
  return true;
}

// The item a restore word names on its drive: the item's own path in the
// recycle folder, else the original path (the latest deletion from there).
const files::RecycledItem* FindItem(const std::vector<files::RecycledItem>& items, const std::string& folder,
                                    const std::vector<std::string>& parts) {
  // A two-part word whose first part is the recycle folder is tried as an item path first
  // ("D:\R\x" with folder R looks for stored name x); with no match it is still tried as an
  // original path.
  if (parts.size() == 2 && files::SameName(parts[0], folder)) {
    for (const files::RecycledItem& i : items) {
      if (files::SameName(i.storedName, parts[1])) return &i;
    }
  }
  const files::RecycledItem* found = nullptr;
  for (const files::RecycledItem& i : items) {
    std::vector<std::string> original;
    // An original path that cannot be split never matches.
    if (files::SplitWindowsPath(i.originalPath, original) != 0 || !SamePath(original, parts)) continue;
    // With >=, of two deletions at the same second the one later in the list wins.
    if (found == nullptr || i.deletedAt >= found->deletedAt) found = &i;
  }
  return found;
}

int Restore(const std::vector<std::string>& paths, bool json, const Machine& machine, Drives& drives,
            std::ostream& out, std::ostream& err) {
  // Every word is checked before anything moves.
  struct Wanted {
    char letter;
    std::string word;
    std::vector<std::string> parts;
  };
  std::vector<Wanted> wanted;
  for (const std::string& p : paths) {
    // Short-circuiting keeps the p[2] test below in range: letter is nonzero only when p has at
    // least three characters.
    const char letter = p.size() >= 3 && p[1] == ':' ? ParseDriveLetter(p.substr(0, 2)) : '\0';
    std::vector<std::string> parts;
    if (!letter || !IsUsableDriveLetter(letter) || (p[2] != '\\' && p[2] != '/') ||
        files::SplitWindowsPath(p.substr(2), parts) != 0 || parts.empty()) {
      ReportError(err, kProgram, "\"" + p + "\" is not a full path of a file (like D:\\Folder\\name.txt)");
      return kExitUsage;
    }
    if (machine.Drive(letter) == nullptr) {
      ReportError(err, kProgram, "the machine has no drive " + Letter(letter));
      return kExitUsage;
    }
    wanted.push_back({letter, p, std::move(parts)});
  }
  std::vector<ItemOnDrive> restored;
  int status = kExitOk;
  for (const Wanted& w : wanted) {
    std::vector<files::RecycledItem> items;
    // The folder is read again for every word, so a second word on the same drive sees the folder
    // as the first restore left it.
    files::DriveFiles* drive = OpenRecycled(w.letter, true, drives, items, err);
    if (drive == nullptr) {
      status = kExitFailed;
      continue;
    }
    const std::string folder = drive->RecycleFolderName();
    const files::RecycledItem* item = FindItem(items, folder, w.parts);
    if (item == nullptr) {
      ReportError(err, kProgram, "nothing from " + w.word + " is in the recycle folder of " + Letter(w.letter));
      status = kExitFailed;
      continue;
    }
    ItemOnDrive found{w.letter, folder, *item};
    const files::FileStatus st = files::RestoreRecycled(*drive, item->storedName);
    // EEXIST means the original path is taken: the item stays recycled, status is 1, and the other
    // words still go on.
    if (st == EEXIST) {
      ReportError(err, kProgram,
                  "cannot restore " + found.OriginalPath() + ": something of that name is there; it is left as it is");
      status = kExitFailed;
    } else if (st) {
      ReportError(err, kProgram, "cannot restore " + found.OriginalPath() + ": " + ErrnoText(st));
      status = kExitFailed;
    } else {
      restored.push_back(std::move(found));
    }
    // Flushed after every word, even one whose restore failed.
    if (auto flushed = drives.Flush(w.letter); !flushed) {
      ReportError(err, kProgram, flushed.error().message);
      status = kExitFailed;
    }
  }
  // Only the items actually restored are printed.
  if (json) {
    PrintItems(restored, true, out);
  } else {
    for (const ItemOnDrive& i : restored) out << "Restored " << i.OriginalPath() << "\n";
  }
  return status;
}

}  // namespace

void DeclareRecycleCommand(CLI::App& app, RecycleWords& w) {
  CLI::App* recycle = app.add_subcommand(
      "recycle", "The drives' recycle folders: what the program's deletes sent there, restored or removed for good");
  recycle->require_subcommand(1);
  CLI::App* list = recycle->add_subcommand(
      "list", "List the recycled items: original path, date deleted, size in bytes, file or folder, item path");
  CLI::App* restore = recycle->add_subcommand(
      "restore", "Move items back to where they were deleted from; never over something that is there now");
  CLI::App* empty = recycle->add_subcommand("empty", "Delete the recycled items for good");
  // The three commands share targets; since exactly one is parsed, only its words fill it.
  for (CLI::App* sub : {list, empty}) {
    sub->add_option("DRIVE", w.targets, "The drive letters (default: every drive of the machine)");
  }
  restore
      ->add_option("PATH", w.targets,
                   "The original path (D:\\Folder\\name.txt; the latest deletion from there), or the item's path "
                   "in the recycle folder as list shows it")
      ->required();
  for (CLI::App* sub : {list, restore, empty}) sub->add_flag("--json", w.json, "Print the items as JSON");
}

int RunRecycleCommand(CLI::App& app, const RecycleWords& w, const Machine& machine, const HostDevicePaths& hostPaths,
                      std::ostream& out, std::ostream& err) {
  // require_subcommand(1) on recycle makes front() the one command parsed.
  const std::string command = app.get_subcommand("recycle")->get_subcommands().front()->get_name();
  Drives drives(machine, hostPaths);
  // restore checks its own words as paths, so it never goes through DriveLetters.
  if (command == "restore") return Restore(w.targets, w.json, machine, drives, out, err);
  const auto letters = DriveLetters(w.targets, machine, err);
  if (!letters) return kExitUsage;
  if (command == "empty") return Empty(*letters, w.json, drives, out, err);
  // Anything but restore and empty is list.
  return List(*letters, w.json, drives, out, err);
}

}  // namespace zarnix::platform
