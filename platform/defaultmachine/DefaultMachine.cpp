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
Result<void> MakeSparseFile(const std::filesystem::path& path, std::uint64_t bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    const int code = errno;
    return Error::WithCode(code, path.string() + ": " + std::strerror(code));
  }
  const bool ok = ::ftruncate(fd, static_cast<off_t>(bytes)) == 0;
  const int code = errno;
  ::close(fd);
  if (!ok) return Error::WithCode(code, path.string() + ": " + std::strerror(code));
  return Ok();
}

Result<void> Format(const std::vector<std::string>& argv) {
  ToolResult r = RunTool(argv);
  if (r.exitCode == 0) return Ok();
  if (r.exitCode == kToolNotStarted) return Error::WithCode(ENOENT, ToolNotStartedText(argv[0]));
  std::string error =
      argv[0] + " failed" + (r.exitCode < 0 ? " to start" : " (exit " + std::to_string(r.exitCode) + ")");
  if (!r.output.empty()) error += ": " + r.output.substr(0, 400);
  return Error::WithCode(EIO, error);
}

struct Plan {
  char letter;
  const char* file;
  const char* fileSystem;
  std::uint64_t bytes;
};

Result<DefaultDrive> BuildOne(const std::filesystem::path& machineDir, const Plan& plan,
                              const DefaultDriveOptions& options) {
  auto say = [&](const std::string& s) {
    if (options.progress) options.progress(s);
  };
  DefaultDrive out;
  out.letter = plan.letter;
  out.written = std::string("images/") + plan.file;
  out.image = machineDir / "images" / plan.file;
  out.fileSystem = plan.fileSystem;
  std::string drive = std::string(1, plan.letter) + ":";

  say("Formatting " + drive);
  TRY(MakeSparseFile(out.image, plan.bytes));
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
  TRY(Format(argv));

  say("Writing sample files to " + drive);
  int err = 0;
  auto file = FileBlockDevice::Open(out.image, true, {}, err);
  if (!file) return Error::WithCode(err ? err : EIO, out.image.string() + ": " + std::strerror(err));
  BuildDevice fast(*file);
  // Times of the sample files: from a summer day in 2003 onwards.
  ManualClock clock(0, 1054468800 + static_cast<std::time_t>(plan.letter) * 86400);
  Result<std::unique_ptr<files::DriveFiles>> opened = Error::WithCode(EIO, "");
  if (ntfs) {
    files::NtfsDriveOptions o;
    o.syncEachChange = false;
    opened = files::OpenNtfsDrive(fast, o);
  } else {
    files::FatDriveOptions o;
    o.clock = &clock;
    o.cacheFat = true;
    opened = files::OpenFatDrive(fast, o);
  }
  if (!opened) return opened.release_error().Prefixed(drive + " cannot be opened after formatting");
  std::unique_ptr<files::DriveFiles> service = opened.release_value();
  files::FileStatus st = 0;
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
  if (st != 0) return Error::WithCode(st, std::string("Writing sample files to ") + drive + " failed: " + std::strerror(st));
  out.filesKept = stats.filesKept;
  out.bytesKept = stats.bytesKept;
  return out;
}

}  // namespace

Result<std::vector<DefaultDrive>> CreateDefaultDrives(const std::filesystem::path& machineDir,
                                                      const DefaultDriveOptions& options) {
  std::vector<DefaultDrive> drives;
  std::error_code ec;
  std::filesystem::create_directories(machineDir / "images", ec);
  if (ec) return Error::WithCode(ec.value(), (machineDir / "images").string() + ": " + ec.message());
  std::vector<Plan> plans;
  if (options.withFloppy) plans.push_back({'A', "floppy.img", "FAT12", options.floppyBytes});
  if (options.withFat32) plans.push_back({'D', "fat32.img", "FAT32", options.fat32Bytes});
  if (options.withNtfs) plans.push_back({'E', "ntfs.img", "NTFS", options.ntfsBytes});
  // Nothing is overwritten: every image must be new.
  for (const Plan& p : plans) {
    if (std::filesystem::exists(machineDir / "images" / p.file, ec)) {
      return Error::WithCode(EEXIST, (machineDir / "images" / p.file).string() + " already exists");
    }
  }
  for (const Plan& p : plans) {
    auto drive = BuildOne(machineDir, p, options);
    if (!drive) {
      // Only what this call made is removed.
      std::filesystem::remove(machineDir / "images" / p.file, ec);
      for (const DefaultDrive& made : drives) std::filesystem::remove(made.image, ec);
      return drive.release_error();
    }
    drives.push_back(drive.release_value());
  }
  return drives;
}

Result<std::vector<DefaultDrive>> InstallDefaultDrives(Machine& machine, const DefaultDriveOptions& options) {
  std::vector<char> letters;
  if (options.withFloppy) letters.push_back('A');
  if (options.withFat32) letters.push_back('D');
  if (options.withNtfs) letters.push_back('E');
  auto lettersFree = [&letters](const MachineConfig& config) -> Result<void> {
    for (char letter : letters) {
      if (config.drives.count(letter)) return Error::WithCode(EEXIST, std::string("Drive ") + letter + ": is already in use");
    }
    return Ok();
  };
  TRY(lettersFree(machine.Config()));
  const std::vector<DefaultDrive> drives = TRY(CreateDefaultDrives(machine.Folder(), options));
  auto added = machine.Update([&](MachineConfig& config) -> Result<void> {
    TRY(lettersFree(config));
    for (const DefaultDrive& d : drives) {
      DriveBacking backing;
      backing.kind = BackingKind::Image;
      backing.written = d.written;
      config.drives[d.letter] = backing;
    }
    return Ok();
  });
  if (!added) {
    std::error_code ec;
    for (const DefaultDrive& d : drives) std::filesystem::remove(d.image, ec);
    return added.release_error();
  }
  // The sample machine also serves network sessions (zarnix-machine lan).
  auto c = machine.Config().drives.find('C');
  if (c != machine.Config().drives.end() && c->second.kind == BackingKind::HostFolder) {
    TRY(InstallNetworkLibrary(c->second.hostPath, IsNtEdition(machine.GetEdition())));
    RegistryFiles registry(machine.RegistryFolder());
    TRY(InstallStartupSamples(registry, c->second.hostPath, machine.GetEdition()));
  }
  return drives;
}

DefaultDrivesHook DefaultDrivesInstaller(DefaultDriveOptions options) {
  return [options](Machine& machine, std::ostream& out) -> Result<void> {
    DefaultDriveOptions o = options;
    if (!o.progress) o.progress = [&out](const std::string& step) { out << step << "\n"; };
    const std::vector<DefaultDrive> drives = TRY(InstallDefaultDrives(machine, o));
    for (const DefaultDrive& d : drives) {
      out << d.letter << ": = " << d.written << " (" << d.fileSystem << ", " << d.filesKept << " sample files)\n";
    }
    // Windows' event viewer and performance monitor open the host's own
    // log viewer and system monitor, when the host has them.
    const char* path = std::getenv("PATH");
    const std::string pathList = path != nullptr ? path : "";
    const auto tools = DefaultToolPrograms([&](const std::string& name) { return FindOnPath(name, pathList); });
    if (tools.empty()) return Ok();
    for (const auto& [name, program] : tools) out << name << " = " << program << "\n";
    return machine.Update([&](MachineConfig& c) -> Result<void> {
      for (const auto& [name, program] : tools) c.tools.emplace(name, program);
      return Ok();
    });
  };
}

}  // namespace zarnix::platform
