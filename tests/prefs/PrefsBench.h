// A machine of a given Windows edition for the preferences pages: its
// registry files, its C: drive (a host folder with the Windows tree) behind
// the machine's file services, and a Drive menu with C: (host folder),
// D: (FAT32) and E: (NTFS), as the main window would list them. The
// registry is checked as text, through this file's own reader.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "infra/DriveFilesService.h"
#include "infra/Infra.h"
#include "infra/Settings.h"
#include "infra/WinVersion.h"
#include "platform/MessageBoxService.h"
#include "platform/files/host/HostDriveFiles.h"
#include "platform/machine/Machine.h"
#include "platform/registry/RegistryFiles.h"
#include "prefs/SettingsContext.h"
#include "tests/TestPaths.h"
#include "tests/prefs/PrefsTestSupport.h"

namespace zarnix::prefs::test {

namespace fs = std::filesystem;

class ScriptedBoxes final : public platform::MessageBoxService {
 public:
  std::int32_t Show(const std::string& text, const std::string&, std::int32_t) override {
    shown.push_back(text);
    return platform::kIdOk;
  }
  std::vector<std::string> shown;
};

// The value lines of one key in a `.reg` text ("\"Interval\"=dword:00000001"),
// in file order; nullopt when the key has no section. Key names compare
// without regard to case, as the registry compares them.
inline std::optional<std::vector<std::string>> KeyLines(const std::string& regText, const std::string& key) {
  std::string text = regText;
  if (text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xFF && static_cast<unsigned char>(text[1]) == 0xFE) {
    std::string narrow;
    for (std::size_t i = 2; i < text.size(); i += 2) narrow += text[i];
    text = narrow;
  }
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  const std::string wanted = "[" + lower(key) + "]";
  std::optional<std::vector<std::string>> lines;
  bool inKey = false;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '[') {
      inKey = lower(line) == wanted;
      if (inKey) lines.emplace();
      continue;
    }
    if (inKey && !line.empty()) lines->push_back(line);
  }
  return lines;
}

inline const std::string kSettingsKey = "HKEY_LOCAL_MACHINE\\Software\\Halvorn\\Zarnix\\Settings";
inline const std::string kExcludedKey = kSettingsKey + "\\Excluded";

struct PrefsBench {
  fs::path dir;
  std::optional<platform::Machine> machine;
  std::unique_ptr<platform::RegistryFiles> registry;
  std::unique_ptr<platform::files::DriveFiles> cDrive;
  std::unique_ptr<DriveFilesService> files;
  ScriptedBoxes boxes;
  Infra infra;
  std::map<int, std::string> fileSystems{{1, ""}, {2, "FAT32"}, {3, "NTFS"}};
  std::vector<std::string> opened;  // addresses given to the desktop
  std::unique_ptr<SettingsContext> context;

  // before: registry values to set before the settings are read at start.
  PrefsBench(const std::string& name, platform::Edition edition) {
    EnsureQt();
    dir = zarnix::test::BinaryDir() / "prefs-tests" / name;
    fs::remove_all(dir);
    auto created = platform::Machine::Create(dir / "machine", edition, 512);
    if (!created) {
      ADD_FAILURE() << created.error().message;
      return;
    }
    machine = created.release_value();
    registry = std::make_unique<platform::RegistryFiles>(machine->RegistryFolder());
    platform::files::FileStatus status = 0;
    cDrive = platform::files::OpenHostDrive(machine->Drive('C')->hostPath, status);
    files = std::make_unique<DriveFilesService>(
        [this](char letter) { return letter == 'C' ? cDrive.get() : nullptr; });
    infra.services.registry = registry.get();
    infra.services.messageBox = &boxes;
    infra.services.files = files.get();
    infra.services.pathNames = files.get();
    std::int16_t minor = 0;
    GetWinVersion(infra, machine->Version(), minor);
    SystemState& sys = infra.System;
    for (const auto& [index, fileSystem] : fileSystems) {
      const auto at = static_cast<std::size_t>(index);
      sys.DriveVisible[at] = true;
      sys.DriveCaptions[at] = std::string("&") + SystemState::LetterOfIndex(index) + ":";
    }
    NewContext();
  }
  ~PrefsBench() { fs::remove_all(dir); }

  // The start-up read of the settings, as the program does it.
  void ReadSettings() { ReadStartupSettings(infra, true); }

  void NewContext() {
    context = std::make_unique<SettingsContext>(infra);
    context->driveFileSystem = [this](int index) {
      auto it = fileSystems.find(index);
      return it == fileSystems.end() ? std::string() : it->second;
    };
    context->driveFiles = [this](char letter) { return letter == 'C' ? cDrive.get() : nullptr; };
    context->openUrl = [this](const std::string& url) {
      opened.push_back(url);
      return true;
    };
  }

  fs::path LocalMachineFile() const { return registry->FileOf(platform::RegRoot::LocalMachine); }
  std::string LocalMachineText() const { return ReadFile(LocalMachineFile()); }
};

}  // namespace zarnix::prefs::test
