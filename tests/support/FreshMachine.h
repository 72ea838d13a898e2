// A new machine of one edition in a temporary folder that is removed at
// the end: its registry files, its host-folder drives (C: always, others on
// request) behind one file service, and for each program start a fresh
// shared state (Infra) with the edition's version flags and a message box
// that answers from a script. The rigs of the setup and page tests build
// on it and add what their own tests need.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "infra/DriveFilesService.h"
#include "infra/Infra.h"
#include "infra/WinVersion.h"
#include "platform/files/host/HostDriveFiles.h"
#include "platform/machine/Machine.h"
#include "platform/registry/RegistryFiles.h"
#include "tests/support/ScriptedMessageBox.h"

namespace zarnix::test {

class FreshMachine {
 public:
  // tag names the temporary folder (/tmp/zarnix-<tag>XXXXXX); each letter
  // of folderDrives becomes a host-folder drive beside C:.
  FreshMachine(platform::Edition edition, const std::string& tag, const std::vector<char>& folderDrives = {})
      : edition_(edition) {
    std::string pattern = "/tmp/zarnix-" + tag + "XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
    auto made = platform::Machine::Create(dir_ / "machine", edition, 256);
    if (!made) {
      ADD_FAILURE() << made.error().message;
      return;
    }
    if (!folderDrives.empty()) {
      auto added = made->Update([&](platform::MachineConfig& config) -> Result<void> {
        for (const char letter : folderDrives) {
          std::filesystem::create_directories(Drive(letter));
          platform::DriveBacking d;
          d.kind = platform::BackingKind::HostFolder;
          d.written = "drives/" + std::string(1, letter);
          config.drives[letter] = d;
        }
        return Ok();
      });
      if (!added) ADD_FAILURE() << added.error().message;
    }
    machine_ = std::make_unique<platform::Machine>(made.release_value());
    registry_ = std::make_unique<platform::RegistryFiles>(machine_->RegistryFolder());
    platform::files::FileStatus status = 0;
    drives_['C'] = platform::files::OpenHostDrive(Drive('C'), status);
    for (const char letter : folderDrives) drives_[letter] = platform::files::OpenHostDrive(Drive(letter), status);
    files_ = std::make_unique<DriveFilesService>([this](char letter) -> platform::files::DriveFiles* {
      auto it = drives_.find(letter);
      return it == drives_.end() ? nullptr : it->second.get();
    });
    NewInfra();
  }
  ~FreshMachine() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  FreshMachine(const FreshMachine&) = delete;
  FreshMachine& operator=(const FreshMachine&) = delete;

  // A new program start: fresh shared state over the same machine.
  Infra& NewInfra() {
    infra_ = std::make_unique<Infra>();
    infra_->services.registry = registry_.get();
    infra_->services.files = files_.get();
    infra_->services.pathNames = files_.get();
    infra_->services.messageBox = &boxes_;
    std::int16_t minor = 0;
    GetWinVersion(*infra_, platform::OsVersionOf(edition_), minor);
    return *infra_;
  }

  platform::Edition GetEdition() const { return edition_; }
  Infra& GetInfra() { return *infra_; }
  const platform::Machine& GetMachine() const { return *machine_; }
  platform::RegistryFiles& Registry() { return *registry_; }
  platform::ScriptedMessageBox& Boxes() { return boxes_; }
  // The machine folder and the host folder behind a drive letter.
  std::filesystem::path Folder() const { return dir_ / "machine"; }
  std::filesystem::path Drive(char letter) const { return Folder() / "drives" / std::string(1, letter); }

 private:
  platform::Edition edition_;
  std::filesystem::path dir_;
  std::unique_ptr<platform::Machine> machine_;
  std::unique_ptr<platform::RegistryFiles> registry_;
  std::map<char, std::unique_ptr<platform::files::DriveFiles>> drives_;
  std::unique_ptr<DriveFilesService> files_;
  std::unique_ptr<Infra> infra_;
  platform::ScriptedMessageBox boxes_;
};

}  // namespace zarnix::test
