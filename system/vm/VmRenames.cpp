#include "system/vm/VmRenames.h"

#include <algorithm>
#include <vector>

#include "infra/ErrorState.h"
#include "infra/MachineFiles.h"
#include "infra/Messages.h"
#include "infra/Settings.h"
#include "infra/TextRoutines.h"
#include "platform/Registry.h"
#include "platform/boot/DelayedRenames.h"

namespace zarnix::system::vm {
namespace {

using platform::RegRoot;

constexpr const char* kMustRestartText = "You must restart your system before\rbeginning this operation.";

std::vector<std::string> OwnLines(Infra& infra) {
  std::vector<std::string> lines;
  if (!ReadPagingSetting(infra, kOwnWininitLinesSetting, lines)) lines.clear();
  return lines;
}

// The next free "Zarnix setup <n>": values keep their order of addition,
// and the start-up applies them in that order.
std::string NextRequestName(platform::Registry& reg) {
  int highest = 0;
  const std::string prefix = kOwnRenamePrefix;
  for (const std::string& name : reg.ValueNames(RegRoot::LocalMachine, platform::kFileRenameOperationsKey)) {
    if (name.rfind(prefix, 0) != 0) continue;
    highest = std::max(highest, static_cast<int>(std::min<std::int64_t>(LeadingNumber(name.substr(prefix.size())), 1 << 30)));
  }
  return prefix + std::to_string(highest + 1);
}

bool ScheduleNtRename(Infra& infra, VmSetupState& s, const std::string& oldPath, const std::string& newPath) {
  platform::Registry* reg = infra.services.registry;
  if (reg == nullptr || reg->CreateKey(RegRoot::LocalMachine, platform::kFileRenameOperationsKey) != platform::kRegOk) {
    SetRegistryFault(infra.Errors, "RN");
    return false;
  }
  // MOVEFILE_REPLACE_EXISTING is written as the "!" before the target.
  const std::vector<std::string> pair = {"\\??\\" + oldPath, newPath.empty() ? std::string() : "!\\??\\" + newPath};
  if (reg->SetValue(RegRoot::LocalMachine, platform::kFileRenameOperationsKey, NextRequestName(*reg),
                    platform::RegValue::Multi(pair)) != platform::kRegOk) {
    SetRegistryFault(infra.Errors, "RN");
    return false;
  }
  s.RenamesPending = true;
  return true;
}

bool SameText(const std::string& a, const std::string& b) { return UpperAscii(a) == UpperAscii(b); }

std::string TrimmedLine(std::string line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ' || line.back() == '\t')) {
    line.pop_back();
  }
  const auto first = line.find_first_not_of(" \t");
  return first == std::string::npos ? std::string() : line.substr(first);
}

// A start-up copy line the volume pass wrote for the drive: it names the
// copy folder or the drive's "ZARN.TMP".
bool IsCopyLine(const std::string& line, const VmSetupState& s) {
  if (s.DriveRoot.empty()) return false;
  const std::string upper = UpperAscii(line);
  return upper.find(UpperAscii(s.VmCopyFolder) + "\\") != std::string::npos ||
         upper.find(UpperAscii(s.DriveRoot + "ZARN.TMP")) != std::string::npos;
}

void WithdrawWininitLines(Infra& infra, const VmMachine& m, const VmSetupState& s) {
  FileService* files = infra.services.files;
  if (files == nullptr) return;
  const std::string path = WininitPath(m);
  std::string text;
  std::vector<std::string> own = OwnLines(infra);
  if (files->ReadAll(path, text) == 0) {
    std::string kept;
    bool othersLeft = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::size_t end = text.find('\n', pos);
      end = end == std::string::npos ? text.size() : end + 1;
      const std::string raw = text.substr(pos, end - pos);
      pos = end;
      const std::string line = TrimmedLine(raw);
      const auto mine = std::find_if(own.begin(), own.end(), [&](const std::string& o) { return SameText(o, line); });
      if (mine != own.end()) {
        own.erase(mine);  // one written line takes back one line
        continue;
      }
      if (!line.empty() && IsCopyLine(line, s)) continue;
      kept += raw;
      if (!line.empty() && !SameText(line, "[rename]")) othersLeft = true;
    }
    if (!othersLeft) {
      ForceDelete(infra, path);
    } else if (kept != text && files->WriteAll(path, kept) != 0) {
      AddErrorSource(infra.Errors, "SC");
    }
  }
  SaveListSetting(infra, kOwnWininitLinesSetting, {});
}

}  // namespace

