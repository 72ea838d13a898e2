#include "platform/boot/PagingFilesAtStartup.h"

#include <algorithm>
#include <cctype>
#include <ostream>

#include "platform/IniDocument.h"
#include "platform/boot/DelayedRenames.h"
#include "platform/boot/MachineBoot.h"
#include "platform/machine/PagingFilesInUse.h"
#include "platform/machine/SwapFileSetting.h"

namespace zarnix::platform {
namespace {

constexpr std::uint64_t kMB = 1048576;
// Growing a file a piece at a time allocates it the way Windows extends
// one, and keeps each write small.
constexpr std::uint64_t kPieceBytes = 4 * kMB;
constexpr std::uint64_t kMaxSystemIniBytes = 1 << 20;

std::uint64_t Number(const std::string& text) {
  std::uint64_t v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') break;
    if (v > (UINT64_MAX - 9) / 10) return 0;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

std::string Trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

std::uint64_t ManagedSizeMB(const Machine& machine) {
  const std::uint64_t memory = machine.MemoryMb();
  return memory + memory / 2;
}

void AddNt(const Machine& machine, const std::string& line, std::vector<PagingFileRequest>& out) {
  const std::size_t blank = line.find(' ');
  const std::string written = line.substr(0, blank);
  std::string path = written.size() == 2 && written[1] == ':' ? written : DrivePathOf(written);
  if (path.size() < 2 || path[1] != ':') return;
  if (path.size() <= 3) path = path.substr(0, 2) + "\\pagefile.sys";
  std::uint64_t initial = 0;
  if (blank != std::string::npos) initial = Number(Trimmed(line.substr(blank + 1)));
  if (initial == 0) initial = ManagedSizeMB(machine);
  // A later line for the same file wins, as it does for Windows.
  for (PagingFileRequest& r : out) {
    if (r.path.size() == path.size() &&
        std::equal(r.path.begin(), r.path.end(), path.begin(), [](char a, char b) {
          return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
        })) {
      r.initialMB = initial;
      return;
    }
  }
  out.push_back({path, initial});
}

void Add9x(const Machine& machine, BootDrives& drives, std::vector<PagingFileRequest>& out) {
  const std::string windowsDir = WindowsDirOf(machine.GetEdition());
  files::DriveFiles* drive = drives.Get(windowsDir[0]).value_or(nullptr);
  files::FileInfo info;
  std::vector<std::uint8_t> bytes;
  const std::string iniPath = windowsDir.substr(2) + "\\SYSTEM.INI";
  if (drive != nullptr && drive->Stat(iniPath, info) == 0 && !info.isFolder && info.size <= kMaxSystemIniBytes) {
    files::ReadWholeFile(*drive, iniPath, bytes);
  }
  const auto swap = ReadSwapFileSetting(IniDocument::Parse(std::string(bytes.begin(), bytes.end())), windowsDir);
  if (!swap) return;
  // Windows 9x grows a swap file without a minimum as it needs; it starts
  // with whatever is there.
  out.push_back({swap->path, Number(swap->minKB) / 1024});
}

bool MakeOne(BootDrives& drives, const PagingFileRequest& r, std::ostream& out) {
  auto opened = drives.Get(r.path[0]);
  out << "Paging file " << r.path << " (" << r.initialMB << " MB): ";
  if (!opened) {
    // A listed drive the machine no longer has: Windows starts without it.
    out << "drive not available: " << opened.error().message << "\n";
    return true;
  }
  files::DriveFiles* drive = *opened;
  const std::string path = r.path.substr(2);
  const std::uint64_t target = r.initialMB * kMB;
  files::FileInfo info;
  std::uint64_t size = 0;
  if (drive->Stat(path, info) == 0) {
    if (info.isFolder) {
      out << "a folder has its name; not created\n";
      return false;
    }
    size = info.size;
  } else if (const files::FileStatus s = drive->Create(path, true); s != 0) {
    out << "cannot be created (error " << s << ")\n";
    return false;
  }
  if (size > target) {
    if (const files::FileStatus s = drive->Truncate(path, target); s != 0) {
      out << "cannot be cut (error " << s << ")\n";
      return false;
    }
    out << "cut from " << size / kMB << " MB\n";
  } else if (size < target) {
    files::SpaceInfo space;
    if (drive->Space(space) == 0 && space.freeBytes < target - size) {
      out << "not enough room on " << r.path.substr(0, 2) << " (" << space.freeBytes / kMB
          << " MB free); left at " << size / kMB << " MB\n";
      return true;
    }
    if (drive->FileSystemName() == "HOST") {
      // A folder of the host: the host's file system allocates as it likes.
      if (const files::FileStatus s = drive->Truncate(path, target); s != 0) {
        out << "cannot be grown (error " << s << ")\n";
        return false;
      }
    } else {
      const std::vector<std::uint8_t> zeros(kPieceBytes, 0);
      for (std::uint64_t at = size; at < target; at += kPieceBytes) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kPieceBytes, target - at));
        if (const files::FileStatus s = drive->Write(path, at, std::span<const std::uint8_t>(zeros.data(), n)); s != 0) {
          out << "cannot be grown past " << at / kMB << " MB (error " << s << ")\n";
          return false;
        }
      }
    }
    out << (size == 0 ? "created\n" : "grown from " + std::to_string(size / kMB) + " MB\n");
  } else {
    out << "present\n";
  }
  if (r.path.size() > 3) {
    // Windows keeps its paging files hidden system files.
    drive->SetAttributes(path, files::kAttrHidden | files::kAttrSystem | files::kAttrArchive);
  }
  return true;
}

}  // namespace

std::vector<PagingFileRequest> PagingFilesToCreate(const Machine& machine, Registry& registry, BootDrives& drives) {
  std::vector<PagingFileRequest> wanted;
  if (!IsNtEdition(machine.GetEdition())) {
    Add9x(machine, drives, wanted);
    return wanted;
  }
  const auto value = registry.GetValue(RegRoot::LocalMachine, kMemoryManagementKey, "PagingFiles");
  if (!value) return wanted;
  const std::vector<std::string> lines =
      value->type == RegType::MultiString ? value->strings : std::vector<std::string>{value->text};
  for (const std::string& line : lines) {
    if (!line.empty()) AddNt(machine, line, wanted);
  }
  return wanted;
}

bool CreatePagingFiles(const Machine& machine, Registry& registry, BootDrives& drives, std::ostream& out) {
  const std::vector<PagingFileRequest> wanted = PagingFilesToCreate(machine, registry, drives);
  if (wanted.empty()) {
    out << "Paging files: none listed\n";
    return RecordPagingFilesInUse(machine, {}).ok();
  }
  bool ok = true;
  std::vector<std::string> inUse;
  for (const PagingFileRequest& r : wanted) {
    ok = MakeOne(drives, r, out) && ok;
    files::FileInfo info;
    files::DriveFiles* drive = drives.Get(r.path[0]).value_or(nullptr);
    if (drive != nullptr && drive->Stat(r.path.substr(2), info) == 0) inUse.push_back(r.path);
  }
  // From here until the next start these files are Windows' own.
  if (auto recorded = RecordPagingFilesInUse(machine, inUse); !recorded) {
    out << "Paging files in use not recorded: " << recorded.error().message << "\n";
    ok = false;
  }
  return ok;
}

}  // namespace zarnix::platform
