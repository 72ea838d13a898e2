#include "infra/MachineFiles.h"

#include <cctype>

#include "infra/Processes.h"
#include "infra/TextRoutines.h"
#include "infra/UiHooks.h"
#include "platform/IniDocument.h"

namespace zarnix {
namespace {

constexpr std::size_t kIniBuffer = 256;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// "", "\", "C:", "C:\" and the like: no folder, or a whole drive.
bool IsEmptyOrDriveRoot(const std::string& folder) {
  std::string f = TrimAtNul(folder);
  while (!f.empty() && IsSeparator(f.back())) f.pop_back();
  if (f.empty()) return true;
  return f.size() == 2 && std::isalpha(static_cast<unsigned char>(f[0])) != 0 && f[1] == ':';
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (!folder.empty() && IsSeparator(folder.back())) return folder + name;
  return folder + "\\" + name;
}

std::vector<std::string> FilesIn(FileService& files, const std::string& folder) {
  std::vector<std::string> names;
  for (const FoundEntry& e : files.Find(JoinPath(folder, "*"))) {
    if (!e.IsFolder && e.Name != "." && e.Name != "..") names.push_back(e.Name);
  }
  return names;
}

std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

}  // namespace

bool WildcardMatch(const std::string& pattern, const std::string& name) {
  const std::string p = UpperAscii(pattern);
  const std::string n = UpperAscii(name);
  std::size_t pi = 0;
  std::size_t ni = 0;
  std::size_t star = std::string::npos;
  std::size_t mark = 0;
  while (ni < n.size()) {
    if (pi < p.size() && (p[pi] == '?' || p[pi] == n[ni])) {
      ++pi;
      ++ni;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = ni;
    } else if (star != std::string::npos) {
      pi = star + 1;
      ni = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

bool FileExists(Infra& infra, const std::string& path) {
  FileService* files = infra.services.files;
  const std::string p = TrimAtNul(path);
  return files != nullptr && !p.empty() && !files->Find(p).empty();
}

bool ForceDelete(Infra& infra, const std::string& path, bool clearAttributes) {
  FileService* files = infra.services.files;
  if (files == nullptr || TrimAtNul(path).empty()) return false;
  if (clearAttributes) files->SetAttributes(path, 0);
  if (files->ProbeReadWrite(path) != 0) return false;
  return files->DeleteFile(path) == 0;
}

bool DeleteOnDrive(Infra& infra, const std::string& name) {
  // Without a name or a current drive the path would be a root or relative.
  if (TrimAtNul(name).empty() || infra.System.DriveRoot.empty()) return false;
  return ForceDelete(infra, infra.System.DriveRoot + name);
}

int DeleteFilesIn(Infra& infra, const std::string& folder, bool clearAttributes) {
  FileService* files = infra.services.files;
  if (files == nullptr || IsEmptyOrDriveRoot(folder)) return 0;
  int deleted = 0;
  for (const std::string& name : FilesIn(*files, folder)) {
    if (ForceDelete(infra, JoinPath(folder, name), clearAttributes)) ++deleted;
    UiOf(infra).PumpEvents();
  }
  return deleted;
}

bool RemoveFolder(Infra& infra, const std::string& path) {
  FileService* files = infra.services.files;
  if (files == nullptr || path.empty()) return false;
  return files->RemoveFolder(path) == 0;
}

std::optional<std::string> CreateEmptyFile(Infra& infra, const std::string& name) {
  FileService* files = infra.services.files;
  const std::string path = infra.System.DriveRoot + name;
  std::int32_t code = 6;  // ERROR_INVALID_HANDLE: no file service
  if (files != nullptr && !infra.System.DriveRoot.empty() && !name.empty()) {
    files->SetAttributes(path, 0);
    code = files->CreateEmpty(path, false);
    if (code != 0) code = files->CreateEmpty(path, true);
    if (code == 0) return path;
  }
  // The first error of the operation stays the one reported.
  if (infra.Errors.ErrorText.empty()) {
    infra.Errors.ErrorText = "SysErr." + std::to_string(code) + "  " + path;
  }
  ErrTrap(infra.Errors, "ONF", code);
  return std::nullopt;
}

void ShellOpenAll(Infra& infra, const std::string& folder) {
  FileService* files = infra.services.files;
  if (files == nullptr || TrimAtNul(folder).empty()) return;
  for (const std::string& name : FilesIn(*files, folder)) {
    ShellRun(infra, "open", JoinPath(folder, name), false);
  }
}

std::string IniValue(const std::string& iniText, const std::string& section,
                     const std::string& key) {
  const std::optional<std::string> found =
      platform::IniDocument::Parse(iniText).Get(Trim(section), Trim(key));
  if (!found) return {};
  std::string value = *found;
  // A value in matching quotes is given without them, as the system does.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  if (value.size() > kIniBuffer - 1) value.resize(kIniBuffer - 1);
  return value;
}

Result<void> WriteIniString(Infra& infra, const std::string& file, const std::string& section,
                            const std::string& key, const std::optional<std::string>& value) {
  FileService* files = infra.services.files;
  if (files == nullptr) return Error::WithCode(ENOSYS, file + ": the machine's files are not available");
  std::string text;
  const std::int32_t read = files->ReadAll(file, text);
  // A missing file is made by a write and has nothing to remove.
  const bool missing = read == 2 || read == 3;  // ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND
  if (read != 0 && !missing) return Error::WithCode(EIO, file + ": cannot be read (error " + std::to_string(read) + ")");
  platform::IniDocument ini = platform::IniDocument::Parse(text);
  if (value) {
    ini.Set(Trim(section), Trim(key), *value);
  } else if (missing || !ini.Remove(Trim(section), Trim(key))) {
    return Ok();
  }
  std::string out = ini.Serialize();
  // A file this call makes ends its lines as Windows' own INI files do.
  if (text.empty()) {
    std::string crlf;
    for (char c : out) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    out = crlf;
  }
  if (const std::int32_t written = files->WriteAll(file, out); written != 0) {
    return Error::WithCode(EIO, file + ": cannot be written (error " + std::to_string(written) + ")");
  }
  return Ok();
}

std::string ReadIniString(Infra& infra, const std::string& file, const std::string& section,
                          const std::string& key) {
  FileService* files = infra.services.files;
  std::string text;
  if (files == nullptr || files->ReadAll(file, text) != 0) return {};
  return IniValue(text, section, key);
}

}  // namespace zarnix
