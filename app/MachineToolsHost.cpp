#include "app/MachineToolsHost.h"


#include "platform/ntctl/NtVolumeOpen.h"
#include "tools/EngineAnalysisQuery.h"
#include "tools/checkdisk/MachineCheckDiskHost.h"

namespace zarnix::app {

namespace {

std::vector<char> ListedLetters(platform::DriveTable& table) {
  std::vector<char> out;
  for (char c : table.Letters()) {
    if (c >= 'C' && c <= 'Z') out.push_back(c);
  }
  return out;
}

}  // namespace

MachineToolsHost::MachineToolsHost(const platform::Machine& machine, platform::DriveTable& table,
                                   platform::VolumeAccess& access, platform::Registry* registry,
                                   EngineDriveEngine& engine, std::int64_t startTime)
    : table_(table),
      access_(access),
      registry_(registry),
      engine_(engine),
      drives_(table, access, registry, platform::UrlCacheStore::FileIn(machine.StateFolder()), ListedLetters(table),
              startTime) {}

std::unique_ptr<tools::AnalysisQuery> MachineToolsHost::Analysis(std::vector<tools::ListedFile> listed) {
  const engine::EngineState& s = engine_.State();
  if (s.DriveName.size() < 2 || s.FileTableCount <= 0) return nullptr;
  const char letter = s.DriveName[0];
  platform::DriveTable* table = &table_;
  auto opener = [table, letter]() -> std::unique_ptr<platform::ntctl::NtVolumeControl> {
    auto device = table->OpenVolume(letter, platform::VolumeOpenOptions{false, true});
    if (!device) return nullptr;
    return platform::ntctl::OpenNtVolume(device.release_value(), false).Volume;
  };
  return std::make_unique<tools::EngineAnalysisQuery>(s, std::move(listed), opener);
}

std::unique_ptr<tools::checkdisk::CheckDiskHost> MachineToolsHost::CheckDisk(char letter, std::string entryText,
                                                                              std::function<void()> onCorrected) {
  const platform::DriveBacking* backing = table_.Backing(letter);
  if (backing == nullptr || !backing->IsVolume()) return nullptr;
  return std::make_unique<tools::checkdisk::MachineCheckDiskHost>(table_, access_, registry_, letter,
                                                                  std::move(entryText), std::move(onCorrected));
}

}  // namespace zarnix::app
