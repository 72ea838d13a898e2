#include "system/restart/WinIniLines.h"

#include <vector>

#include "infra/RegistryAccess.h"
#include "platform/IniDocument.h"
#include "system/restart/RunKeys.h"

namespace zarnix::system::restart {

namespace {

namespace files = platform::files;

// WIN.INI is a few kilobytes; anything far larger is not one to edit.
constexpr std::uint64_t kMaxIniBytes = 1 << 20;

bool ReadText(files::DriveFiles& drive, const std::string& path, std::string& text) {
  files::FileInfo info;
  if (drive.Stat(path, info) != 0) {
    text.clear();
    return true;  // a missing WIN.INI has empty lines
  }
  if (info.size > kMaxIniBytes) return false;
  text.assign(info.size, '\0');
  std::size_t got = 0;
  if (drive.Read(path, 0, std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size()), got) != 0) return false;
  text.resize(got);
  return true;
}

bool WriteText(files::DriveFiles& drive, const std::string& path, const std::string& text) {
  if (drive.Create(path, false) != 0) return false;
  if (drive.Write(path, 0, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())) != 0) {
    return false;
  }
  return drive.Flush() == 0;
}

std::string Setting(platform::Registry& registry, const std::string& name) {
  const std::optional<platform::RegValue> v = registry.GetValue(platform::RegRoot::LocalMachine, kSettingsKeyPath, name);
  return v && v->type == platform::RegType::String ? v->text : std::string();
}

bool SaveSetting(platform::Registry& registry, const std::string& name, const std::string& text) {
  return registry.Apply(platform::RegRoot::LocalMachine,
                        {platform::RegEdit::Set(kSettingsKeyPath, name, platform::RegValue::String(text))}) ==
         platform::kRegOk;
}

// Items of a load or run line, separated by commas or blanks.
std::vector<std::string> Programs(const std::string& line) {
  std::vector<std::string> out;
  std::string item;
  for (const char c : line + " ") {
    if (c == ',' || c == ' ' || c == '\t') {
      if (!item.empty()) out.push_back(item);
      item.clear();
    } else {
      item += c;
    }
  }
  return out;
}

}  // namespace

bool MoveWinIniLine(WinIni& ini, const std::string& name, int flags) {
  const bool suspend = (flags & kMoveSuspend) != 0;
  std::string text;
  if (!ReadText(ini.drive, ini.path, text)) return false;
  platform::IniDocument doc = platform::IniDocument::Parse(text);
  const std::string current = doc.Get("windows", name).value_or("");
  const std::string parked = Setting(ini.registry, name);
  if (suspend) {
    if (current.empty()) return true;
    if (!SaveSetting(ini.registry, name, current)) return false;
    doc.Set("windows", name, "");
    return WriteText(ini.drive, ini.path, doc.Serialize());
  }
  // Only parked text is brought back: an empty setting means nothing was
  // suspended, and writing it would wipe a line the user set since.
  if (parked.empty()) return true;
  doc.Set("windows", name, parked);
  if (!WriteText(ini.drive, ini.path, doc.Serialize())) return false;
  if (!SaveSetting(ini.registry, name, "")) return false;
  if ((flags & kMoveStartNow) != 0 && ini.shellRun) {
    for (const std::string& program : Programs(parked)) ini.shellRun(program);
  }
  return true;
}

}  // namespace zarnix::system::restart
