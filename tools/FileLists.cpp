/*
 * Builds the work lines of the tools window's file lists. Same-named document copies come from a
 * depth-first walk of each drive. Large files come from WalkFolder, over whole drives or one
 * folder. Analysis lines are turned into work lines and given dates by asking the drive. Drives
 * that machine.Files cannot open are skipped, or reported in the large-file list. ListProgress
 * callbacks are polled for cancellation and pumped during long walks.
 */
#include "tools/FileLists.h"

#include <cctype>
#include <map>

#include "tools/ToolMachine.h"
#include "tools/ToolModes.h"

namespace zarnix::tools {
namespace files = platform::files;

namespace {

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

char LetterOf(const std::string& path) {
  return path.size() > 1 && path[1] == ':' ? static_cast<char>(std::toupper(static_cast<unsigned char>(path[0]))) : '\0';
}

}  // namespace

bool ExtensionMatches(const std::string& name, const std::string& extensions) {
  if (name.size() < 3) return false;
  // The search starts at the second-to-last character, so the final character is never taken as
  // the dot. A leading dot, as in ".profile", gives no extension.
  const std::size_t dot = name.rfind('.', name.size() - 2);
  if (dot == std::string::npos || dot == 0) return false;
  const std::string ext = Upper(name.substr(dot));
  // Each extension in the list must end with a dot: with ".DOC.TXT.", the name "a.doc" looks for
  // ".DOC." and matches.
  const std::size_t at = extensions.find(ext + ".");
  return at != std::string::npos;
}

std::vector<FoundCopy> DocumentCopies(ToolMachine& machine, const std::vector<char>& drives,
                                      const std::string& extensions, const ListProgress& progress) {
  auto cancelled = [&] { return progress.cancelled && progress.cancelled(); };
  std::vector<FoundCopy> found;
  const std::string windowsFolder = machine.WindowsFolder();
  for (char letter : drives) {
    if (cancelled()) break;
    auto drive = machine.Files(letter, false);
    if (!drive.ok()) continue;
    // The Windows folder of the Windows drive holds the system's own
    // copies; a folder of its exact name is passed by at any depth.
    const std::string skipFolder =
        LetterOf(windowsFolder) == letter && windowsFolder.size() > 3 ? windowsFolder.substr(3) : std::string();
    // pending is used as a stack, so folders are walked depth first, going at most kMaxWalkDepth
    // levels below the root.
    std::vector<std::pair<std::string, int>> pending{{std::string(1, letter) + ":", 0}};
    std::int64_t visited = 0;
    while (!pending.empty() && !cancelled()) {
      auto [folder, depth] = pending.back();
      pending.pop_back();
      std::vector<files::FileInfo> entries;
      if ((*drive)->List(folder, entries) != 0) continue;
      for (const files::FileInfo& e : entries) {
        if (++visited % 256 == 0 && progress.pump) progress.pump();
        // Past kMaxWalkEntries, the rest of the current folder is cut. Later pending folders are
        // still listed, but each stops at its first entry.
        if (visited > kMaxWalkEntries) break;
        // Folders and system files are never reported. Only folders are descended into, except dot
        // names, RECYCLED and the Windows folder's name.
        if (e.isFolder || (e.attributes & files::kAttrSystem)) {
          if (e.isFolder && !e.name.empty() && e.name[0] != '.' && e.name != "RECYCLED" &&
              (skipFolder.empty() || e.name != skipFolder) && depth < kMaxWalkDepth) {
            pending.emplace_back(folder + "\\" + e.name, depth + 1);
          }
          continue;
        }
        if (e.attributes & (files::kAttrReadOnly | files::kAttrHidden)) continue;
        const std::string upper = Upper(e.name);
        if (upper == "LICENSE.DOC" || upper == "LICENSE.TXT" || upper == "README.DOC" || upper == "README.TXT") continue;
        if (!ExtensionMatches(e.name, extensions)) continue;
        found.push_back({e.name, folder, e.times.modified, e.size});
      }
    }
    if (progress.driveDone) progress.driveDone();
  }
  // Copies share their exact name; case tells names apart here.
  std::map<std::string, std::vector<const FoundCopy*>> byName;
  // These pointers stay valid because found is not changed after this. Groups come out in name
  // order, each holding every copy of that name.
  for (const FoundCopy& f : found) byName[f.name].push_back(&f);
  std::vector<FoundCopy> copies;
  for (const auto& [name, all] : byName) {
    if (all.size() < 2) continue;
    for (const FoundCopy* f : all) copies.push_back(*f);
  }
  return copies;
}

std::vector<WorkLine> LargeFileLines(ToolMachine& machine, const std::vector<char>& drives,
                                     std::uint64_t largerThanBytes, const ListProgress& progress,
                                     std::vector<UnsearchedDrive>* unsearched) {
  std::vector<WorkLine> lines;
  for (char letter : drives) {
    if (progress.cancelled && progress.cancelled()) break;
    auto drive = machine.Files(letter, false);
    if (!drive.ok()) {
      if (unsearched) unsearched->push_back({letter, drive.error().message});
      continue;
    }
    WalkOptions o;
    o.kind = WalkKind::LargeFiles;
    o.largerThanBytes = largerThanBytes;
    // Sizes in this list are always counted in 512-byte units, whatever the drive's sector size.
    o.bytesPerSector = 512;
    o.cancelled = progress.cancelled;
    o.pump = progress.pump;
    WalkFolder(**drive, machine, std::string(1, letter) + ":", o, lines);
    if (progress.driveDone) progress.driveDone();
  }
  SortWorkLines(lines);
  return lines;
}

std::vector<WorkLine> AnalysisWorkLines(ToolMachine& machine, bool isNtfs, std::vector<AnalysisLine>& lines) {
  std::vector<WorkLine> out;
  for (AnalysisLine& a : lines) {
    WorkLine w;
    w.path = a.path + a.annotation;
    w.isFolder = a.isFolder;
    w.sizeUnits = a.sizeSectors;
    // Paths carrying '<' are engine names, not real files, so they are never looked up. A
    // successful stat also writes the time back into the caller's line. On FAT, a file that can no
    // longer be found is dropped; NTFS keeps it without a date.
    if (a.path.find('<') == std::string::npos && a.modified == 0) {
      auto drive = machine.Files(LetterOf(a.path), false);
      files::FileInfo info;
      if (drive.ok() && (*drive)->Stat(a.path, info) == 0) {
        a.modified = info.times.modified;
        w.bytes = info.isFolder ? 0 : info.size;
      } else if (!isNtfs) {
        continue;
      }
    }
    w.modified = a.modified;
    w.date = FileDate(a.modified);
    out.push_back(std::move(w));
  }
  return out;
}

// Four characters or fewer, such as "D:\" or "D:\A", count as unsafe.
bool IsUnsafeListFolder(const std::string& folder) { return folder.size() <= 4; }

Result<std::vector<WorkLine>> FolderFileLines(ToolMachine& machine, WalkKind kind, const std::string& folder,
                                              const ListProgress& progress) {
  if (IsUnsafeListFolder(folder)) return Error::Invalid("\"" + folder + "\" is no safe folder to list");
  // folder[0] exists, because the check above leaves at least five characters.
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(folder[0])));
  auto drive = machine.Files(letter, false);
  if (!drive.ok()) return drive.release_error();
  std::vector<WorkLine> lines;
  WalkOptions o;
  o.kind = kind;
  o.startTime = machine.StartTime();
  o.bytesPerSector = machine.BytesPerSector(letter);
  o.cancelled = progress.cancelled;
  o.pump = progress.pump;
  WalkFolder(**drive, machine, folder, o, lines);
  SortWorkLines(lines);
  return lines;
}

}  // namespace zarnix::tools
