#include "platform/defaultmachine/DefaultMachine.h"

#include "platform/machine/LanSessions.h"

#include <algorithm>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "platform/ManualClock.h"
#include "platform/FileBlockDevice.h"
#include "platform/defaultmachine/SampleContent.h"
#include "platform/defaultmachine/StartupSamples.h"
#include "platform/registry/RegistryFiles.h"
#include "platform/defaultmachine/ToolRunner.h"
#include "platform/files/fat/FatDriveFiles.h"
#include "platform/files/ntfs/NtfsDriveFiles.h"
#include "platform/machine/Machine.h"
#include "platform/machine/ToolPrograms.h"

namespace zarnix::platform {
namespace {

// A new image nobody else can see yet needs no barrier after every step: a
// crash means building it again. One real sync at the end makes it durable.
// Zeros bound for a part of the sparse image that was never written are
// left out, so the image stays sparse: that part reads as zeros anyway.
class BuildDevice final : public BlockDevice {
 public:
  static constexpr std::uint64_t kBlock = 4096;

  explicit BuildDevice(FileBlockDevice& inner) : inner_(inner) {
    written_.assign(static_cast<std::size_t>((inner.SizeBytes() + kBlock - 1) / kBlock), false);
    // What the formatter wrote is data; everything else is still a hole.
    int fd = inner.Fd();
    off_t end = static_cast<off_t>(inner.SizeBytes());
    off_t pos = 0;
    while (pos < end) {
      off_t data = ::lseek(fd, pos, SEEK_DATA);
      if (data < 0) break;
      off_t hole = ::lseek(fd, data, SEEK_HOLE);
      if (hole < 0) hole = end;
      Mark(static_cast<std::uint64_t>(data), static_cast<std::uint64_t>(hole - data));
      pos = hole;
    }
  }
  std::uint64_t SizeBytes() const override { return inner_.SizeBytes(); }
  bool IsWritable() const override { return inner_.IsWritable(); }
  IoStatus ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override { return inner_.ReadAt(offset, out); }
  IoStatus WriteAt(std::uint64_t offset, std::span<const std::uint8_t> data) override {
    if (data.empty()) return 0;
    bool allZero = std::all_of(data.begin(), data.end(), [](std::uint8_t b) { return b == 0; });
    if (allZero && !AnyWritten(offset, data.size())) return 0;
    Mark(offset, data.size());
    return inner_.WriteAt(offset, data);
  }
  IoStatus Sync() override { return 0; }
  std::string Describe() const override { return inner_.Describe(); }

 private:
  void Mark(std::uint64_t offset, std::uint64_t size) {
    for (std::uint64_t b = offset / kBlock; b <= (offset + size - 1) / kBlock && b < written_.size(); ++b) {
      written_[static_cast<std::size_t>(b)] = true;
    }
  }
  bool AnyWritten(std::uint64_t offset, std::uint64_t size) const {
    for (std::uint64_t b = offset / kBlock; b <= (offset + size - 1) / kBlock; ++b) {
      if (b >= written_.size() || written_[static_cast<std::size_t>(b)]) return true;
    }
    return false;
  }

  FileBlockDevice& inner_;
  std::vector<bool> written_;
};

// Makes the empty image file; refuses one that exists.
bool MakeSparseFile(const std::filesystem::path& path, std::uint64_t bytes, std::string& error) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = path.string() + ": " + std::strerror(errno);
    return false;
  }
  bool ok = ::ftruncate(fd, static_cast<off_t>(bytes)) == 0;
  if (!ok) error = path.string() + ": " + std::strerror(errno);
  ::close(fd);
  return ok;
}

bool Format(const std::vector<std::string>& argv, std::string& error) {
  ToolResult r = RunTool(argv);
  if (r.exitCode == 0) return true;
  error = argv[0] + " failed" + (r.exitCode < 0 ? " to start" : " (exit " + std::to_string(r.exitCode) + ")");
  if (!r.output.empty()) error += ": " + r.output.substr(0, 400);
  return false;
}

struct Plan {
  char letter;
  const char* file;
  const char* fileSystem;
  std::uint64_t bytes;
};

