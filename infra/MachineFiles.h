// The machine's files addressed by full Windows paths
// ("C:\WINDOWS\WININIT.INI"), with Win32 status codes: the file service a
// program sees, and the routines built on it (forced delete, INI values).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "infra/Infra.h"
#include "platform/Result.h"

namespace zarnix {

struct FoundEntry {
  std::string Name;  // long name, without the folder
  bool IsFolder = false;
  std::uint32_t Attributes = 0;  // read-only 1, hidden 2, system 4, archive 20h
};

// The machine's files. Status results are Win32 error codes (0 = success).
class FileService {
 public:
  virtual ~FileService() = default;
  // Entries matching a path whose last component may hold "*" and "?".
  virtual std::vector<FoundEntry> Find(const std::string& pattern) = 0;
  virtual std::int32_t SetAttributes(const std::string& path, std::uint32_t attributes) = 0;
  // Opens the file for reading and writing without sharing, and closes it.
  virtual std::int32_t ProbeReadWrite(const std::string& path) = 0;
  virtual std::int32_t DeleteFile(const std::string& path) = 0;
  virtual std::int32_t RemoveFolder(const std::string& path) = 0;
  // Creates an empty file; an existing one is emptied. With mustExist the
  // file is only emptied (fails when missing).
  virtual std::int32_t CreateEmpty(const std::string& path, bool mustExist) = 0;
  virtual std::int32_t ReadAll(const std::string& path, std::string& text) = 0;
  // Creates or replaces the file with exactly these bytes. A service that
  // cannot write files says so (ERROR_NOT_SUPPORTED).
  virtual std::int32_t WriteAll(const std::string& path, const std::string& text) {
    (void)path;
    (void)text;
    return 50;
  }
  // Creates a folder; an existing one is no failure.
  virtual std::int32_t MakeFolder(const std::string& path) {
    (void)path;
    return 50;
  }
  // Renames a file within its drive (MoveFile: the target must not exist).
  virtual std::int32_t MoveFile(const std::string& from, const std::string& to) {
    (void)from;
    (void)to;
    return 50;
  }
};

// True when an entry matches the path (wildcards allowed in its last part).
bool FileExists(Infra& infra, const std::string& path);
// Clears the attributes, proves the file opens for reading and writing,
// and deletes it; does nothing when it cannot be opened.
bool ForceDelete(Infra& infra, const std::string& path, bool clearAttributes = true);
// ForceDelete of DriveRoot & name.
bool DeleteOnDrive(Infra& infra, const std::string& name);
// ForceDelete of every file (not folder) in the folder, pumping events
// between files. An empty path or a drive root is refused: "every file of
// the drive's root" is never what a caller means. Returns the files deleted.
int DeleteFilesIn(Infra& infra, const std::string& folder, bool clearAttributes);
bool RemoveFolder(Infra& infra, const std::string& path);
// Creates or empties DriveRoot & name. Returns its full path, or nullopt
// after recording "SysErr." & code & "  " & path under the tag "ONF".
std::optional<std::string> CreateEmptyFile(Infra& infra, const std::string& name);
// "open" of every file (not folder) in the folder.
void ShellOpenAll(Infra& infra, const std::string& folder);

// A value of an INI file (GetPrivateProfileString with a 256-byte buffer
// and "" as default): sections and keys compare without regard to case.
std::string ReadIniString(Infra& infra, const std::string& file, const std::string& section,
                          const std::string& key);
// WritePrivateProfileString: sets the key (a value) or removes it
// (nullopt) in the INI file, creating the file when it is missing. Every
// other line keeps its bytes, line ends included.
Result<void> WriteIniString(Infra& infra, const std::string& file, const std::string& section,
                            const std::string& key, const std::optional<std::string>& value);
// The value of key in section of an INI text.
std::string IniValue(const std::string& iniText, const std::string& section,
                     const std::string& key);

// "*" and "?" matching without regard to case, as FindFirstFile matches.
bool WildcardMatch(const std::string& pattern, const std::string& name);

}  // namespace zarnix
