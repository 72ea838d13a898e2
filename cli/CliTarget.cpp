#include "cli/CliTarget.h"

#include <cstring>
#include <vector>

#include "platform/FileBlockDevice.h"
#include "platform/machine/DriveBacking.h"
#include "platform/machine/Machine.h"
#include "platform/ondisk/MbrLayout.h"

namespace zarnix::cli {
namespace mbr = ondisk::mbr;

namespace {

// Logical partitions are chained through extended boot records; a damaged
// chain could point back, so the walk is bounded.
constexpr int kMaxLogicalPartitions = 128;

struct Entry {
  std::uint8_t type = 0;
  std::uint64_t first = 0;
  std::uint64_t count = 0;
};

bool ReadTable(platform::BlockDevice& disk, std::uint64_t sector, Entry (&entries)[4], std::string& error) {
  std::vector<std::uint8_t> buf(mbr::kSectorSize);
  if (sector > disk.SizeBytes() / mbr::kSectorSize ||
      disk.ReadAt(sector * mbr::kSectorSize, buf) != 0) {
    error = "cannot read the partition table at sector " + std::to_string(sector);
    return false;
  }
  if (mbr::Signature::Get(buf) != mbr::kSignature) {
    error = "no partition table (sector " + std::to_string(sector) + ")";
    return false;
  }
  for (std::size_t i = 0; i < mbr::kEntryCount; ++i) {
    std::span<const std::uint8_t> e(buf.data() + mbr::kTableOffset + i * mbr::kEntrySize, mbr::kEntrySize);
    entries[i].type = mbr::entry::Type::Get(e);
    entries[i].first = mbr::entry::FirstLba::Get(e);
    entries[i].count = mbr::entry::SectorCount::Get(e);
  }
  return true;
}

}  // namespace

bool FindPartition(platform::BlockDevice& disk, std::uint32_t number, std::uint64_t& offset,
                   std::uint64_t& length, std::string& error) {
  Entry primary[4];
  if (!ReadTable(disk, 0, primary, error)) return false;
  auto accept = [&](std::uint64_t firstSector, std::uint64_t sectors) {
    offset = firstSector * mbr::kSectorSize;
    length = sectors * mbr::kSectorSize;
    if (sectors == 0 || offset + length > disk.SizeBytes()) {
      error = "partition " + std::to_string(number) + " lies outside the image";
      return false;
    }
    return true;
  };
  if (number >= 1 && number <= 4) {
    const Entry& e = primary[number - 1];
    if (e.type == 0 || mbr::IsExtendedType(e.type)) {
      error = "no partition " + std::to_string(number) + " in the table";
      return false;
    }
    return accept(e.first, e.count);
  }
  std::uint64_t extendedStart = 0;
  for (const Entry& e : primary) {
    if (mbr::IsExtendedType(e.type)) extendedStart = e.first;
  }
  if (extendedStart == 0 || number < 5) {
    error = "no partition " + std::to_string(number) + " in the table";
    return false;
  }
  std::uint64_t ebr = extendedStart;
  for (std::uint32_t logical = 5; logical < 5 + kMaxLogicalPartitions; ++logical) {
    Entry table[4];
    if (!ReadTable(disk, ebr, table, error)) return false;
    if (logical == number) {
      if (table[0].type == 0) break;
      return accept(ebr + table[0].first, table[0].count);
    }
    if (!mbr::IsExtendedType(table[1].type) || table[1].first == 0) break;
    ebr = extendedStart + table[1].first;
  }
  error = "no partition " + std::to_string(number) + " in the table";
  return false;
}

namespace {

OpenedTarget OpenImage(const std::string& path, std::uint32_t partition, std::string& error) {
  OpenedTarget out;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    error = path + ": no such file";
    return out;
  }
  if (std::filesystem::is_directory(path, ec)) {
    error = path + ": not an image file";
    return out;
  }
  int err = 0;
  auto whole = platform::FileBlockDevice::Open(path, false, platform::FileRange{}, err);
  if (!whole) {
    error = path + ": " + std::strerror(err);
    return out;
  }
  if (partition == 0) {
    out.device = std::move(whole);
    out.description = path;
    return out;
  }
  std::uint64_t offset = 0, length = 0;
  if (!FindPartition(*whole, partition, offset, length, error)) {
    error = path + ": " + error;
    return out;
  }
  auto part = platform::FileBlockDevice::Open(path, false, platform::FileRange{offset, length}, err);
  if (!part) {
    error = path + ": " + std::strerror(err);
    return out;
  }
  out.device = std::move(part);
  out.description = path + ":" + std::to_string(partition);
  return out;
}

OpenedTarget OpenDriveLetter(char letter, const std::string& machineOption, std::string& error) {
  OpenedTarget out;
  auto inputs = platform::MachineLocationInputs::FromEnvironment(
      machineOption.empty() ? std::nullopt : std::optional<std::string>(machineOption));
  const std::filesystem::path folder = platform::ResolveMachineFolder(inputs);
  if (folder.empty() || !platform::Machine::Exists(folder)) {
    error = std::string(1, letter) + ": no machine found (give --machine DIR or set ZARNIX_MACHINE)";
    return out;
  }
  auto machine = platform::Machine::Open(folder, error);
  if (!machine) return out;
  const platform::DriveBacking* drive = machine->Drive(letter);
  if (!drive) {
    error = std::string(1, letter) + ": no such drive on the machine " + folder.string();
    return out;
  }
  if (!drive->IsVolume()) {
    error = std::string(1, letter) + ": a host-folder drive holds no volume to analyze";
    return out;
  }
  out = OpenImage(drive->hostPath.string(), drive->partition, error);
  if (!out.device) return out;
  out.description = std::string(1, letter) + ": (" + drive->Describe() + ")";
  out.driveLetter = letter;
  out.isWinNT = platform::IsNtEdition(machine->GetEdition());
  return out;
}

}  // namespace

OpenedTarget OpenTarget(const std::string& target, const std::string& machineOption, std::string& error) {
  std::error_code ec;
  if (!std::filesystem::exists(target, ec)) {
    // "D", "D:" or "D:\" names a drive of the machine.
    const char letter = platform::ParseDriveLetter(target);
    if (letter != 0 && target.size() <= 3) return OpenDriveLetter(letter, machineOption, error);
  }
  std::string path = target;
  std::uint32_t partition = 0;
  if (!std::filesystem::exists(target, ec)) platform::SplitPartitionSuffix(target, path, partition);
  return OpenImage(path, partition, error);
}

}  // namespace zarnix::cli
