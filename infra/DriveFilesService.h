// The file and path-name services of the shared routines over the
// machine's drives: a full Windows path ("D:\Folder\File.txt") goes to the
// file service of its drive letter.
#pragma once

#include <functional>

#include "infra/MachineFiles.h"
#include "infra/Paths.h"
#include "platform/files/DriveFiles.h"

namespace zarnix {

class DriveFilesService final : public FileService, public PathNameService {
 public:
  // The file service of an upper-case drive letter, or nullptr when the
  // machine has no such drive.
  using DriveLookup = std::function<platform::files::DriveFiles*(char letter)>;
  explicit DriveFilesService(DriveLookup lookup) : lookup_(std::move(lookup)) {}

  std::vector<FoundEntry> Find(const std::string& pattern) override;
  std::int32_t SetAttributes(const std::string& path, std::uint32_t attributes) override;
  std::int32_t ProbeReadWrite(const std::string& path) override;
  std::int32_t DeleteFile(const std::string& path) override;
  std::int32_t RemoveFolder(const std::string& path) override;
  std::int32_t CreateEmpty(const std::string& path, bool mustExist) override;
  std::int32_t ReadAll(const std::string& path, std::string& text) override;
  std::int32_t WriteAll(const std::string& path, const std::string& text) override;
  std::int32_t MoveFile(const std::string& from, const std::string& to) override;
  std::int32_t MakeFolder(const std::string& path) override;

  std::optional<std::string> ShortPathName(const std::string& path) override;
  std::optional<std::string> LongPathName(const std::string& path) override;

  // The Win32 error code for a file service's errno value.
  static std::int32_t Win32ErrorOf(platform::files::FileStatus status);
  // Texts read whole (INI files) are limited to this size.
  static constexpr std::uint64_t kMaxTextBytes = 4u << 20;

 private:
  platform::files::DriveFiles* DriveOf(const std::string& path) const;
  std::optional<std::string> PathForm(const std::string& path, bool shortForm);
  DriveLookup lookup_;
};

}  // namespace zarnix