bool BuildOne(const std::filesystem::path& machineDir, const Plan& plan, const DefaultDriveOptions& options,
              DefaultDrive& out, std::string& error) {
  auto say = [&](const std::string& s) {
    if (options.progress) options.progress(s);
  };
  out = DefaultDrive{};
  out.letter = plan.letter;
  out.written = std::string("images/") + plan.file;
  out.image = machineDir / "images" / plan.file;
  out.fileSystem = plan.fileSystem;
  std::string drive = std::string(1, plan.letter) + ":";

  say("Formatting " + drive);
  if (!MakeSparseFile(out.image, plan.bytes, error)) return false;
  std::string volumeId = std::string("2A4B000") + static_cast<char>('0' + (plan.letter - 'A') % 10);
  std::vector<std::string> argv;
  bool ntfs = std::string(plan.fileSystem) == "NTFS";
  if (plan.letter == 'A') {
    argv = {"mkfs.fat", "-F", "12", "-i", volumeId, "--invariant", out.image.string()};
  } else if (!ntfs) {
    argv = {"mkfs.fat", "-F", "32", "-s", std::to_string(options.fat32SectorsPerCluster), "-n", "DATA",
            "-i", volumeId, "--invariant", out.image.string()};
  } else {
    argv = {"mkntfs", "-F", "-f", "-q", "-T", "-c", std::to_string(options.ntfsClusterBytes), "-s", "512",
            "-p", "0", "-H", "255", "-S", "63", "-L", "STORAGE", out.image.string()};
  }
  if (!Format(argv, error)) return false;

  say("Writing sample files to " + drive);
  int err = 0;
  auto file = FileBlockDevice::Open(out.image, true, {}, err);
  if (!file) {
    error = out.image.string() + ": " + std::strerror(err);
    return false;
  }
  BuildDevice fast(*file);
  // Times of the sample files: from a summer day in 2003 onwards.
  ManualClock clock(0, 1054468800 + static_cast<std::time_t>(plan.letter) * 86400);
  files::FileStatus st = 0;
  std::string reason;
  std::unique_ptr<files::DriveFiles> service;
  if (ntfs) {
    files::NtfsDriveOptions o;
    o.syncEachChange = false;
    service = files::OpenNtfsDrive(fast, o, st, reason);
  } else {
    files::FatDriveOptions o;
    o.clock = &clock;
    o.cacheFat = true;
    service = files::OpenFatDrive(fast, o, st, reason);
  }
  if (!service) {
    error = drive + " cannot be opened after formatting: " + reason;
    return false;
  }
  SampleContentOptions content;
  content.budgetBytes = static_cast<std::uint64_t>(static_cast<double>(plan.bytes) * options.fillShare);
  content.seed = options.seed + static_cast<std::uint32_t>(plan.letter);
  content.smallFilesOnly = plan.letter == 'A';
  content.combFreeSpace = ntfs;
  if (content.smallFilesOnly) {
    content.maxFileBytes = 120u << 10;
    content.streamAboveBytes = 4u << 10;
    content.pieceMinBytes = 1u << 10;
    content.pieceMaxBytes = 8u << 10;
  }
  SampleContentStats stats;
  st = FillWithSampleContent(*service, content, clock, stats);
  if (st == 0) st = service->Flush();
  service.reset();  // an NTFS volume is unmounted here
  if (st == 0) st = file->Sync();
  if (st != 0) {
    error = std::string("Writing sample files to ") + drive + " failed: " + std::strerror(st);
    return false;
  }
  out.filesKept = stats.filesKept;
  out.bytesKept = stats.bytesKept;
  return true;
}

}  // namespace

