#include "system/vm/ApplyPagingTable.h"

#include <vector>

#include "infra/ErrorState.h"
#include "infra/MachineFiles.h"
#include "infra/Settings.h"
#include "infra/TextRoutines.h"
#include "ntfs/PagingFiles.h"
#include "platform/IniDocument.h"
#include "platform/Registry.h"
#include "system/vm/VmRenames.h"

namespace zarnix::system::vm {
namespace {

std::string SystemIniPath(const VmMachine& m) { return m.WindowsDir + "\\SYSTEM.INI"; }

bool IsFullPath(const std::string& path) { return path.size() > 3 && path[1] == ':' && path[2] == '\\'; }

// The paging file Windows keeps in the root of a drive named without a file.
std::string DefaultPagingFileOf(const VmMachine& m, int index) {
  return std::string(1, LetterOfPagingIndex(index)) + (m.IsWinNT ? ":\\pagefile.sys" : ":\\WIN386.SWP");
}

// An entry that came in naming only its drive and was given a file name
// since (the page names "pagefile.sys" on every row) goes back to naming
// the drive when that file is not there: Windows then makes its own file
// on the drive instead of being pointed at one that does not exist. A name
// that is no full path (the 9x page's "C:") names no file at all.
void ClearMissingFileNames(Infra& infra, PagingTable& table) {
  for (int i = kFirstPagingDrive; i <= kLastPagingDrive; ++i) {
    PagingEntry& e = table[static_cast<std::size_t>(i)];
    if (e.Kind == kPagingNone || e.Root.empty() || e.Path.empty()) continue;
    if (!IsFullPath(e.Path) || !FileExists(infra, e.Path)) e.Path.clear();
  }
}

bool WriteNt(Infra& infra, const PagingTable& table) {
  platform::Registry* reg = infra.services.registry;
  if (reg == nullptr) {
    SetRegistryFault(infra.Errors, "SP");
    return false;
  }
  reg->CreateKey(platform::RegRoot::LocalMachine, ntfs::kMemoryManagementKey);
  const std::vector<PagingEntry> entries(table.begin() + kFirstPagingDrive, table.end());
  return ntfs::WritePagingFiles(*reg, entries, infra.Errors);
}

bool Write9x(Infra& infra, const VmMachine& m, const PagingTable& table) {
  FileService* files = infra.services.files;
  std::string text;
  const std::int32_t read = files == nullptr ? 6 : files->ReadAll(SystemIniPath(m), text);
  if (read != 0 && read != 2) {
    SetRegistryFault(infra.Errors, "SP");
    return false;
  }
  platform::IniDocument ini = platform::IniDocument::Parse(text);
  WriteSwapSettings(table, ini);
  // A swap file setting that did not reach system.ini is a failure: the
  // restart would otherwise keep the old configuration silently.
  if (files->WriteAll(SystemIniPath(m), ini.Serialize()) != 0) {
    SetRegistryFault(infra.Errors, "SP");
    return false;
  }
  return true;
}

}  // namespace

bool ReadPagingTableSetting(Infra& infra, const std::string& name, PagingTable& table) {
  std::vector<std::string> lines;
  if (!ReadPagingSetting(infra, name, lines)) return false;
  ReadPagingList(lines, table);
  return true;
}

PagingTable CurrentPagingTable(Infra& infra, const VmMachine& m) {
  PagingTable table{};
  if (m.IsWinNT) {
    std::vector<std::string> lines;
    if (platform::Registry* reg = infra.services.registry) {
      if (const auto v = reg->GetValue(platform::RegRoot::LocalMachine, ntfs::kMemoryManagementKey, "PagingFiles")) {
        lines = v->type == platform::RegType::MultiString ? v->strings : std::vector<std::string>{v->text};
      }
    }
    ReadPagingList(lines, table);
    return table;
  }
  std::string text;
  if (infra.services.files != nullptr) infra.services.files->ReadAll(SystemIniPath(m), text);
  ReadSwapSettings(platform::IniDocument::Parse(text), m.WindowsDir, table);
  return table;
}

bool ApplyPagingTable(Infra& infra, const VmMachine& m, VmSetupState& s, const std::string& listName,
                      std::int64_t minMB, std::int64_t maxMB, const std::string& newPath, bool deleteOthers) {
  PagingTable other{};
  if (!ReadPagingTableSetting(infra, "PagingIn", s.PagingTableIn) || !ReadPagingTableSetting(infra, listName, other)) {
    AddErrorSource(infra.Errors, "SP");
    return false;
  }
  if (listName == "PagingOut") s.PagingTableOut = other;
  PagingTable table = s.PagingTableIn;
  int target = newPath.empty() ? -1 : PagingIndexOfLetter(newPath[0]);
  if (deleteOthers) {
    for (int i = kFirstPagingDrive; i <= kLastPagingDrive; ++i) {
      const auto u = static_cast<std::size_t>(i);
      if (table[u].Kind != kPagingNone) {
        // Windows 9x keeps one swap file: the drive that has it is the target.
        if (!m.IsWinNT && target < 0) target = i;
        continue;
      }
      const PagingEntry& old = other[u];
      if (old.Kind == kPagingNone) continue;
      if (IsFullPath(old.Path)) {
        if (!ScheduleRename(infra, m, s, old.Path, "")) return false;
        continue;
      }
      // A drive-only entry: the file Windows made there by its own name,
      // and the file the pass found on that drive when it is another.
      if (!ScheduleRename(infra, m, s, DefaultPagingFileOf(m, i), "")) return false;
      if (!s.PagingFilePath.empty() && PagingIndexOfLetter(s.PagingFilePath[0]) == i &&
          UpperAscii(s.PagingFilePath) != UpperAscii(DefaultPagingFileOf(m, i)) &&
          !ScheduleRename(infra, m, s, s.PagingFilePath, "")) {
        return false;
      }
    }
  }
  if (!newPath.empty() && target > 0) {
    PagingEntry& e = table[static_cast<std::size_t>(target)];
    e.Kind = kPagingCustom;
    e.MinMB = minMB;
    e.MaxMB = maxMB;
    e.Path = newPath;
    e.Root = newPath.substr(0, 2);
  } else if (newPath.empty()) {
    ClearMissingFileNames(infra, table);
  }
  if (newPath.empty() && !m.IsWinNT && listName == "PagingOut" && target > 0) {
    // A swap file of the target drive other than the one in use is stale.
    const std::string listed = other[static_cast<std::size_t>(target)].Path;
    if (IsFullPath(listed) && UpperAscii(listed) != UpperAscii(s.PagingFilePath) &&
        !ScheduleRename(infra, m, s, listed, "")) {
      return false;
    }
  }
  return m.IsWinNT ? WriteNt(infra, table) : Write9x(infra, m, table);
}

bool ReapplyPagingIn(Infra& infra, const VmMachine& m, VmSetupState& s) {
  return ApplyPagingTable(infra, m, s, "PagingIn", 0, 0, "", true);
}

}  // namespace zarnix::system::vm
