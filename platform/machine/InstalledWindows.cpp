/*
 * Identifies the Windows installed on a drive by reading its files through DriveFiles.
 * FindInstalledWindows tries the NT family first, reading the SOFTWARE hive and mapping its
 * CurrentVersion. Only when no hive exists under either folder does it try Windows 9x, locating
 * the Windows folder through MSDOS.SYS and reading the product version out of KERNEL32.DLL. Each
 * search yields nullopt when its files are absent, and an error Result when an installation is
 * there but cannot be read or named, so a damaged NT installation is reported instead of falling
 * through to the 9x search.
 */
#include "platform/machine/InstalledWindows.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/IniDocument.h"
#include "platform/machine/HiveVersion.h"
#include "platform/ondisk/FixedFileInfoLayout.h"

namespace zarnix::platform {
namespace {

namespace ffi = ondisk::fixedfileinfo;

// A SOFTWARE hive of a long-used XP reaches some tens of MB; KERNEL32.DLL
// of the 9x family is under 1 MB; MSDOS.SYS is a short text padded to
// about 2 KB. The bounds leave room and keep a damaged size from being
// read at all.
constexpr std::uint64_t kMaxHiveBytes = 256ull << 20;
constexpr std::uint64_t kMaxKernelBytes = 8ull << 20;
constexpr std::uint64_t kMaxMsdosSysBytes = 64ull << 10;

// The file's bytes when it exists as a file no larger than limit; ENOENT
// when it is absent, EFBIG when it is larger.
Result<std::vector<std::uint8_t>> ReadBounded(files::DriveFiles& drive, const std::string& path, std::uint64_t limit) {
  // A nonzero Stat status is treated as an errno value, so an absent file yields ENOENT as the
  // callers expect.
  files::FileInfo info;
  if (const files::FileStatus st = drive.Stat(path, info)) {
    return Error::WithCode(st, path + ": " + std::strerror(st));
  }
  if (info.isFolder) return Error::WithCode(ENOENT, path + " is a folder");
  // The size is checked before reading, so a damaged size never leads to a read of that length.
  if (info.size > limit) return Error::WithCode(EFBIG, path + " is larger than any such file");
  std::vector<std::uint8_t> bytes;
  if (const files::FileStatus st = files::ReadWholeFile(drive, path, bytes)) {
    return Error::WithCode(st, path + " cannot be read: " + std::strerror(st));
  }
  return bytes;
}

bool IsFile(files::DriveFiles& drive, const std::string& path) {
  files::FileInfo info;
  return drive.Stat(path, info) == 0 && !info.isFolder;
}

// Empty parts are skipped without doubled blanks: "5.1", "Microsoft Windows XP" and "" join to
// "5.1 Microsoft Windows XP".
std::string Joined(std::initializer_list<const std::string*> parts) {
  std::string s;
  for (const std::string* p : parts) {
    if (p->empty()) continue;
    if (!s.empty()) s += ' ';
    s += *p;
  }
  return s;
}

std::optional<Result<InstalledWindows>> FindNt(files::DriveFiles& drive) {
  // \WINDOWS is tried before \WINNT, and the first folder whose hive exists decides the result,
  // even when reading that hive fails.
  for (const char* folder : {"\\WINDOWS", "\\WINNT"}) {
    const std::string hivePath = std::string(folder) + "\\system32\\config\\software";
    if (!IsFile(drive, hivePath)) continue;
    auto bytes = ReadBounded(drive, hivePath, kMaxHiveBytes);
    // Returning an error rather than nullopt keeps FindInstalledWindows from trying the 9x search
    // on an NT drive.
    if (!bytes) return Result<InstalledWindows>(std::move(bytes).error());
    auto values = ReadNtVersionFromHive(*bytes);
    if (!values) {
      const Error& e = values.error();
      return Result<InstalledWindows>(Error::WithCode(e.code, hivePath + ": " + e.message));
    }
    InstalledWindows found;
    found.source = hivePath;
    found.version = Joined({&values->currentVersion, &values->productName, &values->csdVersion});
    // The edition comes from CurrentVersion alone; the product name and service pack only go into
    // the version text.
    const auto edition = NtEditionOfVersion(values->currentVersion);
    if (!edition) {
      return Result<InstalledWindows>(Error::WithCode(
          ENOTSUP, hivePath + " names Windows " + found.version + ", which is none of the editions a machine can be"));
    }
    found.edition = *edition;
    return Result<InstalledWindows>(std::move(found));
  }
  return std::nullopt;
}

// "C:\WINDOWS" -> "\WINDOWS"; the Windows folder always lies on the drive
// that holds MSDOS.SYS, whatever letter the installation gave it.
std::string WindowsFolderOf(const std::string& winDir) {
  std::string folder = winDir;
  while (!folder.empty() && (folder.back() == ' ' || folder.back() == '\\')) folder.pop_back();
  if (folder.size() >= 2 && folder[1] == ':') folder.erase(0, 2);
  if (folder.empty() || folder.front() != '\\') folder.insert(folder.begin(), '\\');
  return folder;
}

std::optional<Result<InstalledWindows>> Find9x(files::DriveFiles& drive) {
  std::string folder = "\\WINDOWS";
  if (IsFile(drive, "\\MSDOS.SYS")) {
    // The DOS-only MSDOS.SYS is a binary file: it has no [Paths] and the
    // default folder stands.
    if (auto bytes = ReadBounded(drive, "\\MSDOS.SYS", kMaxMsdosSysBytes)) {
      const std::string text(bytes->begin(), bytes->end());
      if (auto winDir = IniDocument::Parse(text).Get("Paths", "WinDir"); winDir && !winDir->empty()) {
        folder = WindowsFolderOf(*winDir);
      }
    }
  }
  // Without both WIN.COM and SYSTEM.DAT the folder is no installation, so nullopt lets the caller
  // report that no Windows was found.
  if (!IsFile(drive, folder + "\\WIN.COM") || !IsFile(drive, folder + "\\SYSTEM.DAT")) return std::nullopt;
  InstalledWindows found;
  found.source = folder + "\\SYSTEM\\KERNEL32.DLL";
  auto kernel = ReadBounded(drive, found.source, kMaxKernelBytes);
  if (!kernel) {
    const Error& e = kernel.error();
    // A missing KERNEL32.DLL becomes ENOTSUP, because ENOENT would tell the caller there is no
    // installation at all, while WIN.COM and SYSTEM.DAT show there is one.
    return Result<InstalledWindows>(Error::WithCode(
        e.code == ENOENT ? ENOTSUP : e.code,
        "Windows 9x is installed in " + folder + " but its version cannot be told (" + e.message + ")"));
  }
  const auto version = FindProductVersion(*kernel);
  if (!version) {
    return Result<InstalledWindows>(
        Error::WithCode(ENOTSUP, found.source + " carries no version block; the Windows 9x version cannot be told"));
  }
  found.version = std::to_string(version->major) + "." + std::to_string(version->minor) + "." +
                  std::to_string(version->build);
  const auto edition = Win9xEditionOfVersion(*version);
  if (!edition) {
    return Result<InstalledWindows>(Error::WithCode(
        ENOTSUP, found.source + " is version " + found.version + ", which is none of the editions a machine can be"));
  }
  found.edition = *edition;
  return Result<InstalledWindows>(std::move(found));
}

}  // namespace

std::optional<Edition> NtEditionOfVersion(const std::string& currentVersion) {
  if (currentVersion == "4.0") return Edition::Nt4;
  if (currentVersion == "5.0") return Edition::Win2000;
  if (currentVersion == "5.1") return Edition::WinXP;
  return std::nullopt;
}

std::optional<ProductVersionNumbers> FindProductVersion(std::span<const std::uint8_t> file) {
  // The block sits inside the resource section at a 32-bit aligned place.
  for (std::size_t at = 0; at + ffi::kSize <= file.size(); at += 4) {
    const auto block = file.subspan(at, ffi::kSize);
    if (ffi::Signature::Get(block) != ffi::kSignature) continue;
    const std::uint32_t ms = ffi::ProductVersionMs::Get(block);
    const std::uint32_t ls = ffi::ProductVersionLs::Get(block);
    // The high and low halves of the two 32-bit words give major, minor, build and revision:
    // 0x0004000A and 0x08AE0000 give 4.10.2222.0.
    return ProductVersionNumbers{static_cast<std::uint16_t>(ms >> 16), static_cast<std::uint16_t>(ms & 0xFFFF),
                          static_cast<std::uint16_t>(ls >> 16), static_cast<std::uint16_t>(ls & 0xFFFF)};
  }
  return std::nullopt;
}

std::optional<Edition> Win9xEditionOfVersion(const ProductVersionNumbers& v) {
  if (v.major != 4) return std::nullopt;
  // The build splits each minor version: 4.10.2222 is at least 2222, so it is 98 SE, while
  // 4.10.1998 is 98.
  if (v.minor == 0) return v.build < 1000 ? Edition::Win95 : Edition::Win95Osr2;
  if (v.minor == 10) return v.build < 2222 ? Edition::Win98 : Edition::Win98SE;
  if (v.minor == 90) return Edition::WinMe;
  return std::nullopt;
}

Result<InstalledWindows> FindInstalledWindows(files::DriveFiles& drive) {
  // The 9x search runs only when the NT search found no hive at all.
  if (auto nt = FindNt(drive)) return std::move(*nt);
  if (auto nine = Find9x(drive)) return std::move(*nine);
  return Error::WithCode(ENOENT, "no Windows installation found (neither \\WINDOWS\\system32\\config\\software, "
                                 "\\WINNT\\system32\\config\\software nor a Windows 9x folder with WIN.COM and "
                                 "SYSTEM.DAT)");
}

}  // namespace zarnix::platform