bool CreateDefaultDrives(const std::filesystem::path& machineDir, const DefaultDriveOptions& options,
                         std::vector<DefaultDrive>& drives, std::string& error) {
  drives.clear();
  std::error_code ec;
  std::filesystem::create_directories(machineDir / "images", ec);
  if (ec) {
    error = (machineDir / "images").string() + ": " + ec.message();
    return false;
  }
  std::vector<Plan> plans;
  if (options.withFloppy) plans.push_back({'A', "floppy.img", "FAT12", options.floppyBytes});
  if (options.withFat32) plans.push_back({'D', "fat32.img", "FAT32", options.fat32Bytes});
  if (options.withNtfs) plans.push_back({'E', "ntfs.img", "NTFS", options.ntfsBytes});
  // Nothing is overwritten: every image must be new.
  for (const Plan& p : plans) {
    if (std::filesystem::exists(machineDir / "images" / p.file, ec)) {
      error = (machineDir / "images" / p.file).string() + " already exists";
      return false;
    }
  }
  for (const Plan& p : plans) {
    DefaultDrive drive;
    if (!BuildOne(machineDir, p, options, drive, error)) {
      // Only what this call made is removed.
      std::filesystem::remove(machineDir / "images" / p.file, ec);
      for (const DefaultDrive& made : drives) std::filesystem::remove(made.image, ec);
      drives.clear();
      return false;
    }
    drives.push_back(drive);
  }
  return true;
}

bool InstallDefaultDrives(Machine& machine, const DefaultDriveOptions& options, std::vector<DefaultDrive>& drives,
                          std::string& error) {
  drives.clear();
  std::vector<char> letters;
  if (options.withFloppy) letters.push_back('A');
  if (options.withFat32) letters.push_back('D');
  if (options.withNtfs) letters.push_back('E');
  auto taken = [&letters](const MachineConfig& config, std::string& why) {
    for (char letter : letters) {
      if (config.drives.count(letter)) {
        why = std::string("Drive ") + letter + ": is already in use";
        return true;
      }
    }
    return false;
  };
  if (taken(machine.Config(), error)) return false;
  if (!CreateDefaultDrives(machine.Folder(), options, drives, error)) return false;
  bool added = machine.Update(
      [&](MachineConfig& config, std::string& why) {
        if (taken(config, why)) return false;
        for (const DefaultDrive& d : drives) {
          DriveBacking backing;
          backing.kind = BackingKind::Image;
          backing.written = d.written;
          config.drives[d.letter] = backing;
        }
        return true;
      },
      error);
  if (!added) {
    std::error_code ec;
    for (const DefaultDrive& d : drives) std::filesystem::remove(d.image, ec);
    drives.clear();
    return false;
  }
  // The sample machine also serves network sessions (zarnix-machine lan).
  auto c = machine.Config().drives.find('C');
  if (c != machine.Config().drives.end() && c->second.kind == BackingKind::HostFolder) {
    const Result<void> library = InstallNetworkLibrary(c->second.hostPath, IsNtEdition(machine.GetEdition()));
    if (!library.ok()) {
      error = library.error().message;
      return false;
    }
    RegistryFiles registry(machine.RegistryFolder());
    if (auto samples = InstallStartupSamples(registry, c->second.hostPath, machine.GetEdition()); !samples.ok()) {
      error = samples.error().message;
      return false;
    }
  }
  return true;
}

std::function<bool(Machine& machine, std::ostream& out, std::string& error)> DefaultDrivesInstaller(
    DefaultDriveOptions options) {
  return [options](Machine& machine, std::ostream& out, std::string& error) {
    DefaultDriveOptions o = options;
    if (!o.progress) o.progress = [&out](const std::string& step) { out << step << "\n"; };
    std::vector<DefaultDrive> drives;
    if (!InstallDefaultDrives(machine, o, drives, error)) return false;
    for (const DefaultDrive& d : drives) {
      out << d.letter << ": = " << d.written << " (" << d.fileSystem << ", " << d.filesKept << " sample files)\n";
    }
    // Windows' event viewer and performance monitor open the host's own
    // log viewer and system monitor, when the host has them.
    const char* path = std::getenv("PATH");
    const std::string pathList = path != nullptr ? path : "";
    const auto tools = DefaultToolPrograms([&](const std::string& name) { return FindOnPath(name, pathList); });
    if (tools.empty()) return true;
    for (const auto& [name, program] : tools) out << name << " = " << program << "\n";
    return machine.Update(
        [&](MachineConfig& c, std::string&) {
          for (const auto& [name, program] : tools) c.tools.emplace(name, program);
          return true;
        },
        error);
  };
}

}  // namespace zarnix::platform