std::string WininitPath(const VmMachine& m) { return m.WindowsDir + "\\WININIT.INI"; }

bool AppendWininitLine(Infra& infra, const VmMachine& m, VmSetupState& s, const std::string& line) {
  FileService* files = infra.services.files;
  const std::string path = WininitPath(m);
  std::string text;
  const std::int32_t read = files == nullptr ? 6 : files->ReadAll(path, text);
  if (read != 0 && read != 2) text.clear();
  if (text.empty()) {
    text = "[rename]\r\n";
    s.RenamesPending = true;
  } else if (text.back() != '\n') {
    text += "\r\n";
  }
  text += line + "\r\n";
  if (files == nullptr || (read != 0 && read != 2) || files->WriteAll(path, text) != 0) {
    if (infra.Errors.ErrorText.empty()) infra.Errors.ErrorText = "Open failed";
    ErrTrap(infra.Errors, "WININIT.INI", 0);
    return false;
  }
  std::vector<std::string> own = OwnLines(infra);
  own.push_back(line);
  SaveListSetting(infra, kOwnWininitLinesSetting, own);
  return true;
}

bool ScheduleRename(Infra& infra, const VmMachine& m, VmSetupState& s, const std::string& oldPath,
                    const std::string& newPath) {
  if (newPath.empty() && !FileExists(infra, oldPath)) return true;
  if (m.IsWinNT) return ScheduleNtRename(infra, s, oldPath, newPath);
  const bool ok =
      AppendWininitLine(infra, m, s, newPath.empty() ? "NUL=" + oldPath : UpperAscii(newPath) + "=" + oldPath);
  if (ok) s.RenamesPending = true;
  return ok;
}

bool CheckPendingRestart(Infra& infra, const VmMachine& m) {
  bool pending = false;
  if (m.IsWinNT) {
    if (platform::Registry* reg = infra.services.registry) {
      // Both places the machine's start-up carries out.
      pending = !reg->ValueNames(RegRoot::LocalMachine, platform::kFileRenameOperationsKey).empty() ||
                reg->GetValue(RegRoot::LocalMachine, platform::kSessionManagerKey, platform::kPendingRenamesValue)
                    .has_value();
    }
  } else {
    pending = FileExists(infra, WininitPath(m));
  }
  if (pending) ShowMsg(infra, kMustRestartText);
  return pending;
}

void WithdrawOwnRenames(Infra& infra, const VmMachine& m, const VmSetupState& s) {
  if (platform::Registry* reg = infra.services.registry) {
    const std::string prefix = kOwnRenamePrefix;
    for (const std::string& name : reg->ValueNames(RegRoot::LocalMachine, platform::kFileRenameOperationsKey)) {
      if (name.rfind(prefix, 0) != 0) continue;
      if (reg->DeleteValue(RegRoot::LocalMachine, platform::kFileRenameOperationsKey, name) != platform::kRegOk) {
        SetRegistryFault(infra.Errors, "SC");
      }
    }
    // The key exists only to carry requests: left empty it would be the
    // one trace of a setup that was taken back.
    if (reg->ValueNames(RegRoot::LocalMachine, platform::kFileRenameOperationsKey).empty() &&
        reg->SubKeyNames(RegRoot::LocalMachine, platform::kFileRenameOperationsKey).empty()) {
      reg->DeleteKey(RegRoot::LocalMachine, platform::kFileRenameOperationsKey);
    }
  }
  if (!m.IsWinNT) WithdrawWininitLines(infra, m, s);
}

}  // namespace zarnix::system::vm
