#include "platform/defaultmachine/StartupSamples.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "platform/files/host/HostDriveFiles.h"
#include "platform/machine/StartupShellFolders.h"
#include "platform/machine/UserProfile.h"

namespace zarnix::platform {
namespace {

constexpr const char* kCurrentVersion = "Software\\Microsoft\\Windows\\CurrentVersion\\";
constexpr std::uint32_t kHidden = 0x2;
constexpr std::uint32_t kSystem = 0x4;

struct SampleValue {
  RegRoot root;
  std::string key;
  std::string name;
  RegValue value;
};

std::vector<SampleValue> SampleValues(Edition edition) {
  const bool nt = IsNtEdition(edition);
  const std::string run = std::string(kCurrentVersion) + "Run";
  const std::string runOnce = std::string(kCurrentVersion) + "RunOnce";
  std::vector<SampleValue> values = {
      {RegRoot::CurrentUser, run, "MailCheck", RegValue::String("\"C:\\Program Files\\Mail\\MAILCHK.EXE\" /min")},
      {RegRoot::LocalMachine, run, "Shield", RegValue::String("C:\\PROGRA~1\\SHIELD\\SHIELD.EXE")},
      // A restore puts it back without starting it.
      {RegRoot::LocalMachine, run, "NProtect", RegValue::String("C:\\PROGRA~1\\NPROTECT\\NPROTECT.EXE /boot")},
      {RegRoot::LocalMachine, run, "TrayIcons", RegValue::Expand("%SystemRoot%\\TRAYICON.EXE")},
      {RegRoot::CurrentUser, runOnce, "Welcome", RegValue::String("C:\\WINDOWS\\WELCOME.EXE /once")},
      {RegRoot::LocalMachine, runOnce, "FinishSetup", RegValue::String("C:\\WINDOWS\\SETUPFIN.EXE")},
      {RegRoot::CurrentUser, "Control Panel\\Desktop", "Wallpaper",
       RegValue::String(nt ? "C:\\WINDOWS\\Web\\Wallpaper\\Hills.bmp" : "C:\\WINDOWS\\Clouds.bmp")},
      {RegRoot::CurrentUser, "Control Panel\\Desktop", "Pattern", RegValue::String("0 80 114 32 0 5 39 2")},
      {RegRoot::CurrentUser, "AppEvents\\Schemes\\Apps\\.Default\\SystemStart\\.Current", "",
       RegValue::String("C:\\WINDOWS\\Media\\Start.wav")},
  };
  if (!nt) {
    values.push_back({RegRoot::LocalMachine, std::string(kCurrentVersion) + "RunServices", "Agent",
                      RegValue::String("C:\\WINDOWS\\AGENT.EXE")});
  }
  return values;
}

Result<void> WriteIfMissing(files::DriveFiles& c, const std::string& path, const std::string& content,
                            std::uint32_t attributes) {
  if (files::Exists(c, path)) return Ok();
  const std::vector<std::uint8_t> bytes(content.begin(), content.end());
  files::FileStatus s = files::WriteWholeFile(c, path, bytes);
  if (s == 0 && attributes != 0) s = c.SetAttributes(path, attributes);
  if (s != 0) return Error::WithCode(s, "cannot write C:" + path + ": " + std::strerror(s));
  return Ok();
}

// A shell link as Windows writes it: the header's size, the link class
// and the flags of a link with no target list (enough for a sample).
std::string ShortcutBytes() {
  static constexpr std::array<std::uint8_t, 76> kHeader = {
      0x4C, 0, 0, 0, 0x01, 0x14, 0x02, 0x00, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
  return std::string(kHeader.begin(), kHeader.end());
}

}  // namespace

Result<void> InstallStartupSamples(Registry& registry, const std::filesystem::path& cDrive, Edition edition) {
  for (const SampleValue& v : SampleValues(edition)) {
    if (registry.GetValue(v.root, v.key, v.name)) continue;
    if (registry.Apply(v.root, {RegEdit::Set(v.key, v.name, v.value)}) != kRegOk) {
      return Error::WithCode(EIO, "the sample value \"" + v.name + "\" could not be written");
    }
  }
  TRY(InstallStartupShellFolders(registry, cDrive, edition));
  files::FileStatus status = 0;
  std::unique_ptr<files::DriveFiles> c = files::OpenHostDrive(cDrive, status);
  if (!c) return Error::WithCode(status, "C: cannot be opened: " + std::string(std::strerror(status)));
  const char* const shortcuts[] = {"Mail Check.lnk", "Printer Monitor.lnk", "Quick Launcher.lnk"};
  int i = 0;
  for (const StartupShellFolder& f : StartupShellFoldersOf(edition)) {
    const auto value = registry.GetValue(f.root, kShellFoldersKey, f.valueName);
    const std::string folder = value && value->type == RegType::String ? value->text : f.path;
    if (folder.size() < 4 || (folder[0] != 'C' && folder[0] != 'c')) continue;
    const std::string inside = folder.substr(2) + "\\";
    TRY(WriteIfMissing(*c, inside + shortcuts[i++ % 3], ShortcutBytes(), 0));
    // Explorer's view settings of the folder: it stays when startups are parked.
    TRY(WriteIfMissing(*c, inside + "desktop.ini",
                       "[.ShellClassInfo]\r\nLocalizedResourceName=@%SystemRoot%\\system32\\shell32.dll,-21787\r\n",
                       kHidden | kSystem));
  }
  if (!IsNtEdition(edition)) {
    TRY(WriteIfMissing(*c, "\\WINDOWS\\WIN.INI",
                       "[windows]\r\nload=C:\\WINDOWS\\LOADER.EXE\r\nrun=C:\\WINDOWS\\TASKMON.EXE\r\n"
                       "NullPort=None\r\n\r\n[Desktop]\r\nTileWallpaper=0\r\n",
                       0));
  }
  c->Flush();
  return Ok();
}

}  // namespace zarnix::platform
