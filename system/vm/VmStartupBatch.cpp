#include "system/vm/VmStartupBatch.h"

#include "infra/ErrorState.h"
#include "infra/MachineFiles.h"
#include "infra/Paths.h"
#include "infra/Settings.h"
#include "infra/TextRoutines.h"
#include "platform/Registry.h"
#include "system/vm/VmRenames.h"

namespace zarnix::system::vm {
namespace {

using platform::RegRoot;

std::string BootFile(const VmMachine& m, const char* name) { return m.BootDir + name; }

bool Fail(Infra& infra, const std::string& text, const char* tag) {
  if (infra.Errors.ErrorText.empty()) infra.Errors.ErrorText = text;
  ErrTrap(infra.Errors, tag, 0);
  return false;
}

std::string EnvironmentValue(Infra& infra, const char* name) {
  platform::Registry* reg = infra.services.registry;
  if (reg == nullptr) return {};
  const auto v = reg->GetValue(RegRoot::LocalMachine, kVmEnvironmentKey, name);
  return v ? v->text : std::string();
}

bool SetEnvironmentValue(Infra& infra, const char* name, const std::string& value) {
  platform::Registry* reg = infra.services.registry;
  return reg != nullptr && reg->CreateKey(RegRoot::LocalMachine, kVmEnvironmentKey) == platform::kRegOk &&
         reg->SetValue(RegRoot::LocalMachine, kVmEnvironmentKey, name, platform::RegValue::String(value)) ==
             platform::kRegOk;
}

// A machine that had no TMP of its own gets none back, and loses the keys
// the setup made to hold one: a key left with no value or subkey. (On a
// real machine the upper keys always hold others, so they stay.)
bool RemoveEnvironmentValue(Infra& infra, const char* name) {
  platform::Registry* reg = infra.services.registry;
  if (reg == nullptr) return false;
  if (!reg->KeyExists(RegRoot::LocalMachine, kVmEnvironmentKey)) return true;
  if (reg->GetValue(RegRoot::LocalMachine, kVmEnvironmentKey, name) &&
      reg->DeleteValue(RegRoot::LocalMachine, kVmEnvironmentKey, name) != platform::kRegOk) {
    return false;
  }
  std::string key = kVmEnvironmentKey;
  for (int level = 0; level < 3; ++level) {
    if (!reg->ValueNames(RegRoot::LocalMachine, key).empty() || !reg->SubKeyNames(RegRoot::LocalMachine, key).empty()) {
      break;
    }
    if (reg->DeleteKey(RegRoot::LocalMachine, key) != platform::kRegOk) return false;
    key = key.substr(0, key.rfind('\\'));
  }
  return true;
}

// The batch runs under DOS, which knows no long names and splits COPY's
// arguments at blanks: the help file goes in by its short path. Where the
// file itself has no short form (not there yet), its folder's short path
// and the upper-cased name stand for it.
std::string BatchPathOf(Infra& infra, const std::string& path) {
  std::string shortPath = ShortPathUpper(infra, path);
  if (shortPath.find(' ') == std::string::npos) return shortPath;
  const std::size_t slash = path.find_last_of('\\');
  if (slash == std::string::npos) return shortPath;
  return ShortPathUpper(infra, path.substr(0, slash)) + "\\" + UpperAscii(path.substr(slash + 1));
}

}  // namespace

bool IsOwnBatch(const std::string& text) {
  const std::size_t end = text.find_first_of("\r\n");
  return UpperAscii(text.substr(0, end)) == UpperAscii(kOwnBatchMark);
}

bool SetupAutoexec(Infra& infra, const VmMachine& m, VmSetupState& s) {
  FileService* files = infra.services.files;
  if (files == nullptr) return Fail(infra, "Cf", "SUAE");
  const std::string bat = BootFile(m, "AUTOEXEC.BAT");
  const std::string saved = BootFile(m, "AUTOEXEC.___");
  const std::string added = BootFile(m, "AUTOEXEC.ADD");
  std::string text;
  if (files->ReadAll(bat, text) == 0) {
    files->SetAttributes(bat, 0);
    // A failed move leaves whatever AUTOEXEC.___ was there: it is not ours.
    if (const std::int32_t code = files->MoveFile(bat, saved)) return Fail(infra, "Mov1." + std::to_string(code), "SUAE");
  }
  text.clear();
  if (files->ReadAll(added, text) == 0) {
    if (const std::int32_t code = files->MoveFile(added, bat)) return Fail(infra, "Mov2." + std::to_string(code), "SUAE");
  } else {
    text.clear();
  }
  // A batch made here from nothing carries the mark too, so that only it
  // is ever run, emptied or deleted as the program's.
  if (!IsOwnBatch(text)) text = std::string(kOwnBatchMark) + "\r\n";
  if (text.back() != '\n') text += "\r\n";
  files->MakeFolder(m.PrivateTempDir);
  text += "SET TMP=" + m.PrivateTempDir + "\r\n";
  text += "Copy " + BatchPathOf(infra, m.HelpFile) + "," + m.WindowsDrive + "\\ZARN_DEL.TMP\r\n";
  if (files->WriteAll(bat, text) != 0) return Fail(infra, "Cf", "SUAE");
  if (!AppendWininitLine(infra, m, s, "NUL=" + bat)) return Fail(infra, "Open failed", "SUAE");
  if (FileExists(infra, saved) && !AppendWininitLine(infra, m, s, bat + "=" + saved)) {
    return Fail(infra, "Open failed", "SUAE");
  }
  if (!SetEnvironmentValue(infra, "TMP", m.PrivateTempDir)) {
    SetRegistryFault(infra.Errors, "SUAE");
    return false;
  }
  return true;
}

void RestoreAutoexec(Infra& infra, const VmMachine& m) {
  FileService* files = infra.services.files;
  if (files == nullptr) return;
  const std::string bat = BootFile(m, "AUTOEXEC.BAT");
  const std::string saved = BootFile(m, "AUTOEXEC.___");
  ForceDelete(infra, BootFile(m, "AUTOEXEC.ADD"));
  std::string text;
  const bool batReadable = files->ReadAll(bat, text) == 0;
  const bool ours = batReadable && IsOwnBatch(text);
  if (FileExists(infra, saved)) {
    // The user's batch comes back only over the program's own (or none).
    if (batReadable && !ours) return;
    if (batReadable) ForceDelete(infra, bat);
    if (files->MoveFile(saved, bat) != 0) AddErrorSource(infra.Errors, "RA");
  } else if (ours && files->CreateEmpty(bat, false) != 0) {
    AddErrorSource(infra.Errors, "RA");
  }
}

void RestoreTempSetting(Infra& infra, const VmMachine& m) {
  const std::string current = EnvironmentValue(infra, "TMP");
  if (UpperAscii(current) != UpperAscii(m.PrivateTempDir)) {
    DeleteFilesIn(infra, m.PrivateTempDir, true);
    RemoveFolder(infra, m.PrivateTempDir);
    return;
  }
  std::string saved = infra.Settings.TMP;
  GetSetting(infra, "TMP", saved, EnvironmentValue(infra, "TEMP"));
  if (UpperAscii(saved) == UpperAscii(m.PrivateTempDir)) saved = EnvironmentValue(infra, "TEMP");
  const bool restored = saved.empty() ? RemoveEnvironmentValue(infra, "TMP") : SetEnvironmentValue(infra, "TMP", saved);
  if (!restored) SetRegistryFault(infra.Errors, "RE");
  infra.Errors.CancelRequested = false;
}

}  // namespace zarnix::system::vm
