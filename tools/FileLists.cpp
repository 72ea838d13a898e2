#include "tools/FileLists.h"

#include <cctype>

#include "tools/ToolMachine.h"

namespace zarnix::tools {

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
    o.bytesPerSector = 512;
    o.cancelled = progress.cancelled;
    o.pump = progress.pump;
    WalkFolder(**drive, machine, std::string(1, letter) + ":", o, lines);
    if (progress.driveDone) progress.driveDone();
  }
  SortWorkLines(lines);
  return lines;
}

bool IsUnsafeListFolder(const std::string& folder) { return folder.size() <= 4; }

Result<std::vector<WorkLine>> FolderFileLines(ToolMachine& machine, WalkKind kind, const std::string& folder,
                                              const ListProgress& progress) {
  if (IsUnsafeListFolder(folder)) return Error::Invalid("\"" + folder + "\" is no safe folder to list");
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
