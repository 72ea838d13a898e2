// Files on one drive, addressed by Windows paths ("\Folder\File.txt",
// "D:\Folder\file.txt" or with forward slashes). Names compare without
// regard to case and match either the long or the short (8.3) name. One
// interface serves every kind of drive: a host folder, a FAT12/16/32 image
// and an NTFS image. Every operation returns 0 or an errno value and leaves
// the drive consistent when it fails.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zarnix::platform::files {

using FileStatus = int;  // 0 = success, otherwise an errno value

// Windows file attribute bits (the low byte of FILE_ATTRIBUTE_*).
inline constexpr std::uint32_t kAttrReadOnly = 0x01;
inline constexpr std::uint32_t kAttrHidden = 0x02;
inline constexpr std::uint32_t kAttrSystem = 0x04;
inline constexpr std::uint32_t kAttrDirectory = 0x10;
inline constexpr std::uint32_t kAttrArchive = 0x20;
// The bits a caller may set; the directory bit follows the entry's kind.
inline constexpr std::uint32_t kSettableAttrs = kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive;

// Times in seconds since 1970-01-01 00:00 UTC; 0 = not recorded.
struct FileTimes {
  std::int64_t created = 0;
  std::int64_t modified = 0;
  std::int64_t accessed = 0;
};

struct FileInfo {
  std::string name;       // long name as stored (UTF-8)
  std::string shortName;  // 8.3 name ("PROGRA~1", "README.TXT"); the name itself when it is one
  bool isFolder = false;
  std::uint32_t attributes = 0;
  std::uint64_t size = 0;  // 0 for folders
  FileTimes times;
};

struct SpaceInfo {
  std::uint64_t totalBytes = 0;
  std::uint64_t freeBytes = 0;
  std::uint32_t bytesPerCluster = 0;
};

// Hook for the raw-device emulation of Windows 9x: while the engine holds a
// volume lock, writes through the file service must be refused (levels 2 and
// 3) or recorded as foreign writes (level 1). The FAT backend asks before
// every operation that changes the volume and reports after it.
class WriteGate {
 public:
  virtual ~WriteGate() = default;
  // false refuses the write; the operation then fails with EBUSY.
  virtual bool BeforeWrite() = 0;
  virtual void AfterWrite() = 0;
};

// The gate used when nobody holds the drive: every write passes.
WriteGate& AllowAllWrites();

class DriveFiles {
 public:
  virtual ~DriveFiles() = default;

  // "FAT12", "FAT16", "FAT32", "NTFS" or "HOST".
  virtual std::string FileSystemName() const = 0;

  virtual FileStatus Stat(std::string_view path, FileInfo& out) = 0;
  // The entries of a folder without "." and "..", in stored order.
  virtual FileStatus List(std::string_view folder, std::vector<FileInfo>& out) = 0;
  // Reads up to out.size() bytes at offset; got is smaller only at the end of the file.
  virtual FileStatus Read(std::string_view path, std::uint64_t offset, std::span<std::uint8_t> out,
                          std::size_t& got) = 0;
  // Creates an empty file; an existing file is emptied unless failIfExists
  // (then EEXIST). A folder of that name gives EISDIR.
  virtual FileStatus Create(std::string_view path, bool failIfExists) = 0;
  // Writes at offset, growing the file; a gap before offset reads as zeros.
  virtual FileStatus Write(std::string_view path, std::uint64_t offset,
                           std::span<const std::uint8_t> data) = 0;
  // Sets the file's length, cutting or zero-filling.
  virtual FileStatus Truncate(std::string_view path, std::uint64_t size) = 0;
  // Renames or moves a file or folder; the target must not exist.
  virtual FileStatus Rename(std::string_view from, std::string_view to) = 0;
  // Deletes a file (not a folder).
  virtual FileStatus Delete(std::string_view path) = 0;
  virtual FileStatus MakeFolder(std::string_view path) = 0;
  // Removes an empty folder.
  virtual FileStatus RemoveFolder(std::string_view path) = 0;
  // Sets the settable attribute bits (kSettableAttrs); others are ignored.
  virtual FileStatus SetAttributes(std::string_view path, std::uint32_t attributes) = 0;
  virtual FileStatus SetTimes(std::string_view path, const FileTimes& times) = 0;
  virtual FileStatus Space(SpaceInfo& out) = 0;
  // Makes everything written so far durable.
  virtual FileStatus Flush() = 0;

  // Name of the drive's recycle folder in its root ("RECYCLED" on FAT,
  // "RECYCLER" on NTFS and host folders).
  virtual std::string RecycleFolderName() const = 0;

  // Finishes the delete of a file that a crash cut off half way, where the
  // name lookup no longer reaches it: 0 when something of it was removed,
  // ENOENT when nothing is left. Only NTFS keeps a file's name in two places
  // (its folder's index and its own record) that a crash can part.
  virtual FileStatus RemoveUnreachable(std::string_view path);

  // True when another process has the file open, so it must not be moved
  // or deleted under it. Only a host folder's files can be opened by other
  // programs; a volume image's files never are.
  virtual bool HeldOpenElsewhere(std::string_view path) {
    (void)path;
    return false;
  }
};

// Convenience routines over any DriveFiles.
FileStatus ReadWholeFile(DriveFiles& drive, std::string_view path, std::vector<std::uint8_t>& out);
FileStatus WriteWholeFile(DriveFiles& drive, std::string_view path, std::span<const std::uint8_t> data);
bool Exists(DriveFiles& drive, std::string_view path);

}  // namespace zarnix::platform::files
