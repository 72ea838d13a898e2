// Fixtures of the start-up tests: a fresh machine in a scratch folder with
// C: as its host folder, optionally a small FAT image as D:, and a program
// runner that records what it was asked to start.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/boot/HostProgram.h"
#include "platform/files/OpenDrive.h"
#include "platform/machine/Machine.h"
#include "platform/registry/RegistryFiles.h"
#include "tests/platform/FilesTestSupport.h"

namespace zarnix::testing {

namespace fs = std::filesystem;

class BootMachineFixture {
 public:
  explicit BootMachineFixture(platform::Edition edition = platform::Edition::WinXP) {
    auto m = platform::Machine::Create(dir_.path() / "machine", edition, 256);
    if (!m) {
      ADD_FAILURE() << m.error().message;
      return;
    }
    machine_.emplace(std::move(*m));
    registry_.emplace(machine_->RegistryFolder());
  }

  platform::Machine& Machine() { return *machine_; }
  platform::RegistryFiles& Registry() { return *registry_; }
  fs::path C() const { return machine_->Folder() / "drives" / "C"; }
  const fs::path& Scratch() const { return dir_.path(); }

  void WriteC(const std::string& relative, const std::string& text) {
    fs::create_directories((C() / relative).parent_path());
    std::ofstream(C() / relative, std::ios::binary) << text;
  }
  std::optional<std::string> ReadC(const std::string& relative) const {
    std::ifstream in(C() / relative, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // D: as a 1.44 MB FAT12 image holding the given files ("NAME.EXT" -> text).
  bool AddFatDrive(const std::vector<std::pair<std::string, std::string>>& fileTexts) {
    image_ = machine_->Folder() / "d.img";
    return MakeFatImage(image_, 12, 1440, 1) && AddImageDrive('D', image_, fileTexts);
  }
  // An image (made by the caller) as a drive letter, filled through the file service.
  bool AddImageDrive(char letter, const fs::path& image,
                     const std::vector<std::pair<std::string, std::string>>& fileTexts) {
    {
      auto opened = platform::files::OpenImageFiles(image, {}, {});
      if (!opened) {
        ADD_FAILURE() << opened.error().message;
        return false;
      }
      std::unique_ptr<platform::files::DriveFiles> drive = opened.release_value();
      for (const auto& [name, text] : fileTexts) {
        std::vector<std::uint8_t> bytes(text.begin(), text.end());
        if (platform::files::WriteWholeFile(*drive, "\\" + name, bytes) != 0) return false;
      }
      drive->Flush();
    }
    const auto ok = machine_->Update(
        [&](platform::MachineConfig& c) -> Result<void> {
          platform::DriveBacking b;
          b.kind = platform::BackingKind::Image;
          b.written = image.string();
          b.hostPath = image;
          c.drives[letter] = b;
          return Ok();
        });
    if (!ok) ADD_FAILURE() << ok.error().message;
    return ok && Reopen();
  }
  const fs::path& Image() const { return image_; }

  // A file of the FAT drive read back with mtools; nullopt when it is not there.
  std::optional<std::string> ReadD(const std::string& name) const {
    std::string out;
    const fs::path dest = dir_.path() / "mcopy.out";
    if (!McopyOut(image_, "/" + name, dest, &out)) return std::nullopt;
    auto bytes = ReadHostFile(dest);
    return std::string(bytes.begin(), bytes.end());
  }

  // machine.ini changed on disk: read it again.
  bool Reopen() {
    auto m = platform::Machine::Open(machine_->Folder());
    if (!m) {
      ADD_FAILURE() << m.error().message;
      return false;
    }
    machine_.emplace(std::move(*m));
    return true;
  }

 private:
  ScratchDir dir_;
  std::optional<platform::Machine> machine_;
  std::optional<platform::RegistryFiles> registry_;
  fs::path image_;
};

// Records every start instead of running anything; onRun may act like the
// program (write a restart request, look at the registry at that moment).
struct RecordingRunner {
  std::vector<std::vector<std::string>> calls;
  std::function<void(const std::vector<std::string>&)> onRun;
  int exitCode = 0;

  platform::ProgramRunner Runner() {
    return [this](const std::vector<std::string>& argv) {
      calls.push_back(argv);
      if (onRun) onRun(argv);
      platform::ProgramOutcome r;
      r.started = true;
      r.exitCode = exitCode;
      return r;
    };
  }
};

}  // namespace zarnix::testing
