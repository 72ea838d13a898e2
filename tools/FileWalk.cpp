/*
 * Walks one folder tree through a drive's file service and adds a work line for each file the
 * options' kind accepts, and for temporary walks for each folder too. WalkFolder builds one Walker
 * per call. Walker::Walk recurses and shares the output vector, the options and one entry counter
 * across the whole tree, so the depth and entry bounds hold for the walk as a whole. Lines come
 * out in walk order; SortWorkLines puts them in the list's order.
 */
#include "tools/FileWalk.h"

#include <algorithm>
#include <cctype>

#include "platform/files/WinNames.h"
#include "tools/ToolMachine.h"

namespace zarnix::tools {
namespace files = platform::files;

namespace {

class Walker {
 public:
  Walker(files::DriveFiles& drive, ToolMachine& machine, const WalkOptions& o, std::vector<WorkLine>& out)
      : drive_(drive), machine_(machine), o_(o), out_(out) {}

  // Walks one folder; true when every entry below it was taken (what lets a
  // temporary folder be listed as a whole).
  bool Walk(const std::string& path, int depth) {
    // Past the depth bound, on cancel, or when the folder cannot be listed, the folder counts as
    // not wholly taken, so a temporary walk gives no line for it or any folder above it.
    if (Cancelled() || depth > kMaxWalkDepth) return false;
    std::vector<files::FileInfo> entries;
    if (drive_.List(path, entries) != 0) return false;
    const bool top = depth == 0;
    bool everythingTaken = true;
    // Subfolders are walked only after every file of this folder. Their pointers stay valid
    // because entries is not changed until this call returns.
    std::vector<const files::FileInfo*> subfolders;
    for (const files::FileInfo& e : entries) {
      // visited_ counts entries over the whole walk, not per folder, so 4,000,000 entries anywhere
      // end every level of it.
      if (Cancelled() || ++visited_ > kMaxWalkEntries) return false;
      if (visited_ % 256 == 0 && o_.pump) o_.pump();
      // A name that CleanLongName refuses or would change is skipped, and the folder then counts
      // as not wholly taken.
      if (!WindowsCanHold(e.name)) {
        everythingTaken = false;
        continue;
      }
      const std::string full = path + "\\" + e.name;
      if (e.isFolder) {
        if (e.name == "RECYCLED") {
          everythingTaken = false;
        } else {
          subfolders.push_back(&e);
        }
        continue;
      }
      if (Masked(e, top)) {
        everythingTaken = false;
        continue;
      }
      if (TakeFile(e, full)) {
        Add(full, e);
      } else {
        everythingTaken = false;
      }
    }
    for (const files::FileInfo* f : subfolders) {
      const std::string full = path + "\\" + f->name;
      const std::size_t mark = out_.size();
      const bool whole = Walk(full, depth + 1);
      // Temporary walks only. A system folder at the top is never listed and keeps its parent from
      // counting as whole. Any other folder is listed only when its whole tree was taken and the
      // folder itself is a week old. A subfolder holding one file that is held open makes Walk
      // return false, so neither it nor any folder above it gets a line.
      if (o_.kind == WalkKind::TemporaryFiles && !(top && (f->attributes & files::kAttrSystem))) {
        if (whole && OldEnough(*f) && !Cancelled()) {
          // The folder's line goes before its contents, as path order puts it.
          out_.insert(out_.begin() + static_cast<std::ptrdiff_t>(mark), LineOf(full, *f));
        } else {
          everythingTaken = false;
        }
      } else if (o_.kind == WalkKind::TemporaryFiles) {
        everythingTaken = false;
      }
      if (top) {
        if (o_.topFolderDone) o_.topFolderDone();
        if (o_.pump) o_.pump();
      }
      if (Cancelled()) return false;
    }
    return everythingTaken;
  }

 private:
  bool Cancelled() const { return o_.cancelled && o_.cancelled(); }

  static bool WindowsCanHold(const std::string& name) {
    std::string cleaned;
    return files::CleanLongName(name, cleaned) == 0 && cleaned == name;
  }

  // Large and Internet temporary files leave system files out everywhere;
  // temporary files only at the top of the folder.
  bool Masked(const files::FileInfo& e, bool top) const {
    const bool system = (e.attributes & files::kAttrSystem) != 0;
    if (o_.kind == WalkKind::TemporaryFiles) return system && top;
    return system;
  }

  // startTime 1,000,000 and modified 395,200 differ by 604,800, exactly kWeekSeconds, so the entry
  // is old enough; one second newer is not.
  bool OldEnough(const files::FileInfo& e) const { return o_.startTime - e.times.modified >= kWeekSeconds; }

  // LargeFiles compares size only. The two temporary kinds ask the machine whether the full path
  // is held open, and TemporaryFiles also needs the week's age.
  bool TakeFile(const files::FileInfo& e, const std::string& full) {
    switch (o_.kind) {
      case WalkKind::LargeFiles:
        return e.size > o_.largerThanBytes;
      case WalkKind::InternetTemporaryFiles:
        return !machine_.HeldOpen(full);
      case WalkKind::TemporaryFiles:
        return OldEnough(e) && !machine_.HeldOpen(full);
    }
    return false;
  }

  WorkLine LineOf(const std::string& full, const files::FileInfo& e) const {
    WorkLine w;
    w.path = full;
    w.date = FileDate(e.times.modified);
    w.isFolder = e.isFolder;
    // Folders carry no size in either column. A file's size in units goes through SizeUnits with
    // the walked drive's bytesPerSector.
    w.sizeUnits = e.isFolder ? 0 : SizeUnits(e.size, o_.bytesPerSector);
    w.bytes = e.isFolder ? 0 : e.size;
    w.modified = e.times.modified;
    return w;
  }

  void Add(const std::string& full, const files::FileInfo& e) { out_.push_back(LineOf(full, e)); }

  files::DriveFiles& drive_;
  ToolMachine& machine_;
  const WalkOptions& o_;
  std::vector<WorkLine>& out_;
  std::int64_t visited_ = 0;
};

std::string Upper(const std::string& s) {
  std::string u = s;
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

}  // namespace

void WalkFolder(files::DriveFiles& drive, ToolMachine& machine, const std::string& folder, const WalkOptions& options,
                std::vector<WorkLine>& out) {
  Walker w(drive, machine, options, out);
  w.Walk(folder, 0);
}

// The tab sorts below every printable character, so "C:\A" plus its date comes before "C:\A\B" and
// "C:\AB": a folder's line precedes its contents. Upper-casing makes paths that differ only in
// case compare equal up to the date.
std::string WorkLineSortKey(const WorkLine& line) { return Upper(line.path + "\t" + line.date); }

void SortWorkLines(std::vector<WorkLine>& lines) {
  // Stable, so lines with equal keys keep the order they were given.
  std::stable_sort(lines.begin(), lines.end(),
                   [](const WorkLine& a, const WorkLine& b) { return WorkLineSortKey(a) < WorkLineSortKey(b); });
}

}  // namespace zarnix::tools
